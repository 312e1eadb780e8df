// Helpers of the sync test's unit tests: the fixture, the folder tree's
// paths, pseudo-random draws with a known chunk size, and hooks that stop a
// worker after some sync cycles.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sdcard_test.h"

extern const std::string kSyncDir;       // without the trailing slash
extern const std::string kSyncFilesDir;
extern const std::string kDirA;
extern const std::string kDirB;
extern const std::string kFlagFile;
extern const std::string kCountersFile;
extern const std::string kResultFile;
extern const std::string kLogFile;

// The test file of worker `index` in `folder`.
std::string sync_file(const std::string& folder, int index);

// SdcardTest with the sync folder tree made as the driver makes it and a
// write volume of -1 (every cycle ends after its first chunk).
class SyncTest : public SdcardTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A calendar second after which the first draw r gives chunk 0 the size
// `kb` x 1024 bytes, and the fill byte of that draw. Set it with
// set_fake_time to fix every draw of a worker.
struct Draw {
  long second;
  unsigned char fill;
};
Draw draw_with_first_chunk_kb(uint32_t kb);

// The messages logged under the sync tag, and counts of them.
std::vector<std::string> sync_lines();
size_t count_sync(const std::string& message);
size_t count_sync_prefix(const std::string& prefix);
// Index of the first message that begins with `prefix`, or -1.
long find_sync(const std::string& prefix, size_t from = 0);

// Installs a hook that clears the run flag at the `cycles`-th fsync of a
// worker's test file, so that the workers end after that cycle; every call
// is then passed to `inject` (when given) for an errno to fail it with.
void stop_after_fsyncs(int cycles, FaultHook inject = nullptr);

// Names a parameterised case after the `name` field of its parameter, in
// the test's name and in its messages.
#define SYNC_CASE_PRINTS_NAME(Case) \
  inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

// A file made of `count` bytes of `fill`.
std::string repeated(size_t count, unsigned char fill);

// Storage that runs full under the library: a tiny tmpfs on the folder the
// code writes into. Each case states the exact failures counted, the lines
// logged and what the files hold afterwards, and that no stream was left open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "api_test/items.h"
#include "base/log.h"
#include "base/run_state.h"
#include "sync_test/sync_worker.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/small_storage.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

const char* const kNoSpace = "No space left on device";
constexpr long kAbsent = -1;
constexpr long kShort = -2;  // present and shorter than the size asked for

long file_size(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : kAbsent;
}

// One file API item on storage that is small, or full before the item starts.
struct ApiItemCase {
  const char* name;
  const char* storage_size;
  bool full_before;
  unsigned test_files;  // file_0 ... made (empty) before the storage fills
  void (*item)(TestItem*);
  uint64_t failures;
  std::vector<std::string> lines;
  std::map<std::string, long> sizes;  // kAbsent, kShort or the exact size
};
SYNC_CASE_PRINTS_NAME(ApiItemCase)

class ApiItemOnFullStorage : public SdcardTest, public ::testing::WithParamInterface<ApiItemCase> {};

TEST_P(ApiItemOnFullStorage, CountsLogsAndLeavesTheFiles) {
  const ApiItemCase& c = GetParam();
  SmallStorage storage("/sdcard/Kalvoro", c.storage_size);
  ASSERT_TRUE(storage.mounted());
  make_work_folders();
  make_test_files(c.test_files);
  if (c.full_before) storage.fill();
  int descriptors = open_descriptor_count();

  c.item(nullptr);

  EXPECT_EQ(api_res[1].load(), c.failures);
  EXPECT_EQ(api_lines(), c.lines);
  for (const auto& expected : c.sizes) {
    long size = file_size(expected.first);
    if (expected.second == kShort) {
      EXPECT_GE(size, 0) << expected.first;
    } else {
      EXPECT_EQ(size, expected.second) << expected.first;
    }
  }
  EXPECT_EQ(open_descriptor_count(), descriptors) << "every stream is closed";
}

std::string failure(const char* format_head, const std::string& path) {
  return std::string(format_head) + path + " failed, INFO:" + kNoSpace + ".\n";
}

// Built when the cases are registered: the paths come from other files'
// globals, which are ready by then.
std::vector<ApiItemCase> api_item_cases() {
  return {
    // 8 MiB hold the first three large files; file_rw_3 (16 MiB) comes up short.
    {"WriteItemShortWrite",
     "8m",
     false,
     0,
     write_item,
     1,
     {failure("### ERROR: fwrite  ", large_file(3))},
     {{large_file(0), 4},
      {large_file(1), 4096},
      {large_file(2), 1048576},
      {large_file(3), kShort},
      {large_file(4), kAbsent},
      {large_file(6), kAbsent}}},
    // Full from the start: the 4 bytes of file_rw_0 wait in the stream's
    // buffer and are lost at its close, which counts the failure and ends
    // the item.
    {"WriteItemOnFullStorage",
     "1m",
     true,
     0,
     write_item,
     1,
     {failure("### ERROR: fclose ", large_file(0))},
     {{large_file(0), 0}, {large_file(1), kAbsent}}},
    // The flush item's one byte fits the stream's buffer; the flush that
    // cannot write it counts the failure and ends the item.
    {"FlushItemOnFullStorage",
     "1m",
     true,
     100,
     flush_item,
     1,
     {failure("### ERROR: fflush ", test_file(0))},
     {{test_file(0), 0}, {test_file(99), 0}}},
    // The sync item's write of its one byte fails and is counted.
    {"SyncItemOnFullStorage",
     "1m",
     true,
     100,
     sync_item,
     1,
     {failure("### ERROR: write ", test_file(0))},
     {{test_file(0), 0}, {test_file(99), 0}}},
    // Empty files need no data blocks: creation succeeds on full storage.
    {"CreateItemOnFullStorage",
     "1m",
     true,
     0,
     create_open_close_item,
     0,
     {},
     {{test_file(0), 0}, {test_file(99), 0}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiItemOnFullStorage, ::testing::ValuesIn(api_item_cases()),
                         CaseName());

// The sync worker writing its file into a full sync files folder.
struct WorkerCase {
  const char* name;
  int32_t size_mb;
  uint64_t failures;
  std::vector<std::string> error_lines;
  size_t cycle_lines;  // "write_file" lines
  bool closed;         // a close time was stored
};
SYNC_CASE_PRINTS_NAME(WorkerCase)

class SyncWorkerOnFullStorage : public SyncTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(SyncWorkerOnFullStorage, CountsLogsAndClosesTheFile) {
  const WorkerCase& c = GetParam();
  SmallStorage storage(kSyncFilesDir, "1m");
  ASSERT_TRUE(storage.mounted());
  storage.fill();
  sync_size_MB = c.size_mb;
  set_fake_time(draw_with_first_chunk_kb(512).second);  // every chunk of 512 kB
  int descriptors = open_descriptor_count();
  ThreadSlot slot{};
  slot.index = 0;

  _test(&slot, kWorkerFilesFolder, 0);

  std::vector<std::string> errors;
  for (const std::string& line : sync_lines()) {
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
  }
  EXPECT_EQ(errors, c.error_lines);
  EXPECT_EQ(sync_res[1].load(), c.failures);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:0, len:512(kB)"),
            c.cycle_lines);
  EXPECT_EQ(slot.close_time_us.load() != 0, c.closed);
  EXPECT_EQ(file_size(sync_file(kSyncFilesDir, 0)), 0) << "nothing reached the file";
  EXPECT_EQ(open_descriptor_count(), descriptors) << "the stream is closed";
}

std::vector<WorkerCase> worker_cases() {
  const std::string file = sync_file(kSyncFilesDir, 0);
  return {
    // The first chunk cannot be written and the cycle's limit (4 MiB) is not
    // passed: counted once, both lines, no cycle completed, no close time.
    {"ChunkWithinTheLimit",
     4096,
     1,
     {std::string("[syncTest]: ERROR: write Index 0 failed. i:0, INFO:") + kNoSpace + " \n",
      "[syncTest]: ERROR: write file " + file + " failed. INFO:" + kNoSpace + " \n"},
     0,
     false},
    // With a limit of 0 every chunk passes the limit; its write is examined
    // like any other: counted once, no cycle completed, no close time.
    {"ChunkThatPassesTheLimit",
     0,
     1,
     {std::string("[syncTest]: ERROR: write Index 0 failed. i:0, INFO:") + kNoSpace + " \n",
      "[syncTest]: ERROR: write file " + file + " failed. INFO:" + kNoSpace + " \n"},
     0,
     false},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncWorkerOnFullStorage, ::testing::ValuesIn(worker_cases()),
                         CaseName());

}  // namespace

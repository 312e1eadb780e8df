// Soak: one process runs pass after pass of the file API test's repeating
// mode, then rounds of the close-time test, and the descriptors it holds and
// its resident memory must stay flat from pass to pass and round to round.
//
// FILESYS_SOAK_PASSES and FILESYS_SOAK_ROUNDS set the counts (default 3
// each; the full soak is 30 passes and 10 rounds, README.md here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/trial_count.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

// Growth of the resident memory over the soak that still counts as flat:
// allocator slack, not a leak per pass.
constexpr long kFlatKib = 4096;

struct Sample {
  int descriptors;
  long resident_kib;
};

class Soak : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    make_dirs("/sdcard/Kalvoro");
  }
  FakeJni jni_;
};

void expect_flat(const std::vector<Sample>& samples, const char* what) {
  ASSERT_GE(samples.size(), 2u) << what;
  // The first sample is taken while the first pass or round settles in.
  long base = samples[1].resident_kib;
  long highest = base;
  for (size_t i = 1; i < samples.size(); i++) {
    EXPECT_EQ(samples[i].descriptors, samples[0].descriptors) << what << " " << i + 1;
    highest = std::max(highest, samples[i].resident_kib);
  }
  EXPECT_LE(highest - base, kFlatKib) << what << ": resident memory grew from " << base
                                      << " KiB to " << highest << " KiB";
  printf("%s: %zu samples, descriptors %d, resident %ld to %ld KiB\n", what, samples.size(),
         samples[0].descriptors, base, highest);
}

TEST_F(Soak, DescriptorsAndMemoryStayFlat) {
  long passes = trial_count("FILESYS_SOAK_PASSES", 3);
  long rounds = trial_count("FILESYS_SOAK_ROUNDS", 3);
  int descriptors = open_descriptor_count();
  int threads = thread_count();
  std::vector<Sample> pass_samples;
  std::vector<Sample> round_samples;
  jni_.on_call([&](const CallbackCall& call) {
    Sample sample{open_descriptor_count(), resident_kib()};
    if (call.name == kApiCall) {
      pass_samples.push_back(sample);
      if (call.args[0] == passes) {
        Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(jni_.env(), jni_.api_object());
      }
    }
    if (call.name == kSyncCall) round_samples.push_back(sample);
  });

  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(
                jni_.env(), jni_.api_object(), FakeJni::string("soak"), 30),
            0);
  EXPECT_EQ(pass_samples.size(), static_cast<size_t>(passes));
  EXPECT_EQ(api_res[1].load(), 0u) << "no pass failed";
  expect_flat(pass_samples, "file API passes");

  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
                jni_.env(), jni_.sync_object(), FakeJni::string("soak"), 1, 2,
                static_cast<jint>(rounds), -1),
            0);
  EXPECT_EQ(round_samples.size(), static_cast<size_t>(rounds));
  EXPECT_EQ(sync_res[1].load(), 0u) << "no round failed";
  expect_flat(round_samples, "close-time rounds");

  EXPECT_EQ(open_descriptor_count(), descriptors);
  EXPECT_EQ(thread_count_settled(threads), threads);
}

}  // namespace

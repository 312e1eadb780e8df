// Thread creation failing: each case runs the test case in a child process
// of an unprivileged user of its own whose process limit lets it create only
// some of the workers. Both test cases' paths: the exact line, the failure
// counted, no report of the round, the round still counted, and every
// created worker joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "sync_test/sync_driver.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/unprivileged_child.h"
#include "tests/unit/sync_test_support.h"

namespace {

struct LimitCase {
  const char* name;
  int test_case;
  long more_threads;  // threads the child may create
  unsigned failed_thread;
  bool once_step;  // a created worker of the sync-reboot test asks for the restart
};
SYNC_CASE_PRINTS_NAME(LimitCase)

class ThreadLimit : public SdcardTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ThreadLimit, FailedCreationEndsTheRound) {
  const LimitCase& c = GetParam();
  uid_t uid = private_uid();
  make_dirs("/sdcard/Kalvoro");
  give_to("/sdcard/Kalvoro", uid);
  sync_size_MB = -1;
  FakeJni jni;
  jni.install_sync_channel();
  uint64_t result[2] = {0, 0};
  ChildOutcome outcome = run_unprivileged(uid, c.more_threads, &jni, [&] {
    // Thread counts go out through the log: the child's memory is its own.
    int threads = thread_count();
    __android_log_print(ANDROID_LOG_INFO, "reliability", "%d", threads);
    if (c.test_case == 1) {
      syncTest1(3, 2, result);
    } else {
      syncTest2(3, 2, result);
    }
    __android_log_print(ANDROID_LOG_INFO, "reliability", "%d", thread_count_settled(threads));
    finish();
  });
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
  EXPECT_EQ(outcome.exit_status, 0);
  std::vector<std::string> lines = messages_of(outcome, FILESYS_SYNC_TAG);

  std::string error = "[syncTest]: ERROR: create thread " + std::to_string(c.failed_thread) +
                      " failed. INFO:Resource temporarily unavailable";
  error += c.test_case == 1 ? ", errno:11 \n" : " \n";
  EXPECT_EQ(count_prefix(lines, error), 1u) << "the line of the failed creation";
  EXPECT_EQ(count_prefix(lines, "[syncTest]: ERROR: create thread"), 1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- Main create thread :"), c.failed_thread);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- pthread_exit... index:"), c.failed_thread)
      << "every created worker ran to its end before the test case returned";
  EXPECT_EQ(count_prefix(lines, "[syncTest]: thread join id:"), 0u) << "joined without lines";
  std::vector<std::string> expected_calls;
  if (c.once_step) expected_calls.push_back("rebootCallback");
  EXPECT_EQ(callback_texts(outcome.callbacks), expected_calls) << "the round is not reported";
  EXPECT_EQ(outcome.sync_total, 1u) << "the round stays counted";
  EXPECT_EQ(outcome.sync_failures, 1u) << "the creation failure is counted";
  EXPECT_EQ(count_prefix(lines, "total times:1, fail times:1\n"), 1u);
  std::vector<std::string> counts = messages_of(outcome, "reliability");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1], counts[0]) << "no worker left behind";
  if (c.test_case == 1) {
    EXPECT_EQ(count_prefix(lines, "[syncTest]: ####################: Loop: 1"), 0u)
        << "no further round";
    EXPECT_EQ(count_prefix(lines, ":######"), 0u);
  } else {
    EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- set type flag:A, Time:"),
              c.once_step ? 1u : 0u);
  }
}

const LimitCase kLimitCases[] = {
    {"CloseTimeFirstThread", 1, 0, 0, false},
    {"CloseTimeSecondThread", 1, 1, 1, false},
    {"SyncRebootFirstThread", 2, 0, 0, false},
    {"SyncRebootSecondThread", 2, 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadLimit, ::testing::ValuesIn(kLimitCases), CaseName());

}  // namespace

// Stops at any moment: seeded trials of both tests, each stopped by another
// thread at a random moment, through a stop entry point or by clearing the
// run flag as a stop does. Every run must end as the test prescribes for a
// stop (or for its own end, when the stop came later), with the run flag
// clear, standard output given back, and no descriptor or thread left behind.
//
// FILESYS_STOP_TRIALS sets the number of trials (default 40), spread over the
// blocks below; each block runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/reliability/process_resources.h"
#include "tests/reliability/trial_count.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

constexpr int kBlocks = 8;
constexpr unsigned kFirstSeed = 1000;

enum class Run { kApiRepeating, kApiOnce, kCloseTime, kSyncReboot };

// What one trial runs and when it is stopped, drawn from its seed.
struct Trial {
  unsigned seed;
  Run run;
  long stop_after_us;
  bool stop_entry;      // a stop entry point, else the flag alone
  bool api_stop_entry;  // which of the two entries (both clear the shared flag)
  int threads;
  int size_mb;
};

Trial draw_trial(unsigned seed) {
  std::mt19937 random(seed);
  Trial trial;
  trial.seed = seed;
  trial.run = static_cast<Run>(random() % 4);
  bool api = trial.run == Run::kApiRepeating || trial.run == Run::kApiOnce;
  // The file API test writes about 1.7 GB a second: its moments stay within
  // the first second, the sync test's within two.
  trial.stop_after_us = static_cast<long>(random() % (api ? 1000000u : 2000000u));
  trial.stop_entry = random() % 2 == 0;
  trial.api_stop_entry = random() % 2 == 0;
  trial.threads = 1 + static_cast<int>(random() % 3);
  trial.size_mb = random() % 2 == 0 ? 0 : -1;
  return trial;
}

std::string describe(const Trial& t) {
  const char* const runs[] = {"file API repeating", "file API one pass", "close time",
                              "sync-reboot"};
  return "seed " + std::to_string(t.seed) + ": " + runs[static_cast<int>(t.run)] + ", stop after " +
         std::to_string(t.stop_after_us) + " us by " +
         (t.stop_entry ? (t.api_stop_entry ? "apiTestStop" : "syncTestStop") : "the flag") +
         ", threads " + std::to_string(t.threads) + ", size " + std::to_string(t.size_mb);
}

class StopAnyMoment : public SdcardTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    make_dirs("/sdcard/Kalvoro");
    // A sanitizer's runtime may start a thread of its own with the first
    // thread of the process: that one is there before any count is taken.
    std::thread([] {}).join();
  }

  // Runs one trial on this thread and checks what every run must leave.
  void run_trial(const Trial& t) {
    SCOPED_TRACE(describe(t));
    ASSERT_EQ(system("rm -rf /sdcard/Kalvoro/filesys_api /sdcard/Kalvoro/filesys_sync"), 0);
    api_res[0].store(0);
    api_res[1].store(0);
    sync_res[0].store(0);
    sync_res[1].store(0);
    clear_log_lines();
    jni_.clear_calls();
    sync_size_MB = 1024;
    int descriptors = open_descriptor_count();
    int threads = thread_count();
    std::string output = descriptor_target(1);

    std::atomic<bool> returned{false};
    bool late = false;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(t.stop_after_us));
      late = returned.load();
      if (!t.stop_entry) {
        sync_running.store(0);
      } else if (t.api_stop_entry) {
        Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(jni_.env(), jni_.api_object());
      } else {
        Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(jni_.env(), jni_.sync_object());
      }
    });
    jint result = 0;
    switch (t.run) {
      case Run::kApiRepeating:
      case Run::kApiOnce:
        result = Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(
            jni_.env(), jni_.api_object(), FakeJni::string("stop"),
            t.run == Run::kApiOnce ? 0 : 30);
        break;
      case Run::kCloseTime:
      case Run::kSyncReboot:
        result = Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
            jni_.env(), jni_.sync_object(), FakeJni::string("stop"),
            t.run == Run::kCloseTime ? 1 : 2, t.threads, t.run == Run::kCloseTime ? 3 : 1,
            t.size_mb);
        break;
    }
    returned.store(true);
    stopper.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sync_running.load(), 0);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a descriptor was left open";
    EXPECT_EQ(thread_count_settled(threads), threads) << "a thread was left running";
    EXPECT_EQ(descriptor_target(1), output) << "standard output is still redirected";
    if (t.stop_entry) {
      const char* tag = t.api_stop_entry ? FILESYS_API_TAG : FILESYS_SYNC_TAG;
      std::string line = t.api_stop_entry
                             ? "Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop start!"
                             : "Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!";
      EXPECT_EQ(count_messages(tag, line), 1u);
    }
    if (t.run == Run::kApiRepeating || t.run == Run::kApiOnce) {
      check_api_run(t);
    } else {
      check_sync_run(t, late);
    }
  }

  void check_api_run(const Trial& t) {
    std::vector<std::string> shapes = api_shapes();
    std::vector<std::string> lines = api_lines();
    ASSERT_GE(shapes.size(), 3u);
    EXPECT_EQ(shapes[1], kStartBanner);
    EXPECT_EQ(shapes.back(), kFinishBanner) << "the closing steps always run";
    EXPECT_EQ(count_prefix(lines, "test item:"), count_prefix(lines, "test time:"));
    EXPECT_LE(count_prefix(lines, "test item:"), 14u) << "one pass: the flag is read after it";
    std::vector<std::string> expected_calls;
    size_t passes = 0;
    for (const std::string& shape : shapes) passes += shape == kPassBanner ? 1 : 0;
    if (t.run == Run::kApiRepeating) {
      EXPECT_EQ(passes, 1u);
      EXPECT_EQ(count_prefix(lines, "#####date time:"), 1u);
      expected_calls.push_back("apiCallback 1 0");
    } else {
      EXPECT_EQ(passes, 0u);
      EXPECT_EQ(count_prefix(shapes, kOnceBanner), 1u);
    }
    EXPECT_EQ(callback_texts(jni_), expected_calls);
    for (const CallbackCall& call : jni_.calls()) EXPECT_TRUE(call.entering_thread);
    EXPECT_EQ(api_res[1].load(), 0u) << "a stop is no failure";
    EXPECT_FALSE(path_exists(kWork)) << "a run without failures removes its folder";
  }

  void check_sync_run(const Trial& t, bool late) {
    std::vector<std::string> lines = sync_lines();
    bool close_time = t.run == Run::kCloseTime;
    size_t rounds = close_time ? count_prefix(lines, "[syncTest]: ####################: Loop: ")
                               : count_prefix(lines, "[syncTest]: ####################: cur_times: ") / 2;
    EXPECT_GE(rounds, 1u);
    std::vector<std::string> expected_reports;
    for (size_t round = 1; round <= rounds; round++) {
      expected_reports.push_back("syncCallback " + std::to_string(round) + " 0");
    }
    std::vector<std::string> reports;
    size_t finished_states = 0;
    for (const CallbackCall& call : jni_.calls()) {
      if (call.name == kSyncCall) reports.push_back(callback_texts({call})[0]);
      if (call.name == kStateSync) {
        EXPECT_EQ(call.args, std::vector<int32_t>{1}) << "only a finished run reports a state";
        finished_states++;
      }
      if (call.name != kReboot) {
        EXPECT_TRUE(call.entering_thread) << call.name;
      }
    }
    EXPECT_EQ(reports, expected_reports) << "every round is reported, also the one stopped";
    EXPECT_LE(finished_states, 1u);
    EXPECT_LE(jni_.count(kReboot), 1u);
    EXPECT_EQ(jni_.attaches(), jni_.detaches());
    if (late) {
      EXPECT_EQ(finished_states, 1u) << "the run ended before the stop";
      EXPECT_EQ(rounds, close_time ? 3u : 2u);
    }
    EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- pthread_exit... index:"),
              count_prefix(lines, "[syncTest]: INFO -- Main create thread :"))
        << "every worker started has ended";
    EXPECT_EQ(count_prefix(lines, "total times:" + std::to_string(rounds) + ", fail times:0\n"), 1u);
    EXPECT_EQ(sync_res[1].load(), 0u) << "a stop is no failure";
    EXPECT_FALSE(path_exists(kSyncDir)) << "finish removes the sync folder";
  }

  FakeJni jni_;
};

TEST_P(StopAnyMoment, EveryRunEndsCleanly) {
  long total = trial_count("FILESYS_STOP_TRIALS", 40);
  int block = GetParam();
  int ran = 0;
  for (long trial = block; trial < total; trial += kBlocks) {
    run_trial(draw_trial(kFirstSeed + static_cast<unsigned>(trial)));
    ran++;
    if (HasFatalFailure()) return;
  }
  RecordProperty("trials", ran);
  printf("stop trials of block %d: %d\n", block, ran);
}

INSTANTIATE_TEST_SUITE_P(Blocks, StopAnyMoment, ::testing::Range(0, kBlocks));

}  // namespace

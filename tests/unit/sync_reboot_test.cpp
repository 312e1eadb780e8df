// The sync-reboot test: the decision on what the previous round left, the
// worker's folder, and runs of test_case2 within one process.
#include "sync_test/sync_reboot.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/run_state.h"
#include "sync_test/previous_round.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_worker.h"
#include "tests/unit/sync_test_support.h"

namespace {

class SyncReboot : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    test_threads = 2;
    test_times = 1;
  }
  void make_round(const std::string& folder, unsigned files) {
    make_dirs(folder);
    for (unsigned n = 0; n < files; n++) write_file(sync_file(folder, static_cast<int>(n)), "x");
  }
  size_t listed() {
    size_t count = 0;
    for (const std::string& line : sync_lines()) count += line.compare(0, 1, " ") == 0 ? 1 : 0;
    return count;
  }
};

// One row of the decision: the last type, the folders found, whether the
// previous round's folder holds all its files, and what follows.
struct DecisionCase {
  const char* name;
  int32_t last_type;
  bool a_exists;
  bool b_exists;
  bool complete;  // the folders hold a file for every thread
  bool exception;
  bool failed;
};
SYNC_CASE_PRINTS_NAME(DecisionCase)

class SyncRebootDecision : public SyncReboot, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(SyncRebootDecision, FollowsTheTable) {
  const DecisionCase& c = GetParam();
  unsigned files = c.complete ? 2 : 1;
  if (c.a_exists) make_round(kDirA, files);
  if (c.b_exists) make_round(kDirB, files);
  sync_res[1].store(3);

  EXPECT_EQ(review_previous_round(c.last_type), c.failed);

  EXPECT_EQ(count_sync("[syncTest]: ERROR -- file exception Dir, Last Type:" +
                       std::to_string(c.last_type) + "\n"),
            c.exception ? 1u : 0u);
  EXPECT_EQ(listed(), c.exception ? files * ((c.a_exists ? 1 : 0) + (c.b_exists ? 1 : 0)) : 0u);
  EXPECT_EQ(sync_res[1].load(), c.failed ? 4u : 3u) << "one failure per round at the most";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR -- Failed to check write files... before!, Time:"),
            c.failed ? 1u : 0u);
  bool first_run = c.last_type == 2;
  EXPECT_EQ(count_sync("[syncTest]INFO --- first sync_running...\n"), first_run ? 1u : 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO: delete_old_files TYPE:"), first_run ? 0u : 1u);
  // The previous round's folder is gone; the other one is left as found.
  bool a_kept = c.a_exists && c.last_type != 1;
  bool b_kept = c.b_exists && c.last_type != 0;
  EXPECT_EQ(path_exists(kDirA), a_kept);
  EXPECT_EQ(path_exists(kDirB), b_kept);
}

const DecisionCase kDecisionCases[] = {
    {"Type0_A_B", 0, true, true, true, true, true},
    {"Type0_A", 0, true, false, true, true, true},
    {"Type0_B", 0, false, true, true, false, false},
    {"Type0_B_FileMissing", 0, false, true, false, false, true},
    {"Type0_None", 0, false, false, true, false, true},
    {"Type1_A_B", 1, true, true, true, true, true},
    {"Type1_A", 1, true, false, true, false, false},
    {"Type1_A_FileMissing", 1, true, false, false, false, true},
    {"Type1_B", 1, false, true, true, true, true},
    {"Type1_None", 1, false, false, true, false, true},
    {"Type2_A_B", 2, true, true, true, true, false},
    {"Type2_A", 2, true, false, true, false, false},
    {"Type2_B", 2, false, true, true, false, false},
    {"Type2_None", 2, false, false, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, SyncRebootDecision, ::testing::ValuesIn(kDecisionCases), CaseName());

TEST_F(SyncReboot, NeitherFolderWithTypeZeroLogsBothFailures) {
  EXPECT_TRUE(review_previous_round(0));
  EXPECT_EQ(count_sync("[syncTest]: ERROR: [check] open file " + sync_file(kDirB, 0) +
                       " failed. INFO:No such file or directory \n"),
            1u);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: remove [" + kDirB +
                       "] failed. INFO:No such file or directory \n"),
            1u);
  EXPECT_EQ(sync_res[1].load(), 1u);
}

// The first byte of the flag file and the folder a worker writes.
struct WorkerFolderCase {
  const char* name;
  const char* flag;  // nullptr: no flag file
  const char* folder;
};
SYNC_CASE_PRINTS_NAME(WorkerFolderCase)

class SyncRebootWorker : public SyncReboot,
                         public ::testing::WithParamInterface<WorkerFolderCase> {};

TEST_P(SyncRebootWorker, WritesTheFolderTheFlagNames) {
  const WorkerFolderCase& c = GetParam();
  if (c.flag != nullptr) write_file(kFlagFile, c.flag);
  sync_running.store(0);  // no cycles: the worker goes straight to its close
  ThreadSlot slot{};
  slot.index = 1;
  do_test_fun2(&slot);
  EXPECT_EQ(count_sync(std::string("[syncTest]: INFO -- create Dir:") + c.folder + "\n"), 1u);
  EXPECT_EQ(list_dir(c.folder), std::vector<std::string>{"sync_TestFile_1.txt"});
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- pthread sync_running... index:1. Time:"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO : -- once test time:"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- pthread_exit... index:1. Time:"), 1u);
  EXPECT_EQ(slot.done, 1);
  // The worker performed the once-step for its folder.
  EXPECT_EQ(read_file(kFlagFile), c.folder == kDirB ? "0" : "1");
}

const WorkerFolderCase kWorkerFolderCases[] = {
    {"FlagOne", "1", "/sdcard/Kalvoro/filesys_sync/sync_files/B"},
    {"FlagZero", "0", "/sdcard/Kalvoro/filesys_sync/sync_files/A"},
    {"FlagTwo", "2", "/sdcard/Kalvoro/filesys_sync/sync_files/A"},
    {"FlagEmpty", "", "/sdcard/Kalvoro/filesys_sync/sync_files/A"},
    {"NoFlag", nullptr, "/sdcard/Kalvoro/filesys_sync/sync_files/A"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncRebootWorker, ::testing::ValuesIn(kWorkerFolderCases), CaseName());

// The start line's letter by the flag file, for a start that ends at once.
struct StartCase {
  const char* name;
  const char* flag;
  char letter;
};
SYNC_CASE_PRINTS_NAME(StartCase)

class SyncRebootStart : public SyncReboot, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SyncRebootStart, ShowsTheStartLetter) {
  const StartCase& c = GetParam();
  if (c.flag != nullptr) write_file(kFlagFile, c.flag);
  if (c.flag != nullptr) write_file(kCountersFile, "0,0");
  sync_running.store(0);
  test_case2();
  std::vector<std::string> lines = sync_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string("[syncTest]: ###################################### INFO: "
                                       "Start sync_reboot Test, thread:[2], Last Type:") +
                               c.letter + ", Current Time:",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 47),
            " #############################################\n");
}

const StartCase kStartCases[] = {
    {"NoFlag", nullptr, 'B'}, {"FlagZero", "0", 'A'}, {"FlagOne", "1", 'B'}, {"FlagTwo", "2", 'B'}};

INSTANTIATE_TEST_SUITE_P(Cases, SyncRebootStart, ::testing::ValuesIn(kStartCases), CaseName());

TEST_F(SyncReboot, StoredTotalBeyondTheLimitEndsTheSeries) {
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "5,1");
  test_times = 4;
  test_case2();
  EXPECT_EQ(count_sync("######## Read last test res: toal=5, fail=1 \n"), 1u);
  EXPECT_EQ(sync_res[0].load(), 5u);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 0u);
}

// A first boot (no state files) runs its rounds whatever an earlier test of
// the process counted: its round count starts at zero, the failure count
// stays as it was.
TEST_F(SyncReboot, FirstBootStartsItsRoundCountAtZero) {
  sync_res[0].store(9);
  sync_res[1].store(2);
  test_times = 8;
  stop_after_fsyncs(1);
  test_case2();
  EXPECT_EQ(count_sync_prefix("######## Read last test res:"), 0u);
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 1\n"), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 2u) << "one round";
  EXPECT_EQ(sync_res[0].load(), 1u);
  EXPECT_EQ(sync_res[1].load(), 2u);
  EXPECT_EQ(read_file(kCountersFile), "1,2");
}

TEST_F(SyncReboot, RoundAfterStoredTotalAndCreationFailure) {
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "5,1");
  make_round(kDirA, 2);
  test_times = 5;
  auto calls = std::make_shared<std::atomic<int>>(0);
  set_fault_hook([calls](const char* call, const char*) {
    return std::string(call) == "pthread_create" && calls->fetch_add(1) == 1 ? EAGAIN : 0;
  });
  test_case2();
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 6\n"), 2u);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: create thread 1 failed. INFO:Resource temporarily "
                       "unavailable \n"),
            1u);
  EXPECT_EQ(sync_res[0].load(), 6u);
  EXPECT_EQ(sync_res[1].load(), 2u) << "the creation failure is counted";
  // Worker 0 had run to its end, once-step included, before test_case2
  // returned; its 100 cycles came after the failed creation.
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- pthread_exit... index:0. Time:"), 1u);
  EXPECT_EQ(read_file(kCountersFile), "6,2");
  EXPECT_EQ(read_file(kFlagFile), "0") << "it wrote B";
  EXPECT_EQ(count_sync_prefix("[syncTest]: thread join id:"), 0u);
}

TEST_F(SyncReboot, StopDuringThreadCreation) {
  set_fault_hook([](const char* call, const char*) {
    if (std::string(call) == "pthread_create") sync_running.store(0);
    return 0;
  });
  test_times = 3;
  test_case2();
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- Main create thread :"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: thread join id:"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- all threads exit."), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- pthread_exit... index:0. Time:"), 1u)
      << "the created worker was joined before the return";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 2u) << "one round";
  EXPECT_EQ(sync_res[0].load(), 1u);
  // The once-step stores the state whatever the run flag, but a stopped
  // test asks for no restart.
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "1,0");
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- no reboot, the test was stopped. Time:"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 0u);
}

TEST_F(SyncReboot, StopThenStartDuringARoundEndsTheRun) {
  // Worker 1 is inside a slow sync when the run is stopped and a start (of
  // either test) sets the shared flag again at once: the run that saw the
  // stop runs no further round, and its workers end early.
  std::string worker1 = sync_file(kDirA, 1);
  auto slowed = std::make_shared<std::atomic<bool>>(false);
  set_fault_hook([worker1, slowed](const char* call, const char* path) {
    if (std::string(call) == "fsync" && worker1 == path && !slowed->exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return 0;
  });
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop_running();
    sync_running.store(1);
  });
  test_times = 3;
  {
    RunScope scope(begin_run());
    test_case2();
  }
  stopper.join();
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 1\n"), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 2u) << "one round";
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- all threads exit."), 0u);
  for (int index = 0; index < 2; index++) {
    SCOPED_TRACE(index);
    std::string id = std::to_string(index);
    EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- pthread_exit... index:" + id + ". Time:"), 1u)
        << "every worker ended before test_case2 returned";
    EXPECT_LT(count_sync_prefix("[syncTest]: INFO write_file thread id:" + id + ","), 100u)
        << "the worker saw the stop";
  }
  EXPECT_EQ(sync_res[0].load(), 1u);
  EXPECT_EQ(sync_running.load(), 1) << "the later start's flag stays set";
}

TEST_F(SyncReboot, SlotArrayNotAllocated) {
  write_file(kCountersFile, "5,1");
  std::string size = std::to_string(2 * sizeof(ThreadSlot));
  set_fault_hook([size](const char* call, const char* path) {
    return std::string(call) == "malloc" && size == path ? ENOMEM : 0;
  });
  test_case2();
  EXPECT_EQ(sync_lines().back(), "[syncTest]: ERROR: malloc [" + size + "] Bytes failed. \n");
  EXPECT_EQ(count_sync_prefix("######## Read last test res:"), 0u);
  EXPECT_EQ(sync_res[0].load(), 0u);
  EXPECT_EQ(sync_res[1].load(), 1u) << "the allocation failure is counted";
}

// A damaged state between boots: one counted failure with its line, and
// the round checks, deletes and writes nothing and asks for no restart;
// the state files and the folders stay as found.
struct DamagedCase {
  const char* name;
  const char* flag;      // nullptr: no flag file
  const char* counters;  // nullptr: no counters file
  std::string line;
};
SYNC_CASE_PRINTS_NAME(DamagedCase)

class SyncRebootDamaged : public SyncReboot, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(SyncRebootDamaged, EndsTheRunWithTheStateKept) {
  const DamagedCase& c = GetParam();
  if (c.flag != nullptr) write_file(kFlagFile, c.flag);
  if (c.counters != nullptr) write_file(kCountersFile, c.counters);
  make_round(kDirB, 2);
  test_times = 5;
  test_case2();
  EXPECT_EQ(count_sync(c.line), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR"), 1u) << "one line";
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO: delete_old_files"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- Main create thread"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 0u);
  EXPECT_EQ(path_exists(kFlagFile), c.flag != nullptr);
  if (c.flag != nullptr) {
    EXPECT_EQ(read_file(kFlagFile), c.flag);
  }
  if (c.counters != nullptr) {
    EXPECT_EQ(read_file(kCountersFile), c.counters);
  }
  EXPECT_EQ(list_dir(kDirB), (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
  EXPECT_FALSE(path_exists(kDirA));
}

// Built when the cases are registered: the paths are another file's globals.
std::vector<DamagedCase> damaged_cases() {
  return {
    {"FlagLost", nullptr, "2,0",
     "[syncTest]: ERROR: state file " + kFlagFile + " damaged. INFO:No such file or directory \n"},
    {"CountersLost", "0", nullptr,
     "[syncTest]: ERROR: state file " + kCountersFile +
         " damaged. INFO:No such file or directory \n"},
    {"NegativeTotal", "0", "-1,0",
     "[syncTest]: ERROR: state file " + kCountersFile +
         " damaged. INFO:a signed or too large count \n"},
    {"CountersNotANumber", "0", "x,0",
     "[syncTest]: ERROR: state file " + kCountersFile + " damaged. INFO:no count in it \n"},
    {"EmptyCounters", "0", "",
     "[syncTest]: ERROR: state file " + kCountersFile + " damaged. INFO:empty \n"},
    {"FlagTwo", "2", "2,0",
     "[syncTest]: ERROR: state file " + kFlagFile + " damaged. INFO:neither 0 nor 1 \n"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRebootDamaged, ::testing::ValuesIn(damaged_cases()), CaseName());

TEST_F(SyncReboot, CountersFolderInPlaceIsDamageNotARestartLoop) {
  write_file(kFlagFile, "0");
  make_dirs(kCountersFile);
  make_round(kDirB, 2);
  test_case2();
  EXPECT_EQ(count_sync("[syncTest]: ERROR: state file " + kCountersFile +
                       " damaged. INFO:not a regular file \n"),
            1u);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 0u);
}

// The state of the round could not be put on storage: the round asked for no
// restart, and the run ends after it, with the folder that it wrote.
TEST_F(SyncReboot, StateNotSavedEndsTheRunAfterItsRound) {
  test_times = 3;
  set_fault_hook([](const char* call, const char* path) {
    return std::string(call) == "rename" && kFlagFile + ".tmp" == path ? EIO : 0;
  });
  test_case2();
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 1\n"), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times: 2"), 0u)
      << "no further round";
  EXPECT_EQ(count_sync("[syncTest]: ERROR: save state file " + kFlagFile +
                       " failed. INFO:Input/output error \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- no reboot, the state was not saved."), 1u);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(read_file(kCountersFile), "1,0") << "saved before the flag failed";
  EXPECT_FALSE(path_exists(kFlagFile));
  EXPECT_EQ(list_dir(kDirA), (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
}

TEST_F(SyncReboot, TwoRoundsInOneProcessWithoutRestart) {
  // No restart happens here: after the first round (a first run writing A)
  // the second round checks and deletes A, and its workers write B without
  // a new flag, since the once-step is done once per process.
  test_case2();
  EXPECT_EQ(count_sync_prefix(
                "[syncTest]: ###################################### INFO: Start sync_reboot Test, "
                "thread:[2], Last Type:B, Current Time:"),
            1u);
  EXPECT_EQ(count_sync("[syncTest]INFO --- first sync_running...\n"), 1u);
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 1\n"), 2u);
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 2\n"), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 4u);
  EXPECT_EQ(count_sync("######## Write test res: toal=1, fail=0 \n"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot . Time:"), 1u);
  EXPECT_EQ(count_sync("[syncTest]: INFO: delete_old_files TYPE:1. \n"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- all threads exit."), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR"), 0u);
  EXPECT_FALSE(path_exists(kDirA));
  EXPECT_EQ(list_dir(kDirB),
            (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "1,0");
  EXPECT_EQ(sync_res[0].load(), 2u);
  EXPECT_EQ(sync_res[1].load(), 0u);
}

// The folder fsyncs of a round: each name that the round relies on after a
// restart is synced in the folder that holds it, and a failed folder fsync
// is one counted failure with its line.
struct FolderSyncCase {
  const char* name;
  const char* step;     // "init", "worker" or "clean-up"
  std::string folder;   // the folder whose fsync fails, or "" for none
  uint64_t failures;    // added to sync_res[1] (init: to the start's failures)
};
SYNC_CASE_PRINTS_NAME(FolderSyncCase)

class SyncRebootFolderSync : public SyncReboot, public ::testing::WithParamInterface<FolderSyncCase> {};

TEST_P(SyncRebootFolderSync, SyncsWhatTheRoundReliesOn) {
  const FolderSyncCase& c = GetParam();
  auto synced = std::make_shared<std::vector<std::string>>();
  std::string failing = c.folder;
  set_fault_hook([synced, failing](const char* call, const char* path) {
    if (std::string(call) != "fsync" || std::string(path).find("sync_TestFile_") != std::string::npos) return 0;
    synced->push_back(path);
    return path == failing ? EIO : 0;
  });
  std::string step = c.step;
  std::vector<std::string> expected;
  if (step == "init") {
    init();
    expected = {"/sdcard/Kalvoro", kSyncDir, kSyncDir};
  } else if (step == "worker") {
    sync_running.store(0);  // no cycles: the folder and the file's name only
    ThreadSlot slot{};
    do_test_fun2(&slot);
    expected = {kSyncFilesDir, kDirA};
  } else {
    make_round(kDirB, 2);
    EXPECT_EQ(delete_old_files(0), c.failures);
    expected = {kSyncFilesDir};
  }
  clear_fault_hook();
  // The state files' own fsyncs (the worker's once-step) come after these.
  std::vector<std::string> first(synced->begin(), synced->begin() + static_cast<long>(
      std::min(synced->size(), expected.size())));
  EXPECT_EQ(first, expected);
  std::string line = "[syncTest]: ERROR: fsync folder " + c.folder + " failed. INFO:Input/output error \n";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: fsync folder "), c.folder.empty() ? 0u : step == "init" &&
            c.folder == kSyncDir ? 2u : 1u);
  if (!c.folder.empty()) {
    EXPECT_EQ(count_sync(line), step == "init" && c.folder == kSyncDir ? 2u : 1u);
  }
  if (step == "init") {
    EXPECT_EQ(start_failures, c.failures);
  } else if (step == "worker") {
    EXPECT_EQ(sync_res[1].load(), c.failures);
  }
}

// Made when the suite is instantiated: the paths are globals of another file.
std::vector<FolderSyncCase> folder_sync_cases() {
  return {
      {"InitSyncsEachFolderAbove", "init", "", 0},
      {"InitCountsAFailedSync", "init", "/sdcard/Kalvoro", 1},
      {"InitCountsEachFailedSync", "init", kSyncDir, 2},
      {"WorkerSyncsItsFolderAndItsFile", "worker", "", 0},
      {"WorkerCountsAFailedFolderSync", "worker", kSyncFilesDir, 1},
      {"WorkerCountsAFailedFileNameSync", "worker", kDirA, 1},
      {"CleanUpSyncsTheRemoval", "clean-up", "", 0},
      {"CleanUpFailsOnAFailedSync", "clean-up", kSyncFilesDir, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Steps, SyncRebootFolderSync, ::testing::ValuesIn(folder_sync_cases()), CaseName());

}  // namespace

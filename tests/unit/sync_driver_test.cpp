// The sync drivers: argument checks, the folder tree, the redirection of
// standard output to the log file and what finish leaves behind.
#include "sync_test/sync_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "tests/unit/sync_test_support.h"

namespace {

using Driver = int32_t (*)(uint32_t, int32_t, uint64_t*);

class SyncDriver : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    // The application's folder, which holds the sync folder.
    make_dirs("/sdcard/Kalvoro");
    sync_size_MB = -1;
  }
  void TearDown() override {
    SdcardTest::TearDown();
    sync_size_MB = 1024;
  }
};

struct RefusalCase {
  const char* name;
  Driver driver;
  uint32_t threads;
  int32_t times;
  bool null_result;
};
SYNC_CASE_PRINTS_NAME(RefusalCase)

class SyncDriverRefusal : public SyncDriver, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SyncDriverRefusal, DoesNothing) {
  const RefusalCase& c = GetParam();
  uint64_t result[2] = {7, 7};
  EXPECT_EQ(c.driver(c.threads, c.times, c.null_result ? nullptr : result), -1);
  EXPECT_FALSE(path_exists(kSyncDir));
  EXPECT_TRUE(sync_lines().empty());
  EXPECT_EQ(result[0], 7u);
}

const RefusalCase kRefusalCases[] = {
    {"CloseTimeNoThreads", syncTest1, 0, 1, false},
    {"CloseTimeNoTimes", syncTest1, 1, 0, false},
    {"CloseTimeNoResult", syncTest1, 1, 1, true},
    {"SyncRebootNoThreads", syncTest2, 0, 1, false},
    {"SyncRebootNoTimes", syncTest2, 1, 0, false},
    {"SyncRebootNoResult", syncTest2, 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncDriverRefusal, ::testing::ValuesIn(kRefusalCases), CaseName());

TEST_F(SyncDriver, RefusedStartStillLetsFinishRemoveTheSyncFolder) {
  make_dirs(kSyncFilesDir + "/A");
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "1,0");
  uint64_t result[2] = {0, 0};
  EXPECT_EQ(syncTest2(0, 1, result), -1);
  finish();
  EXPECT_FALSE(path_exists(kSyncDir));
}

// Prints `text` to standard output through the stream and flushes it.
void print_out(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

TEST_F(SyncDriver, StandardOutputGoesToTheLogFileUntilFinish) {
  print_out("before\n");
  sync_running.store(0);  // the test case ends at once
  uint64_t result[2] = {9, 9};
  EXPECT_EQ(syncTest1(2, 1, result), 0);
  EXPECT_EQ(result[0], 0u);
  EXPECT_EQ(result[1], 0u);
  EXPECT_EQ(count_sync("total times:0, fail times:0\n"), 1u);
  print_out("inside\n");
  EXPECT_EQ(read_file(kLogFile), "inside\n");

  sync_res[1].store(1);  // keep the sync folder at finish
  finish();
  // Descriptor 1 is the process's own output again: a file opened now does
  // not receive what is printed.
  int fd = open("/sdcard/after.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, STDOUT_FILENO);
  print_out("after\n");
  close(fd);
  EXPECT_EQ(read_file("/sdcard/after.txt"), "");
  EXPECT_EQ(read_file(kLogFile), "inside\n");
  EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), 0) << "no descriptor left behind on 1";
}

TEST_F(SyncDriver, LogFileGrowsOverStartsUntilTheFolderIsRemoved) {
  sync_running.store(0);
  sync_res[1].store(1);
  uint64_t result[2];
  syncTest2(1, 1, result);
  print_out("first\n");
  finish();
  syncTest2(1, 1, result);
  print_out("second\n");
  finish();
  EXPECT_EQ(read_file(kLogFile), "first\nsecond\n");
  sync_res[1].store(0);
  syncTest2(1, 1, result);
  print_out("third\n");
  finish();
  EXPECT_FALSE(path_exists(kSyncDir));
}

TEST_F(SyncDriver, ProcessWithoutStandardOutputNeverLeavesDescriptorOneFree) {
  int own = dup(STDOUT_FILENO);
  ASSERT_GE(own, 0);
  fflush(stdout);
  close(STDOUT_FILENO);
  sync_running.store(0);
  uint64_t result[2];
  syncTest1(1, 1, result);
  print_out("inside\n");
  std::string logged = read_file(kLogFile);
  int during = fcntl(STDOUT_FILENO, F_GETFD);
  finish();
  int fd = open("/sdcard/after.txt", O_WRONLY | O_CREAT, 0644);
  print_out("after\n");
  int after = fcntl(STDOUT_FILENO, F_GETFD);
  // Give the test its own output back before checking.
  dup2(own, STDOUT_FILENO);
  close(own);
  EXPECT_EQ(logged, "inside\n");
  EXPECT_EQ(during, 0);
  EXPECT_NE(fd, STDOUT_FILENO);
  EXPECT_EQ(after, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(read_file("/sdcard/after.txt"), "");
}

TEST_F(SyncDriver, UnopenableLogFileRunsWithoutRedirection) {
  set_fault_hook([](const char* call, const char* path) {
    return std::string(call) == "open" && kLogFile == path ? EACCES : 0;
  });
  sync_running.store(0);
  uint64_t result[2];
  EXPECT_EQ(syncTest1(1, 1, result), 0);
  EXPECT_EQ(count_sync("[syncTest]ERROR: Redirct log Failed!\n"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ###################################### INFO: Start "
                              "close time Test"),
            1u)
      << "the test case runs all the same";
  finish();
}

TEST_F(SyncDriver, FailedFolderCheckClearsTheRunFlag) {
  set_fault_hook([](const char* call, const char* path) {
    return std::string(call) == "mkdir" && std::string(path) == kSyncDir + "/sync_log" ? EACCES
                                                                                          : 0;
  });
  uint64_t result[2];
  EXPECT_EQ(syncTest1(1, 1, result), 0);
  EXPECT_EQ(count_sync("/sdcard/Kalvoro/filesys_sync/sync_log/ not exists, mkdir failed!"), 1u);
  EXPECT_EQ(sync_running.load(), 0);
  EXPECT_TRUE(path_exists(kSyncFilesDir)) << "the remaining folders are still made";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: Loop:"), 0u);
  finish();
}

TEST_F(SyncDriver, CountedFailuresKeepTheSyncFolder) {
  // No worker can open its file: one failure, counted by the worker.
  set_fault_hook([](const char* call, const char* path) {
    return std::string(call) == "open" && sync_file(kSyncFilesDir, 0) == path ? EACCES : 0;
  });
  uint64_t result[2] = {0, 0};
  EXPECT_EQ(syncTest1(1, 1, result), -1);
  EXPECT_EQ(result[0], 1u);
  EXPECT_EQ(result[1], 1u);
  EXPECT_EQ(count_sync("total times:1, fail times:1\n"), 1u);
  finish();
  EXPECT_TRUE(path_exists(kLogFile));
  EXPECT_TRUE(path_exists(kResultFile));
}

// A close-time run of two rounds, then the first boot of a series in the
// same process: the close-time count stays in the process, but the series
// counts its own rounds from zero and runs its first one.
TEST_F(SyncDriver, SeriesAfterACloseTimeRunRunsItsFirstRound) {
  uint64_t result[2];
  EXPECT_EQ(syncTest1(1, 2, result), 0);
  EXPECT_EQ(result[0], 2u);
  finish();
  ASSERT_FALSE(path_exists(kSyncDir));
  stop_after_fsyncs(1);
  EXPECT_EQ(syncTest2(1, 1, result), 0);
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 1\n"), 2u);
  EXPECT_EQ(count_sync("[syncTest]INFO --- first sync_running...\n"), 1u);
  EXPECT_EQ(result[0], 1u);
  EXPECT_EQ(read_file(kCountersFile), "1,0") << "the series' own count is stored";
  EXPECT_EQ(read_file(kFlagFile), "1");
  finish();
}

}  // namespace

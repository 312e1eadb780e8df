// Storage that is read-only when a test starts: the folder checks of both
// tests, the degraded file API run and the sync driver, through the entry
// points, with the exact lines and callbacks of each case.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/reliability/process_resources.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

// Each test lays out its folders and files while /sdcard is writable, calls make_read_only() and
// only then enters the library. Anything a case needs on storage has to be made before that call.
class ReadOnlyStorage : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    make_dirs("/sdcard/Kalvoro");
  }
  void TearDown() override {
    // A remount without MS_RDONLY clears the flag, so /sdcard is writable again before the base
    // class's teardown runs. For a test that never made it read-only this changes nothing.
    mount(nullptr, "/sdcard", nullptr, MS_REMOUNT, nullptr);
    SdcardTest::TearDown();
  }
  void make_read_only() {
    // MS_REMOUNT changes the flags of the existing mount and leaves its files as they are, so
    // /sdcard has to be a mount point already. The kernel refuses with EBUSY while a file on it is
    // open for writing.
    ASSERT_EQ(mount(nullptr, "/sdcard", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  }
  FakeJni jni_;
};

TEST_F(ReadOnlyStorage, ApiRunHasFourFailedChecksAndOneEmptyPass) {
  make_read_only();
  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(
                jni_.env(), jni_.api_object(), FakeJni::string("ro"), 10),
            0);
  expect_degraded_api_run(jni_, "ro");
  EXPECT_EQ(sync_running.load(), 0);
  EXPECT_EQ(api_res[1].load(), 0u) << "folder failures are not counted";
  // SetUp made this folder, so an empty listing shows that the run could create nothing inside it.
  EXPECT_EQ(list_dir("/sdcard/Kalvoro"), std::vector<std::string>{});
}

TEST_F(ReadOnlyStorage, ApiRunKeepsALeftoverWorkFolder) {
  make_work_folders();
  write_file(test_file(0), "left");
  make_read_only();
  Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(jni_.env(), jni_.api_object(),
                                                        FakeJni::string("ro"), 10);
  // The work folder cannot be removed, which gives the single failure line here. Ten minutes are
  // asked for, yet one pass banner stands before the finish banner: the degraded run does not use
  // up its time.
  EXPECT_EQ(api_shapes(), (std::vector<std::string>{"native ro start! test_mins=10", kStartBanner,
                                                    kWork + " exists, rmdir failed!", kPassBanner,
                                                    kPassTime, kFinishBanner}))
      << "the leftover folders pass their creation checks";
  EXPECT_EQ(callback_texts(jni_),
            (std::vector<std::string>{"stateCallback api 0", "apiCallback 1 0"}));
  EXPECT_EQ(read_file(test_file(0)), "left");
}

// A start of either test case on read-only storage without a sync folder.
struct SyncStartCase {
  const char* name;
  int test_case;
  // Only the beginning of the start line is compared; whatever the library writes after it is left
  // unchecked.
  const char* start_line_head;
};
SYNC_CASE_PRINTS_NAME(SyncStartCase)

class ReadOnlySyncStart : public ReadOnlyStorage,
                          public ::testing::WithParamInterface<SyncStartCase> {};

TEST_P(ReadOnlySyncStart, ChecksFailAndTheTestCaseEndsAtOnce) {
  const SyncStartCase& c = GetParam();
  make_read_only();
  // Taken before the run so that the last check can show that the failed redirection left standard
  // output pointing where it did.
  std::string own_output = descriptor_target(1);
  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
                jni_.env(), jni_.sync_object(), FakeJni::string("ro"), c.test_case, 2, 1, -1),
            0);
  std::vector<std::string> lines = sync_lines();
  // The size is asserted first because the indexing below relies on it: the start line, three
  // folder checks, the failed redirection, the test case's start line and the totals make seven.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "native ro start! test_case=" + std::to_string(c.test_case) +
                          " test_threads=2 test_times=1 test_size_MB=-1");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
            (std::vector<std::string>{kSyncDir + "/ not exists, mkdir failed!",
                                      kSyncDir + "/sync_log/ not exists, mkdir failed!",
                                      kSyncFilesDir + " not exists, mkdir failed!"}));
  EXPECT_EQ(lines[4], "[syncTest]ERROR: Redirct log Failed!\n");
  EXPECT_EQ(lines[5].compare(0, strlen(c.start_line_head), c.start_line_head), 0) << lines[5];
  // Neither the three failed folder checks nor the failed redirection enters the totals.
  EXPECT_EQ(lines[6], "total times:0, fail times:0\n");
  EXPECT_EQ(callback_texts(jni_), (std::vector<std::string>{"stateCallback sync 0",
                                                            "stateCallback sync 0",
                                                            "stateCallback sync 0"}))
      << "no final state: the run flag is clear";
  EXPECT_EQ(descriptor_target(1), own_output);
}

// No flag file exists in these cases, and the reboot test then reports B as its last type.
const SyncStartCase kSyncStartCases[] = {
    {"CloseTime", 1, "[syncTest]: ###################################### INFO: Start close time Test"},
    {"SyncReboot", 2,
     "[syncTest]: ###################################### INFO: Start sync_reboot Test, thread:[2], "
     "Last Type:B"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlySyncStart, ::testing::ValuesIn(kSyncStartCases), CaseName());

// A series in progress (folder A written, flag "1", counters 1,0) whose
// storage has turned read-only: the round reads A but cannot delete it, the
// workers cannot create their files, no once-step runs, and the state files
// keep their content for the next boot.
TEST_F(ReadOnlyStorage, SeriesInProgressCountsTheRoundAndEachWorker) {
  make_dirs(kSyncDir + "/sync_log");
  make_dirs(kDirA);
  // Two files, numbered 0 and 1, match the two threads the run is started with below.
  write_file(sync_file(kDirA, 0), "zero");
  write_file(sync_file(kDirA, 1), "one");
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "1,0");
  make_read_only();
  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
                jni_.env(), jni_.sync_object(), FakeJni::string("ro"), 2, 2, 1, -1),
            0);

  const std::string ro = "Read-only file system";
  EXPECT_EQ(count_sync("[syncTest]ERROR: Redirct log Failed!\n"), 1u);
  // The stored "1,0" is read back as a total of 1 and 0 failures, so the round started here is
  // number 2.
  EXPECT_EQ(count_sync("######## Read last test res: toal=1, fail=0 \n"), 1u);
  EXPECT_EQ(count_sync("[syncTest]: ####################: cur_times: 2\n"), 2u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: [check]"), 0u) << "A can still be read";
  for (int n = 0; n < 2; n++) {
    EXPECT_EQ(count_sync("[syncTest]: ERROR: file [" + sync_file(kDirA, n) + "] remove failed. INFO:" +
                         ro + " \n"),
              1u);
    // B could not be made, so its files are missing rather than refused.
    EXPECT_EQ(count_sync("[syncTest]: ERROR: open file " + sync_file(kDirB, n) +
                         " failed. INFO:No such file or directory \n"),
              1u);
  }
  // The folder still holds both files, but the read-only mount is reported rather than "Directory
  // not empty", because the kernel checks for write access to the mount first.
  EXPECT_EQ(count_sync("[syncTest]: ERROR: remove [" + kDirA + "] failed. INFO:" + ro + " \n"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR -- Failed to check write files... before!"), 1u);
  // This line comes from the once-step, which also saves the state files; its absence agrees with
  // the flag and counters found unchanged below.
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish!"), 0u);
  // The total is the stored 1 plus this round. The 3 failures are one for the whole round, however
  // many lines its deletions logged, and one for each of the two workers that could not open its
  // file: 0 + 1 + 2.
  EXPECT_EQ(count_sync("total times:2, fail times:3\n"), 1u);
  EXPECT_EQ(callback_texts(jni_),
            (std::vector<std::string>{"syncCallback 2 3", "stateCallback sync 0"}));
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "1,0");
  EXPECT_EQ(list_dir(kDirA), (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
}

}  // namespace

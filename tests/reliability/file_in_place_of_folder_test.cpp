// A regular file where a folder of the library should be: the application
// folder, the file API work folder, the sync folder, and folder A or B of a
// series in progress. Each case through the entry points, with the exact
// checks, callbacks and what stays on the storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"
#include "tests/unit/sync_test_support.h"

namespace {

// A missing path makes stat fail and gives false, so a true result also proves that the file still
// exists.
bool is_regular_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

class FileInPlaceOfFolder : public SdcardTest {
 protected:
  jint api_test(jint test_mins) {
    return Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(
        jni_.env(), jni_.api_object(), FakeJni::string("file"), test_mins);
  }
  jint sync_test(jint test_case, jint threads) {
    return Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
        jni_.env(), jni_.sync_object(), FakeJni::string("file"), test_case, threads, 1, -1);
  }
  // Built with the fixture on the test's own thread, which makes that thread the entering one for
  // the callback checks.
  FakeJni jni_;
};

TEST_F(FileInPlaceOfFolder, ApplicationFolderFailsEveryCreationCheck) {
  // With a file at this path, nothing can be created beneath it, so the work folder and its three
  // sub-folders fail too.
  write_file("/sdcard/Kalvoro", "not a folder");
  EXPECT_EQ(api_test(10), 0);
  expect_degraded_api_run(jni_, "file");
  EXPECT_TRUE(is_regular_file("/sdcard/Kalvoro"));
}

TEST_F(FileInPlaceOfFolder, WorkFolderFileIsLeftAloneAndCounted) {
  make_dirs("/sdcard/Kalvoro");
  write_file(kWork, "not a folder");
  // Must stay in scope during the start call below.
  FakeItems fakes(nullptr);
  EXPECT_EQ(api_test(0), 0);
  std::vector<std::string> expected = {"native file start! test_mins=0", kStartBanner,
                                       "### ERROR: " + kWork + " is not a folder: left alone.\n",
                                       kWork + " exists, rmdir failed!"};
  // The four creation checks follow the removal lines, which makes eight expected lines in all.
  for (const std::string& folder : api_work_folders()) expected.push_back(folder + kNotExists);
  std::vector<std::string> shapes = api_shapes();
  // Guards the range built next: with fewer shapes than expected, begin() + expected.size() would
  // run past the end.
  ASSERT_GE(shapes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(shapes.begin(), shapes.begin() + expected.size()), expected)
      << "the removal takes only a folder: the file stays and every check fails";
  EXPECT_EQ(api_res[1].load(), 1u) << "the file is one failure";
  // One state callback more than the four that the creation checks give in the degraded run.
  EXPECT_EQ(callback_texts(jni_), std::vector<std::string>(5, "stateCallback api 0"));
  EXPECT_EQ(read_file(kWork), "not a folder");
}

TEST_F(FileInPlaceOfFolder, SyncFolderFailsEveryCheckAndStays) {
  make_dirs("/sdcard/Kalvoro");
  write_file(kSyncDir, "not a folder");
  EXPECT_EQ(sync_test(2, 1), 0);
  std::vector<std::string> lines = sync_lines();
  // Fatal on purpose, since the fixed indexes up to 7 below would be out of range on a shorter
  // log.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
            (std::vector<std::string>{kSyncDir + "/ not exists, mkdir failed!",
                                      kSyncDir + "/sync_log/ not exists, mkdir failed!",
                                      kSyncFilesDir + " not exists, mkdir failed!",
                                      "[syncTest]ERROR: Redirct log Failed!\n"}));
  // No round ran, so both totals stay at zero although the folder checks failed.
  EXPECT_EQ(lines[6], "total times:0, fail times:0\n");
  EXPECT_EQ(callback_texts(jni_), (std::vector<std::string>{"stateCallback sync 0",
                                                            "stateCallback sync 0",
                                                            "stateCallback sync 0"}));
  // finish removes only a folder: the file is left alone and counted.
  EXPECT_EQ(lines[7], "[syncTest]: ERROR: " + kSyncDir + " is not a folder: left alone \n");
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(read_file(kSyncDir), "not a folder");
}

// A series in progress: flag "1" (A written last) and counters 1,0.
class FileInPlaceOfSyncFolder : public FileInPlaceOfFolder {
 protected:
  void SetUp() override {
    // The base set-up comes first, before this class lays its own folders and files on the
    // storage.
    FileInPlaceOfFolder::SetUp();
    make_dirs(kSyncFilesDir);
    make_dirs(kSyncDir + "/sync_log");
    write_file(kFlagFile, "1");
    write_file(kCountersFile, "1,0");
  }
};

TEST_F(FileInPlaceOfSyncFolder, FolderAFailsTheCheckAndTheDeletion) {
  write_file(kDirA, "not a folder");
  EXPECT_EQ(sync_test(2, 1), 0);
  // The system's text for ENOTDIR: opening a path that runs through the file A fails with it, not
  // with "No such file or directory".
  const std::string not_dir = "Not a directory";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR -- file exception Dir"), 0u);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: [check] open file " + sync_file(kDirA, 0) +
                       " failed. INFO:" + not_dir + " \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: file ["), 0u) << "a missing file is no failure";
  EXPECT_EQ(count_sync("[syncTest]: ERROR: remove [" + kDirA + "] failed. INFO:" + not_dir + " \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR -- Failed to check write files... before!"), 1u);
  EXPECT_EQ(count_sync("[syncTest]: INFO -- create Dir:" + kDirB + "\n"), 1u);
  std::vector<std::string> calls = callback_texts(jni_);
  // The order matters: the restart request comes first, then the round's result, then the failed
  // state.
  EXPECT_EQ(calls, (std::vector<std::string>{"rebootCallback", "syncCallback 2 1",
                                             "stateCallback sync 0"}));
  std::vector<CallbackCall> made = jni_.calls();
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(made[0].entering_thread) << "the restart is asked for from the worker";
  EXPECT_TRUE(made[0].attached);
  // Equal counts show that the threads which attached themselves also detached.
  EXPECT_EQ(jni_.attaches(), jni_.detaches());
  EXPECT_EQ(read_file(kFlagFile), "0") << "B was written";
  // From "1,0" both numbers go up by one, matching the "syncCallback 2 1" above.
  EXPECT_EQ(read_file(kCountersFile), "2,1");
  EXPECT_TRUE(is_regular_file(kDirA));
  EXPECT_TRUE(path_exists(sync_file(kDirB, 0)));
}

// Flag "1" means A is checked and B is written next. A holds its file and passes, but B cannot be
// opened as a folder, so the round is never completed.
TEST_F(FileInPlaceOfSyncFolder, FolderBIsTheExceptionStateAndEndsTheWorkers) {
  make_dirs(kDirA);
  write_file(sync_file(kDirA, 0), "zero");
  write_file(kDirB, "not a folder");
  EXPECT_EQ(sync_test(2, 1), 0);
  EXPECT_EQ(count_sync("[syncTest]: ERROR -- file exception Dir, Last Type:1\n"), 1u);
  std::vector<std::string> listed;
  for (const std::string& line : sync_lines()) {
    // rfind with position 0 can match only at the start, so this keeps the lines that begin with a
    // space and a slash.
    if (line.rfind(" /", 0) == 0) listed.push_back(line);
  }
  // Directory listings have no guaranteed order, so both sides are compared sorted.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{" " + kDirA + "/sync_TestFile_0.txt\n",
                                              " " + kSyncFilesDir + "/B\n"}))
      << "the listing names the file B with the previous round's file";
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: [check]"), 0u);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: open file " + sync_file(kDirB, 0) +
                       " failed. INFO:Not a directory \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish!"), 0u);
  // The callback reports 2 and 2, yet the stored counters below remain "1,0" and the flag stays
  // "1": the failed round is not saved.
  EXPECT_EQ(callback_texts(jni_),
            (std::vector<std::string>{"syncCallback 2 2", "stateCallback sync 0"}));
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "1,0");
  EXPECT_FALSE(path_exists(kDirA)) << "A was checked and deleted";
}

}  // namespace

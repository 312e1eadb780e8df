// Permission denied: each case runs in a child process that has dropped to an
// unprivileged user of its own, on storage where some files or folders belong
// to root. Root itself is never refused, so these paths need the child.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api_test/items.h"
#include "base/log.h"
#include "base/run_state.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_reboot.h"
#include "sync_test/sync_worker.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/reliability/unprivileged_child.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

const std::string kDenied = "Permission denied";

class PermissionDenied : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    uid_ = private_uid();
  }
  // Runs `body` as the unprivileged user; skips when the sandbox cannot.
  ChildOutcome run(const std::function<void()>& body, FakeJni* jni = nullptr) {
    ChildOutcome outcome = run_unprivileged(uid_, -1, jni, body);
    EXPECT_EQ(outcome.exit_status, 0);
    return outcome;
  }
  uid_t uid_ = 0;
};

#define SKIP_WHEN_REFUSED(outcome) \
  if (!(outcome).skipped.empty()) GTEST_SKIP() << (outcome).skipped

TEST_F(PermissionDenied, WriteItemMeetsALargeFileOfRoot) {
  make_work_folders();
  give_to(kWork, uid_);
  write_file(large_file(3), "root's");
  chown(large_file(3).c_str(), 0, 0);
  chmod(large_file(3).c_str(), 0444);
  ChildOutcome outcome = run([] { write_item(nullptr); });
  SKIP_WHEN_REFUSED(outcome);
  EXPECT_EQ(outcome.api_failures, 1u);
  EXPECT_EQ(messages_of(outcome, FILESYS_API_TAG),
            std::vector<std::string>{"### ERROR: open " + large_file(3) + " failed, INFO:" +
                                     kDenied + ".\n"});
  EXPECT_EQ(read_file(large_file(2)).size(), 1048576u) << "the files before it are written";
  EXPECT_EQ(read_file(large_file(3)), "root's");
  EXPECT_FALSE(path_exists(large_file(4))) << "the item ends at the refused file";
}

TEST_F(PermissionDenied, ApiRunInTheApplicationFolderOfRoot) {
  make_dirs("/sdcard/Kalvoro");
  chmod("/sdcard/Kalvoro", 0755);
  FakeJni jni;
  ChildOutcome outcome = run(
      [&jni] {
        Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(jni.env(), jni.api_object(),
                                                              FakeJni::string("denied"), 10);
      },
      &jni);
  SKIP_WHEN_REFUSED(outcome);
  std::vector<std::string> checks;
  for (const std::string& line : messages_of(outcome, FILESYS_API_TAG)) {
    if (line.find(" exists") != std::string::npos) checks.push_back(line);
  }
  std::vector<std::string> expected;
  for (const std::string& folder : api_work_folders()) expected.push_back(folder + kNotExists);
  EXPECT_EQ(checks, expected);
  EXPECT_EQ(callback_texts(outcome.callbacks),
            (std::vector<std::string>{"stateCallback api 0", "stateCallback api 0",
                                      "stateCallback api 0", "stateCallback api 0",
                                      "apiCallback 1 0"}));
  EXPECT_EQ(outcome.api_failures, 0u);
}

// The previous round's folder A with both files, as root left them.
class PermissionDeniedRound : public PermissionDenied {
 protected:
  void SetUp() override {
    PermissionDenied::SetUp();
    make_dirs(kDirA);
    write_file(sync_file(kDirA, 0), "zero");
    write_file(sync_file(kDirA, 1), "one");
    give_to(kSyncDir, uid_);
    test_threads = 2;
  }
};

TEST_F(PermissionDeniedRound, FilesInAFolderOfRootCannotBeDeleted) {
  chown(kDirA.c_str(), 0, 0);
  chmod(kDirA.c_str(), 0755);
  bool failed = false;
  ChildOutcome outcome = run([&failed] { failed = review_previous_round(1); });
  SKIP_WHEN_REFUSED(outcome);
  EXPECT_EQ(messages_of(outcome, FILESYS_SYNC_TAG).size(), 5u);
  std::vector<std::string> lines = messages_of(outcome, FILESYS_SYNC_TAG);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[syncTest]: INFO: delete_old_files TYPE:1. \n");
  EXPECT_EQ(lines[1], "[syncTest]: ERROR: file [" + sync_file(kDirA, 0) + "] remove failed. INFO:" +
                          kDenied + " \n");
  EXPECT_EQ(lines[2], "[syncTest]: ERROR: file [" + sync_file(kDirA, 1) + "] remove failed. INFO:" +
                          kDenied + " \n");
  EXPECT_EQ(lines[3], "[syncTest]: ERROR: remove [" + kDirA + "] failed. INFO:Directory not empty \n");
  EXPECT_EQ(lines[4].rfind("[syncTest]: ERROR -- Failed to check write files... before!", 0), 0u);
  EXPECT_EQ(outcome.sync_failures, 1u) << "one failure for the round";
  EXPECT_EQ(list_dir(kDirA), (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
}

TEST_F(PermissionDeniedRound, UnreadableFileEndsTheCheckButNotTheDeletion) {
  chown(sync_file(kDirA, 0).c_str(), 0, 0);
  chmod(sync_file(kDirA, 0).c_str(), 0600);
  ChildOutcome outcome = run([] { review_previous_round(1); });
  SKIP_WHEN_REFUSED(outcome);
  std::vector<std::string> lines = messages_of(outcome, FILESYS_SYNC_TAG);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[syncTest]: ERROR: [check] open file " + sync_file(kDirA, 0) +
                          " failed. INFO:" + kDenied + " \n");
  EXPECT_EQ(lines[1], "[syncTest]: INFO: delete_old_files TYPE:1. \n");
  EXPECT_EQ(lines[2].rfind("[syncTest]: ERROR -- Failed to check write files... before!", 0), 0u);
  EXPECT_EQ(outcome.sync_failures, 1u);
  EXPECT_FALSE(path_exists(kDirA)) << "the folder was the user's: root's file in it is removed too";
}

// A worker of folder A that goes straight to the once-step, as the user, in
// the user's sync folder with a counters file "9,9"; `arrange` then takes
// some of it back to root.
class PermissionDeniedOnceStep : public PermissionDenied {
 protected:
  ChildOutcome once_step(const std::function<void()>& arrange) {
    make_dirs(kSyncFilesDir + "/A");
    make_dirs(kSyncDir + "/sync_log");
    give_to(kSyncDir, uid_);
    write_file(kCountersFile, "9,9");
    arrange();
    jni_.install_sync_channel();
    sync_running.store(0);  // no cycles
    return run(
        [] {
          ThreadSlot slot{};
          slot.index = 0;
          _test(&slot, kWorkerFolderA, 1);
        },
        &jni_);
  }
  FakeJni jni_;
};

// The counters file belongs to root in the user's sync folder: the new
// content replaces it all the same (the folder is the user's). With the run
// flag clear the restart is left out.
TEST_F(PermissionDeniedOnceStep, ReplacesACountersFileOfRoot) {
  ChildOutcome outcome = once_step([] {
    chown(kCountersFile.c_str(), 0, 0);
    chmod(kCountersFile.c_str(), 0644);
  });
  SKIP_WHEN_REFUSED(outcome);
  std::vector<std::string> lines = messages_of(outcome, FILESYS_SYNC_TAG);
  EXPECT_EQ(count_prefix(lines, "######## Write test res: toal=0, fail=0 \n"), 1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- set type flag:A, Time:"), 1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest] INFO --- no reboot, the test was stopped. Time:"), 1u);
  EXPECT_TRUE(callback_texts(outcome.callbacks).empty());
  EXPECT_EQ(read_file(kCountersFile), "0,0");
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(outcome.sync_failures, 0u);
}

// The once-step in a sync folder of root: neither state file can be put on
// storage, each is one counted failure, and no restart is asked for; the
// old counters file keeps its content.
TEST_F(PermissionDeniedOnceStep, InASyncFolderOfRoot) {
  ChildOutcome outcome = once_step([] {
    chown(kSyncDir.c_str(), 0, 0);
    chmod(kSyncDir.c_str(), 0755);
  });
  SKIP_WHEN_REFUSED(outcome);
  std::vector<std::string> lines = messages_of(outcome, FILESYS_SYNC_TAG);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- sync 100 times finish! thread num:0"), 1u);
  EXPECT_EQ(count_prefix(lines, "######## Write test res:"), 0u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- set type flag:"), 0u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: ERROR: save state file " + kCountersFile +
                                    " failed. INFO:" + kDenied + " \n"),
            1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: ERROR: save state file " + kFlagFile +
                                    " failed. INFO:" + kDenied + " \n"),
            1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest] INFO --- do_reboot"), 0u);
  EXPECT_EQ(count_prefix(lines, "[syncTest] INFO --- no reboot, the state was not saved. Time:"),
            1u);
  EXPECT_TRUE(callback_texts(outcome.callbacks).empty()) << "no restart asked for";
  EXPECT_EQ(read_file(kCountersFile), "9,9");
  EXPECT_FALSE(path_exists(kFlagFile));
  EXPECT_EQ(outcome.sync_failures, 2u) << "one failure per state file";
}

}  // namespace

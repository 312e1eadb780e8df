// The check, deletion and listing of what the previous round left behind.
#include "sync_test/previous_round.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync_test/sync_driver.h"
#include "tests/unit/sync_test_support.h"

namespace {

// Records the calls that the library makes on paths under /sdcard and fails
// those that `fail` names.
class Calls {
 public:
  using Fail = std::function<int(const std::string& call, const std::string& path)>;
  // The returned number is the errno the call is to fail with, and 0 lets it through. The state is
  // created before the hook is set, so the first call can already be recorded.
  explicit Calls(Fail fail = nullptr) : state_(std::make_shared<State>()) {
    state_->fail = std::move(fail);
    // The hook captures this shared pointer and not the object, so the state stays valid if a call
    // arrives after the Calls object has gone out of scope.
    std::shared_ptr<State> state = state_;
    set_fault_hook([state](const char* call, const char* path) {
      std::string where = path;
      if (where.compare(0, 7, "/sdcard") != 0) return 0;
      // `fail` runs with this lock held, so it must not call count or total of the same object:
      // std::mutex is not recursive.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->seen.push_back(std::string(call) + " " + where);
      return state->fail ? state->fail(call, where) : 0;
    });
  }
  // Counts exact matches of call name, space and full path, failed calls included, since a call is
  // recorded before `fail` decides on it.
  size_t count(const std::string& call, const std::string& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    size_t n = 0;
    for (const std::string& seen : state_->seen) n += seen == call + " " + path ? 1 : 0;
    return n;
  }
  size_t total() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->seen.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> seen;
    Fail fail;
  };
  std::shared_ptr<State> state_;
};

// The check and the deletion work on files numbered from 0 to test_threads - 1, so a test with two
// files per folder relies on the 2 set here, and the others set their own number.
class SyncPreviousRound : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    test_threads = 2;
  }
  void make_round(const std::string& folder, unsigned files, const std::string& content = "x") {
    make_dirs(folder);
    for (unsigned n = 0; n < files; n++) write_file(sync_file(folder, static_cast<int>(n)), content);
  }
};

// Folder numbers run opposite to the last types used below: here 0 is A and other numbers are B,
// while last type 0 stands for B and 1 for A.
TEST_F(SyncPreviousRound, ExistenceTestByFolderNumber) {
  EXPECT_EQ(is_exist_files(0), 0);
  EXPECT_EQ(is_exist_files(1), 0);
  make_dirs(kDirA);
  EXPECT_EQ(is_exist_files(0), 1);
  EXPECT_EQ(is_exist_files(1), 0);
  EXPECT_EQ(is_exist_files(7), 0) << "any other number is B";
  make_dirs(kDirB);
  EXPECT_EQ(is_exist_files(1), 1);
  EXPECT_EQ(is_exist_files(-3), 1);
}

TEST_F(SyncPreviousRound, CheckPassesPresentFilesEvenEmpty) {
  // 10000 bytes take more than one read of 4096, so the check has to get through a file in several
  // pieces.
  make_round(kDirB, 1, std::string(10000, 'z'));
  write_file(sync_file(kDirB, 1), "");
  EXPECT_EQ(check_file_context(0), 0) << "last type 0 checks B";
  EXPECT_TRUE(sync_lines().empty());
  make_round(kDirA, 2);
  EXPECT_EQ(check_file_context(1), 0) << "last type 1 checks A";
  EXPECT_EQ(check_file_context(5), 0);
}

TEST_F(SyncPreviousRound, CheckLooksForTheStoredThreadCount) {
  make_round(kDirA, 2);
  // Files 0 and 1 exist, but three threads also require file 2, so the check fails on that one
  // alone.
  test_threads = 3;
  EXPECT_EQ(check_file_context(1), 1);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[syncTest]: ERROR: [check] open file " +
                                                   sync_file(kDirA, 2) +
                                                   " failed. INFO:No such file or directory \n"});
}

TEST_F(SyncPreviousRound, MissingFirstFileEndsTheCheckAtOnce) {
  make_round(kDirA, 2);
  remove(sync_file(kDirA, 0).c_str());
  // Recording starts after the set-up, so the counts below come from the check.
  Calls calls;
  EXPECT_EQ(check_file_context(1), 1);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[syncTest]: ERROR: [check] open file " +
                                                   sync_file(kDirA, 0) +
                                                   " failed. INFO:No such file or directory \n"});
  EXPECT_EQ(calls.count("open", sync_file(kDirA, 1)), 0u) << "file 1 is not looked at";
}

TEST_F(SyncPreviousRound, StreamOpenFailureIsSilentAndCheckGoesOn) {
  make_round(kDirA, 2);
  std::string first = sync_file(kDirA, 0);
  // The second open of file 0 is the one of its stream.
  auto opens = std::make_shared<int>(0);
  Calls calls([first, opens](const std::string& call, const std::string& path) {
    // The order of the conditions matters: the counter moves only for opens of file 0, so 2 is
    // that file's second open whatever else is opened.
    return call == "open" && path == first && ++*opens == 2 ? EMFILE : 0;
  });
  EXPECT_EQ(check_file_context(1), 1);
  EXPECT_TRUE(sync_lines().empty());
  // Two opens of file 1, the plain one and the one of its stream, show that it got the full check
  // after file 0 had failed.
  EXPECT_EQ(calls.count("open", sync_file(kDirA, 1)), 2u);
}

TEST_F(SyncPreviousRound, ReadErrorIsLoggedAndCheckGoesOn) {
  make_dirs(kDirA);
  write_file(sync_file(kDirA, 0), "zero");
  write_file(sync_file(kDirA, 1), "x");
  std::string first = sync_file(kDirA, 0);
  Calls calls([first](const std::string& call, const std::string& path) {
    return call == "fread" && path == first ? EIO : 0;
  });
  EXPECT_EQ(check_file_context(1), 1);
  std::vector<std::string> lines = sync_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, because the time that follows changes from run to run.
  EXPECT_EQ(lines[0].rfind("[syncTest]: ERROR: open " + sync_file(kDirA, 0) + ",  Time:", 0), 0u);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(calls.count("fread", sync_file(kDirA, 0)), 1u) << "a failed read ends the file";
  EXPECT_EQ(calls.count("open", sync_file(kDirA, 1)), 2u);
}

TEST_F(SyncPreviousRound, FolderInPlaceOfAFileIsItsOpenFailure) {
  make_round(kDirA, 2);
  remove(sync_file(kDirA, 0).c_str());
  // The file has to go first to free its name. The folder is then reported with the open-failure
  // line, not with the line of a failed read.
  make_dirs(sync_file(kDirA, 0));
  EXPECT_EQ(check_file_context(1), 1);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[syncTest]: ERROR: [check] open file " +
                                                   sync_file(kDirA, 0) +
                                                   " failed. INFO:Is a directory \n"});
}

TEST_F(SyncPreviousRound, ReadsNoFurtherThanTheSizeAtTheOpen) {
  test_threads = 1;
  make_round(kDirA, 1, std::string(10000, 'x'));
  std::string first = sync_file(kDirA, 0);
  // The first ten reads of the file make it grow: only its 10000 bytes are read.
  auto reads = std::make_shared<int>(0);
  Calls calls([first, reads](const std::string& call, const std::string& path) {
    // Each read adds 8192 bytes, more than the 4096 it takes, so a reader that went on to the end
    // of the file would need over twenty reads. The limit of ten lets even such a reader finish.
    if (call == "fread" && path == first && ++*reads <= 10) {
      FILE* more = fopen(first.c_str(), "a");
      if (more != nullptr) {
        fputs(std::string(8192, 'y').c_str(), more);
        fclose(more);
      }
    }
    return 0;
  });
  EXPECT_EQ(check_file_context(1), 0);
  EXPECT_EQ(calls.count("fread", first), 3u) << "4096 + 4096 + 1808 bytes";
}

TEST_F(SyncPreviousRound, NoThreadsChecksNothingAndDeletesOnlyTheFolder) {
  make_dirs(kDirA);
  test_threads = 0;
  {
    Calls calls;
    EXPECT_EQ(check_file_context(1), 0);
    EXPECT_EQ(calls.total(), 0u) << "the folder is not touched";
  }
  // With no threads there are no files to delete, but the folder is still removed, which works
  // here because it is empty.
  EXPECT_EQ(delete_old_files(1), 0);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[syncTest]: INFO: delete_old_files TYPE:1. \n"});
  EXPECT_FALSE(path_exists(kDirA));
}

TEST_F(SyncPreviousRound, DeletionRemovesFilesAndFolder) {
  make_round(kDirB, 2);
  make_round(kDirA, 2);
  EXPECT_EQ(delete_old_files(0), 0);
  EXPECT_EQ(sync_lines(), std::vector<std::string>{"[syncTest]: INFO: delete_old_files TYPE:0. \n"});
  EXPECT_FALSE(path_exists(kDirB));
  EXPECT_EQ(list_dir(kDirA).size(), 2u) << "last type 0 deletes only B";
}

// Deletion goes by the names of the test files, so a foreign file survives, the folder cannot be
// removed and the result is 1.
TEST_F(SyncPreviousRound, OtherFileKeepsTheFolder) {
  make_round(kDirA, 2);
  write_file(kDirA + "/other.txt", "o");
  EXPECT_EQ(delete_old_files(1), 1);
  EXPECT_EQ(sync_lines(),
            (std::vector<std::string>{"[syncTest]: INFO: delete_old_files TYPE:1. \n",
                                      "[syncTest]: ERROR: remove [" + kDirA +
                                          "] failed. INFO:Directory not empty \n"}));
  EXPECT_EQ(list_dir(kDirA), std::vector<std::string>{"other.txt"});
}

// Files 0 and 1 are missing too, yet only the folder gets an error line: a file that is already
// gone is no failure.
TEST_F(SyncPreviousRound, FolderAlreadyGone) {
  EXPECT_EQ(delete_old_files(1), 1);
  EXPECT_EQ(sync_lines(),
            (std::vector<std::string>{"[syncTest]: INFO: delete_old_files TYPE:1. \n",
                                      "[syncTest]: ERROR: remove [" + kDirA +
                                          "] failed. INFO:No such file or directory \n"}));
}

TEST_F(SyncPreviousRound, FileThatStaysIsReportedAndTheRestGoes) {
  make_round(kDirA, 2);
  std::string first = sync_file(kDirA, 0);
  Calls calls([first](const std::string& call, const std::string& path) {
    return call == "unlink" && path == first ? EBUSY : 0;
  });
  // Two errors are logged, the kept file and the folder it keeps from being empty, but the result
  // is 1 and not their number.
  EXPECT_EQ(delete_old_files(1), 1);
  EXPECT_EQ(sync_lines(),
            (std::vector<std::string>{
                "[syncTest]: INFO: delete_old_files TYPE:1. \n",
                "[syncTest]: ERROR: file [" + first +
                    "] remove failed. INFO:Device or resource busy \n",
                "[syncTest]: ERROR: remove [" + kDirA + "] failed. INFO:Directory not empty \n"}));
  EXPECT_FALSE(path_exists(sync_file(kDirA, 1)));
  EXPECT_EQ(calls.count("rmdir", kDirA), 1u) << "the folder is always tried last";
}

// Picks out the entries of a listing, which start with a space, and leaves out log lines, which
// start with a bracket.
std::vector<std::string> listed_lines() {
  std::vector<std::string> listed;
  for (const std::string& line : sync_lines()) {
    if (line.compare(0, 1, " ") == 0) listed.push_back(line);
  }
  return listed;
}

TEST_F(SyncPreviousRound, ListingShowsFilesOnly) {
  make_round(kDirA, 1);
  make_dirs(kDirB);
  // The exact comparison below also shows that neither A nor the empty folder B gets a line of its
  // own.
  readFileList(kSyncFilesDir.c_str());
  EXPECT_EQ(sync_lines(), std::vector<std::string>{" " + kDirA + "/sync_TestFile_0.txt\n"});
}

TEST_F(SyncPreviousRound, ListingShowsLinksUnfollowedAndSkipsOtherEntries) {
  make_dirs(kDirA + "/deep/deeper");
  write_file(kDirA + "/deep/deeper/f", "");
  // The link points to a folder that holds a file: if it were followed, that file would be listed
  // a second time under the link's path.
  ASSERT_EQ(symlink(kDirA.c_str(), (kSyncFilesDir + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((kSyncFilesDir + "/fifo").c_str(), 0600), 0);
  readFileList(kSyncFilesDir.c_str());
  std::vector<std::string> lines = sync_lines();
  // A folder's entries come in no fixed order, so the lines are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{" " + kDirA + "/deep/deeper/f\n",
                                             " " + kSyncFilesDir + "/link\n"}));
}

TEST_F(SyncPreviousRound, UnopenableFolderIsLoggedAndListingGoesOn) {
  make_round(kDirA, 1);
  make_round(kDirB, 1);
  Calls calls([](const std::string& call, const std::string& path) {
    return call == "opendir" && path == kDirA ? EACCES : 0;
  });
  readFileList(kSyncFilesDir.c_str());
  // Still here: the process goes on, and so does the listing.
  std::vector<std::string> lines = sync_lines();
  // A and B may be visited in either order, so the error line is counted wherever it stands.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[syncTest]: ERROR: Open dir " + kDirA + " error... INFO:Permission denied \n"),
            1);
  EXPECT_EQ(listed_lines(), std::vector<std::string>{" " + kDirB + "/sync_TestFile_0.txt\n"});
}

TEST_F(SyncPreviousRound, SubFolderPathBeyondTheBufferIsSkipped) {
  // Three levels of 250 characters fit (39 + 3 x 251 = 792 characters); the
  // fourth level takes the path past 999 characters.
  std::string folder = kSyncFilesDir;
  std::vector<std::string> levels;
  for (int level = 0; level < 4; level++) {
    folder += "/" + std::string(250, static_cast<char>('a' + level));
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    levels.push_back(folder);
  }
  write_file(levels[2] + "/fits", "");
  // This entry lies in the fourth level, whose path has 792 + 251 = 1043 characters, so it must
  // not show up in the listing.
  ASSERT_EQ(symlink("x", (levels[3] + "/beyond").c_str()), 0);
  readFileList(kSyncFilesDir.c_str());
  std::vector<std::string> lines = sync_lines();
  // A space sorts before a bracket, which puts the listed file ahead of the error line. That line
  // names only the last part of the skipped path.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " " + levels[2] + "/fits\n",
                       "[syncTest]: ERROR: folder " + std::string(250, 'd') +
                           " not listed, its path is longer than 999 characters \n"}));
}

}  // namespace

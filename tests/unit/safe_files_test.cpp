// Opening the tests' files and handling their folders on storage that others
// can write: what each kind of entry at a test file's path gives, that a
// refused file is never truncated, that the descriptor blocks again once
// accepted, and what the folder helpers do with links and other entries.
#include "base/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "base/log.h"
#include "base/safe_folders.h"
#include "tests/unit/sync_test_support.h"

namespace {

const std::string kFolder = "/sdcard/Kalvoro/folder";
const std::string kFile = kFolder + "/file.txt";
const std::string kOther = "/sdcard/Kalvoro/other.txt";

struct OpenCase {
  const char* name;
  std::function<void()> plant;  // what stands at kFile (kFolder exists)
  int flags;
  int error;  // 0: opened
  // What open_test_file must report through its last argument: true when the entry itself is
  // turned down (link, FIFO, device, second hard link), false for success and for plain failures
  // such as ENOENT or EISDIR.
  bool refused;
};
SYNC_CASE_PRINTS_NAME(OpenCase)

const OpenCase kOpenCases[] = {
    {"RegularFile", [] { write_file(kFile, "bytes"); }, O_RDONLY, 0, false},
    {"MissingCreated", [] {}, O_WRONLY | O_CREAT, 0, false},
    {"Missing", [] {}, O_RDONLY, ENOENT, false},
    {"LinkToFile", [] { symlink(kOther.c_str(), kFile.c_str()); }, O_WRONLY | O_CREAT, ELOOP, true},
    {"DanglingLink", [] { symlink("/sdcard/nowhere", kFile.c_str()); }, O_WRONLY | O_CREAT, ELOOP, true},
    // A folder is an ordinary open failure: nothing can be written through it.
    {"Folder", [] { mkdir(kFile.c_str(), 0777); }, O_RDONLY, EISDIR, false},
    {"FolderForWriting", [] { mkdir(kFile.c_str(), 0777); }, O_WRONLY | O_APPEND | O_CREAT, EISDIR,
     false},
    {"Fifo", [] { mkfifo(kFile.c_str(), 0666); }, O_RDONLY, ENXIO, true},
    {"Device", [] { mknod(kFile.c_str(), S_IFCHR | 0666, makedev(1, 5)); }, O_RDONLY, ENXIO, true},
    {"SecondName", [] { link(kOther.c_str(), kFile.c_str()); }, O_WRONLY | O_TRUNC, EMLINK, true},
    {"LinkAbove",
     [] {
       // The real folder moves away and a link takes its name, so file.txt is a regular file that
       // an open following the link above it would reach.
       rename(kFolder.c_str(), "/sdcard/Kalvoro/moved");
       symlink("/sdcard/Kalvoro/moved", kFolder.c_str());
       write_file("/sdcard/Kalvoro/moved/file.txt", "behind a link");
     },
     O_RDONLY, ELOOP, true},
};

class TestFileOpen : public SdcardTest, public ::testing::WithParamInterface<OpenCase> {};

// kOther stands beside the folder as the file that a followed link or a second name would reach. A
// blocking read-only open of the planted FIFO would wait for a writer and hang the test, so the
// open under test must not block.
TEST_P(TestFileOpen, OnlyARegularFileWithOneNameOpens) {
  const OpenCase& c = GetParam();
  make_dirs(kFolder);
  write_file(kOther, "another application's bytes");
  c.plant();
  // Starts as the opposite of what is expected, so a call that does not write it fails the check.
  bool refused = !c.refused;
  errno = 0;
  int fd = open_test_file(kFile.c_str(), c.flags, 0666, &refused);
  int error = errno;
  EXPECT_EQ(refused, c.refused);
  if (c.error == 0) {
    ASSERT_GE(fd, 0) << strerror(error);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once accepted";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  } else {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, c.error) << strerror(error);
  }
  // Matters most for SecondName: kFile and kOther are then one inode, so an O_TRUNC applied before
  // the link count is checked would empty kOther as well.
  EXPECT_EQ(read_file(kOther), "another application's bytes") << "a refused file is not truncated";
}

INSTANTIATE_TEST_SUITE_P(Cases, TestFileOpen, ::testing::ValuesIn(kOpenCases), CaseName());

// Counterpart of the refused cases: once the file is accepted, O_TRUNC must still take effect. The
// null pointer shows that a caller may leave out the refused flag.
TEST_F(SdcardTest, TruncationComesAfterTheFileIsAccepted) {
  make_dirs(kFolder);
  write_file(kFile, "old content");
  int fd = open_test_file(kFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(read_file(kFile), "");
}

TEST_F(SdcardTest, StreamOfAnAcceptedFileAppends) {
  make_dirs(kFolder);
  write_file(kFile, "first\n");
  // Starts true so that the check below proves that the call clears it on success.
  bool refused = true;
  FILE* stream = open_test_stream(kFile.c_str(), O_WRONLY | O_APPEND | O_CREAT, "a", &refused);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(refused);
  fputs("second\n", stream);
  fclose(stream);
  EXPECT_EQ(read_file(kFile), "first\nsecond\n");
}

// The folder helpers under the sync test's lines.
struct FolderCase {
  const char* name;
  std::function<void()> plant;  // what stands at kFolder
  bool remove;                  // remove_test_folder, else make_test_folder
  // The returned count does not say whether the goal was reached: MakeInPlaceOfLink gives 1
  // although the folder then exists, and MakeInPlaceOfFile gives 0 although none does.
  int failures;
  const char* line;  // after the path; "" for none
  bool folder_after;  // a real folder stands at kFolder afterwards
};
SYNC_CASE_PRINTS_NAME(FolderCase)

const FolderCase kFolderCases[] = {
    {"MakeMissing", [] {}, false, 0, "", true},
    {"MakeExisting", [] { make_dirs(kFolder); }, false, 0, "", true},
    {"MakeInPlaceOfLink", [] { symlink(kOther.c_str(), kFolder.c_str()); }, false, 1,
     " is a link: removed as a link, not followed \n", true},
    {"MakeInPlaceOfFile", [] { write_file(kFolder, "file"); }, false, 0, "", false},
    {"RemoveFolder",
     [] {
       make_dirs(kFolder + "/deep");
       symlink("/sdcard/Kalvoro/outside", (kFolder + "/deep/link").c_str());
     },
     true, 0, "", false},
    // Everything below goes on descriptors: links as links, whatever they
    // point to, FIFOs without being opened, folders at any depth up to 128.
    {"RemoveTree",
     [] {
       // Builds folder/0/1/.../99, then climbs from the deepest level and puts a file next to each
       // one, from .../98/99.txt up to folder/0.txt. Removal thus meets 100 levels that hold a
       // file beside a folder.
       std::string deep = kFolder;
       for (int level = 0; level < 100; level++) deep += "/" + std::to_string(level);
       make_dirs(deep);
       for (std::string level = deep; level != kFolder; level = level.substr(0, level.rfind('/'))) {
         write_file(level + ".txt", "file");
       }
       symlink("/sdcard/Kalvoro/outside", (deep + "/folder_link").c_str());
       symlink("/sdcard/Kalvoro/outside/kept.txt", (kFolder + "/file_link").c_str());
       mkfifo((kFolder + "/0/fifo").c_str(), 0666);
       // A hard link shares its inode with kOther, so removal may drop this name but must not
       // change the bytes, which the test reads back through kOther.
       link(kOther.c_str(), (kFolder + "/second_name").c_str());
     },
     true, 0, "", false},
    {"RemoveMissing", [] {}, true, 0, "", false},
    {"RemoveLink", [] { symlink("/sdcard/Kalvoro/outside", kFolder.c_str()); }, true, 1,
     " is a link: removed as a link, not followed \n", false},
    {"RemoveFile", [] { write_file(kFolder, "file"); }, true, 1, " is not a folder: left alone \n",
     false},
    {"RemoveFifo", [] { mkfifo(kFolder.c_str(), 0666); }, true, 1, " is not a folder: left alone \n",
     false},
};

class TestFolders : public SdcardTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(TestFolders, LinksAreRemovedAsLinksAndOnlyFoldersAsFolders) {
  const FolderCase& c = GetParam();
  make_dirs("/sdcard/Kalvoro/outside");
  write_file("/sdcard/Kalvoro/outside/kept.txt", "kept");
  write_file(kOther, "other");
  c.plant();
  // The path goes in with a trailing slash, while the expected log line names it without one. A
  // slash left on can make the system follow a link at the folder's name, so the helpers have to
  // deal with it.
  int failures = c.remove ? remove_test_folder((kFolder + "/").c_str(), kSyncFolderLog)
                          : make_test_folder((kFolder + "/").c_str(), 0777, kSyncFolderLog);
  EXPECT_EQ(failures, c.failures);
  std::vector<std::string> expected;
  if (c.line[0] != '\0') expected.push_back("[syncTest]: ERROR: " + kFolder + c.line);
  EXPECT_EQ(sync_lines(), expected);
  EXPECT_EQ(is_real_folder(kFolder.c_str()), c.folder_after);
  EXPECT_EQ(read_file("/sdcard/Kalvoro/outside/kept.txt"), "kept") << "nothing followed";
  EXPECT_EQ(read_file(kOther), "other");
}

INSTANTIATE_TEST_SUITE_P(Cases, TestFolders, ::testing::ValuesIn(kFolderCases), CaseName());

// The link is a parent of the path rather than the path itself. Both calls log the same line,
// which names the link, hence the count of 2, and each returns one failure.
TEST_F(SdcardTest, LinkAboveIsNeitherFollowedNorRemoved) {
  make_dirs("/sdcard/Kalvoro/outside/folder");
  symlink("/sdcard/Kalvoro/outside", "/sdcard/Kalvoro/above");
  EXPECT_EQ(remove_test_folder("/sdcard/Kalvoro/above/folder", kApiFolderLog), 1);
  EXPECT_EQ(make_test_folder("/sdcard/Kalvoro/above/new", 0777, kApiFolderLog), 1);
  EXPECT_EQ(count_messages(FILESYS_API_TAG,
                           "### ERROR: /sdcard/Kalvoro/above is a link: not followed, nothing made "
                           "or removed below it.\n"),
            2u);
  EXPECT_TRUE(is_real_folder("/sdcard/Kalvoro/outside/folder"));
  EXPECT_FALSE(path_exists("/sdcard/Kalvoro/outside/new"));
  // False although the folder exists behind the link: is_real_folder does not accept a path that
  // goes through one.
  EXPECT_FALSE(is_real_folder("/sdcard/Kalvoro/above/folder"));
}

}  // namespace

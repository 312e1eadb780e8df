// Resolution beneath a folder: what each kind of entry in a path gives, with
// openat2 and one component at a time alike, and that nothing outside the
// folder is opened or made through a link.
#include "base/path_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

#include "tests/unit/sync_test_support.h"

namespace {

const std::string kBase = "/sdcard/Kalvoro/base";
const std::string kOutside = "/sdcard/Kalvoro/outside";

struct BeneathCase {
  const char* name;
  std::string path;  // below kBase
  int flags;
  int error;  // 0: opened
};
SYNC_CASE_PRINTS_NAME(BeneathCase)

using Open = int (*)(int, const char*, int, mode_t);

// The error tells which rule stopped the path: ELOOP for a link at any component, EXDEV for a path
// that is absolute or holds .., even when, like a/../a/b/file, it would end inside the folder.
// Exclusive creation on a link gives EEXIST instead, since the name is taken and O_EXCL does not
// follow it. The 300 letters in NameTooLong exceed the 255 bytes that a file name may have.
const BeneathCase kBeneathCases[] = {
    {"FileBelow", "a/b/file", O_RDONLY, 0},
    {"RepeatedSlashes", "a//b///file", O_RDONLY, 0},
    {"FolderItself", "", O_PATH | O_DIRECTORY, 0},
    {"Dot", ".", O_RDONLY | O_DIRECTORY, 0},
    {"FolderWithTrailingSlash", "a/b/", O_RDONLY | O_DIRECTORY, 0},
    {"CreatedBelow", "a/new", O_WRONLY | O_CREAT | O_EXCL, 0},
    {"FifoWithoutBlocking", "a/fifo", O_RDONLY | O_NONBLOCK, 0},
    {"LinkLast", "a/link", O_RDONLY, ELOOP},
    {"LinkLastOnlyAsPath", "a/link", O_PATH, ELOOP},
    {"LinkToFolderAsFolder", "a/folder_link", O_PATH | O_DIRECTORY, ELOOP},
    {"LinkToFolderForListing", "a/folder_link", O_RDONLY | O_DIRECTORY, ELOOP},
    {"LinkAbove", "folder_link/file", O_RDONLY, ELOOP},
    {"LinkAboveCreating", "folder_link/new", O_WRONLY | O_CREAT, ELOOP},
    {"DanglingLinkCreating", "a/dangling", O_WRONLY | O_CREAT, ELOOP},
    {"LinkCreatingExclusively", "a/link", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    {"FileAbove", "a/b/file/more", O_RDONLY, ENOTDIR},
    {"FileWithTrailingSlash", "a/b/file/", O_RDONLY, ENOTDIR},
    {"Missing", "a/missing", O_RDONLY, ENOENT},
    {"MissingAbove", "missing/file", O_RDONLY, ENOENT},
    {"DotDot", "a/../a/b/file", O_RDONLY, EXDEV},
    {"Absolute", "/sdcard/Kalvoro/base/a/b/file", O_RDONLY, EXDEV},
    {"NameTooLong", "a/" + std::string(300, 'n'), O_RDONLY, ENAMETOOLONG},
};

// The bool picks the opener, so each of the 22 cases runs twice, 44 tests in all, and both openers
// must give the same errno.
class PathBeneath : public SdcardTest,
                    public ::testing::WithParamInterface<std::tuple<BeneathCase, bool>> {};

TEST_P(PathBeneath, NeverLeavesTheFolder) {
  const BeneathCase& c = std::get<0>(GetParam());
  Open open_it = std::get<1>(GetParam()) ? open_beneath_by_components : open_beneath;
  make_dirs(kBase + "/a/b");
  make_dirs(kOutside);
  write_file(kBase + "/a/b/file", "below");
  write_file(kOutside + "/file", "outside");
  ASSERT_EQ(mkfifo((kBase + "/a/fifo").c_str(), 0600), 0);
  // The links to outside/file and to the outside folder have targets that exist, so an opener that
  // followed one would succeed rather than fail by chance.
  ASSERT_EQ(symlink((kOutside + "/file").c_str(), (kBase + "/a/link").c_str()), 0);
  ASSERT_EQ(symlink(kOutside.c_str(), (kBase + "/a/folder_link").c_str()), 0);
  ASSERT_EQ(symlink(kOutside.c_str(), (kBase + "/folder_link").c_str()), 0);
  // The target does not exist: following this link with O_CREAT would make outside/made, which the
  // listing at the end would show.
  ASSERT_EQ(symlink((kOutside + "/made").c_str(), (kBase + "/a/dangling").c_str()), 0);
  int base = open(kBase.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);

  errno = 0;
  int fd = open_it(base, c.path.c_str(), c.flags, 0600);
  // Saved at once, because the checks and close calls below may change errno.
  int error = errno;
  if (c.error == 0) {
    EXPECT_GE(fd, 0) << strerror(error);
    if (fd >= 0) {
      // No case passes O_CLOEXEC, so the opener has to add it by itself.
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
  } else {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, c.error) << strerror(error);
  }
  if (fd >= 0) close(fd);
  close(base);
  EXPECT_EQ(list_dir(kOutside), std::vector<std::string>{"file"}) << "nothing made outside";
  EXPECT_EQ(read_file(kOutside + "/file"), "outside");
}

INSTANTIATE_TEST_SUITE_P(Cases, PathBeneath,
                         ::testing::Combine(::testing::ValuesIn(kBeneathCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<BeneathCase, bool>>& param_info) {
                           // The suffix keeps the two runs of a case apart, as googletest needs
                           // unique names: FileBelow_Openat2 and FileBelow_ByComponents.
                           return std::string(std::get<0>(param_info.param).name) +
                                  (std::get<1>(param_info.param) ? "_ByComponents" : "_Openat2");
                         });

}  // namespace

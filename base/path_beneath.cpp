#include "base/path_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Set once openat2 answered ENOSYS: the kernel lacks it, for good.
std::atomic<bool> openat2_missing{false};

// A component of a path, NUL-terminated; a name longer than a file system
// allows fails as the kernel's lookup would.
struct Component {
  char text[256] = {0};
};

// EXDEV for an absolute path or a ".." component, which could leave the
// folder; 0 otherwise.
int escape_of(const char* relative) {
  if (relative[0] == '/') return EXDEV;
  for (const char* at = relative; *at != '\0';) {
    const char* end = strchrnul(at, '/');
    if (end - at == 2 && at[0] == '.' && at[1] == '.') return EXDEV;
    at = *end == '/' ? end + 1 : end;
  }
  return 0;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

int close_and_fail(int fd, int error) {
  close(fd);
  return fail_with(error);
}

// ELOOP when `name` in `folder_fd` is a link, else `error`: a final open with
// O_DIRECTORY | O_NOFOLLOW reports a link as ENOTDIR.
int link_or(int folder_fd, const char* name, int error) {
  struct stat status;
  if (error == ENOTDIR && fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return ELOOP;
  }
  return error;
}

// Opens the folder `name` in `folder_fd` without following a link: O_PATH
// with O_NOFOLLOW opens a link itself, which is then refused.
int open_folder_component(int folder_fd, const char* name) {
  int fd = openat(folder_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0) return close_and_fail(fd, errno);
  if (S_ISLNK(status.st_mode)) return close_and_fail(fd, ELOOP);
  if (!S_ISDIR(status.st_mode)) return close_and_fail(fd, ENOTDIR);
  return fd;
}

// Opens the last component `name` in `folder_fd`, never following a link.
int open_last_component(int folder_fd, const char* name, int flags, mode_t mode) {
  int fd = openat(folder_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_with(link_or(folder_fd, name, errno));
  if ((flags & O_PATH) == 0) return fd;
  // O_PATH with O_NOFOLLOW opens a link itself.
  struct stat status;
  if (fstat(fd, &status) != 0) return close_and_fail(fd, errno);
  if (S_ISLNK(status.st_mode)) return close_and_fail(fd, ELOOP);
  return fd;
}

}  // namespace

int open_beneath_by_components(int folder_fd, const char* relative, int flags, mode_t mode) {
  int escape = escape_of(relative);
  if (escape != 0) return fail_with(escape);
  // Each component is opened relative to the folder opened before it.
  int current = -1;
  const char* at = relative;
  bool trailing_slash = false;
  for (;;) {
    while (*at == '/') at++;
    const char* end = strchrnul(at, '/');
    const char* next = end;
    while (*next == '/') next++;
    bool last = *next == '\0';
    trailing_slash = last && *end == '/';
    size_t length = static_cast<size_t>(end - at);
    Component name;
    if (length >= sizeof(name.text)) {
      if (current >= 0) close(current);
      return fail_with(ENAMETOOLONG);
    }
    memcpy(name.text, at, length);
    if (length == 0) memcpy(name.text, ".", 2);  // the folder itself
    int base = current >= 0 ? current : folder_fd;
    int opened;
    if (last) {
      int last_flags = trailing_slash ? flags | O_DIRECTORY : flags;
      opened = open_last_component(base, name.text, last_flags, mode);
    } else {
      opened = open_folder_component(base, name.text);
    }
    int error = errno;
    if (current >= 0) close(current);
    if (opened < 0) return fail_with(error);
    if (last) return opened;
    current = opened;
    at = next;
  }
}

// An application process on a device runs under the platform's system call
// filter, which ends the process (SIGSYS) for a call outside its list
// instead of answering ENOSYS; openat2 is newer than some of those lists. On
// a device the walk one component at a time is taken from the start: it
// keeps the same promise with calls that every filter lets through.
#if defined(__ANDROID__)
constexpr bool kTryOpenat2 = false;
#else
constexpr bool kTryOpenat2 = true;
#endif

int open_beneath(int folder_fd, const char* relative, int flags, mode_t mode) {
  int escape = escape_of(relative);
  if (escape != 0) return fail_with(escape);
  if (kTryOpenat2 && !openat2_missing.load()) {
    struct open_how how;
    memset(&how, 0, sizeof(how));
    // RESOLVE_NO_SYMLINKS refuses a link in any component with ELOOP; with
    // O_NOFOLLOW a final link to a folder would be ENOTDIR instead.
    how.flags = static_cast<uint64_t>(flags & ~O_NOFOLLOW) | O_CLOEXEC;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, folder_fd, relative[0] != '\0' ? relative : ".", &how,
                      sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS) return -1;
    openat2_missing.store(true);
  }
  return open_beneath_by_components(folder_fd, relative, flags, mode);
}

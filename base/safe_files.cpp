#include "base/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kStorageRoot[] = "/sdcard";
constexpr size_t kPathSize = 256;

// The errno that names what stands where a regular file belongs, or 0 when
// the status is that of a regular file with one link.
int refusal_of(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return ELOOP;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return ENXIO;
  if (status.st_nlink > 1) return EMLINK;
  return 0;
}

// Errors of open() itself that mean a link or a special file in the path.
bool is_refusal_error(int error) { return error == ELOOP || error == EISDIR || error == ENXIO; }

int refuse(int fd, int error, bool* refused) {
  if (fd >= 0) close(fd);
  *refused = true;
  errno = error;
  return -1;
}

}  // namespace

bool find_link_above(const char* path, char* link, size_t size) {
  size_t root = strlen(kStorageRoot);
  size_t from = strncmp(path, kStorageRoot, root) == 0 && path[root] == '/' ? root + 1 : 1;
  if (strlen(path) < from) return false;
  for (const char* slash = strchr(path + from, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
    snprintf(link, size, "%.*s", static_cast<int>(slash - path), path);
    struct stat status;
    if (lstat(link, &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) return true;
  }
  return false;
}

int open_test_file(const char* path, int flags, mode_t mode, bool* refused) {
  bool unused = false;
  if (refused == nullptr) refused = &unused;
  *refused = false;
  char link[kPathSize];
  if (find_link_above(path, link, sizeof(link))) return refuse(-1, ELOOP, refused);
  // A special file is turned away before it is opened at all: opening some
  // devices already does something.
  struct stat found;
  if (lstat(path, &found) == 0 && refusal_of(found) != 0) return refuse(-1, refusal_of(found), refused);

  int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    *refused = is_refusal_error(errno);
    return -1;
  }
  // What was opened is checked again: the entry may have changed since the lstat.
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (refusal_of(opened) != 0) return refuse(fd, refusal_of(opened), refused);
  int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0 ||
      ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

FILE* open_test_stream(const char* path, int flags, const char* stream_mode, bool* refused) {
  int fd = open_test_file(path, flags, 0666, refused);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, stream_mode);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

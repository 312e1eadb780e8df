#include "base/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/storage_root.h"

namespace {

// The errno that names what stands where a regular file belongs, or 0 when
// the status is that of a regular file with one link. A folder is EISDIR,
// the error open() itself gives for it.
int refusal_of(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return ELOOP;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return ENXIO;
  if (status.st_nlink > 1) return EMLINK;
  return 0;
}

// A folder is an ordinary open failure: nothing can be written through it.
// Everything else that refusal_of names is refused.
bool is_refusal_error(int error) { return error == ELOOP || error == ENXIO || error == EMLINK; }

int fail(int fd, int error, bool* refused) {
  if (fd >= 0) close(fd);
  *refused = is_refusal_error(error);
  errno = error;
  return -1;
}

}  // namespace

int open_test_file(const char* path, int flags, mode_t mode, bool* refused) {
  bool unused = false;
  if (refused == nullptr) refused = &unused;
  *refused = false;
  char name[kStorageNameSize];
  int folder = open_storage_parent(path, name, sizeof(name));
  if (folder < 0) return fail(-1, errno, refused);
  // A special file is turned away before it is opened at all: opening some
  // devices already does something.
  struct stat found;
  if (fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && refusal_of(found) != 0) {
    close(folder);
    return fail(-1, refusal_of(found), refused);
  }
  int fd = openat(folder, name, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  mode);
  int open_error = errno;
  close(folder);
  if (fd < 0) return fail(-1, open_error, refused);
  // What was opened is checked again: the entry may have changed since the fstatat.
  struct stat opened;
  if (fstat(fd, &opened) != 0) return fail(fd, errno, refused);
  if (refusal_of(opened) != 0) return fail(fd, refusal_of(opened), refused);
  int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0 ||
      ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)) {
    return fail(fd, errno, refused);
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

#include "base/storage_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/path_beneath.h"
#include "base/run_state.h"

namespace {

constexpr size_t kPathSize = 512;

int open_storage() { return open(STORAGE_ROOT, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The storage descriptor for one operation: the calling thread's run's, or,
// outside a run (a test's parts called on their own), one opened for the
// operation and closed with it.
class StorageRoot {
 public:
  StorageRoot() : fd_(current_run_view().storage), owned_(fd_ < 0) {
    if (owned_) fd_ = open_storage();
  }
  ~StorageRoot() {
    if (owned_ && fd_ >= 0) {
      int error = errno;
      close(fd_);
      errno = error;
    }
  }
  StorageRoot(const StorageRoot&) = delete;
  StorageRoot& operator=(const StorageRoot&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// The part of `path` below /sdcard ("" for /sdcard itself), or null when
// `path` is not below it.
const char* below_storage(const char* path) {
  size_t root = strlen(STORAGE_ROOT);
  if (strncmp(path, STORAGE_ROOT, root) != 0) return nullptr;
  if (path[root] == '\0') return path + root;
  if (path[root] != '/') return nullptr;
  return path + root + 1;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

}  // namespace

StorageHold::StorageHold() : fd_(open_storage()) {}

StorageHold::~StorageHold() {
  if (fd_ >= 0) close(fd_);
}

int open_in_storage(const char* path, int flags, mode_t mode) {
  const char* relative = below_storage(path);
  if (relative == nullptr) return fail_with(EXDEV);
  StorageRoot root;
  if (root.fd() < 0) return -1;
  return open_beneath(root.fd(), relative, flags, mode);
}

int open_storage_parent(const char* path, char* name, size_t size) {
  const char* relative = below_storage(path);
  if (relative == nullptr) return fail_with(EXDEV);
  char folder[kPathSize];
  int length = snprintf(folder, sizeof(folder), "%s", relative);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(folder)) return fail_with(ENAMETOOLONG);
  while (length > 0 && folder[length - 1] == '/') folder[--length] = '\0';
  // /sdcard itself has no folder of the tests' above it.
  if (length == 0) return fail_with(EINVAL);
  char* slash = strrchr(folder, '/');
  const char* last = slash != nullptr ? slash + 1 : folder;
  if (static_cast<size_t>(snprintf(name, size, "%s", last)) >= size) return fail_with(ENAMETOOLONG);
  if (slash != nullptr) {
    *slash = '\0';
  } else {
    folder[0] = '\0';
  }
  StorageRoot root;
  if (root.fd() < 0) return -1;
  return open_beneath(root.fd(), folder, O_PATH | O_DIRECTORY, 0);
}

bool find_link_in_storage(const char* path, char* link, size_t size) {
  const char* relative = below_storage(path);
  if (relative == nullptr) return false;
  StorageRoot root;
  if (root.fd() < 0) return false;
  // Each folder is looked at in the one opened before it.
  int current = dup(root.fd());
  bool found = false;
  for (const char* at = relative; current >= 0;) {
    while (*at == '/') at++;
    const char* end = strchrnul(at, '/');
    const char* next = end;
    while (*next == '/') next++;
    if (*next == '\0') break;  // the last component is not looked at
    char component[kStorageNameSize];
    if (static_cast<size_t>(end - at) >= sizeof(component)) break;
    memcpy(component, at, static_cast<size_t>(end - at));
    component[end - at] = '\0';
    struct stat status;
    if (fstatat(current, component, &status, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(status.st_mode)) {
      snprintf(link, size, "%.*s", static_cast<int>(end - path), path);
      found = true;
      break;
    }
    int opened = openat(current, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(current);
    current = opened;
    at = next;
  }
  if (current >= 0) close(current);
  return found;
}

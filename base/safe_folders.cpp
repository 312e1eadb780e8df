#include "base/safe_folders.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/folder_tree_removal.h"
#include "base/log.h"
#include "base/storage_root.h"

const FolderLog kApiFolderLog = {FILESYS_API_TAG, "### ERROR: ", ".\n"};
const FolderLog kSyncFolderLog = {FILESYS_SYNC_TAG, "[syncTest]: ERROR: ", " \n"};

namespace {

constexpr size_t kFolderPathSize = 256;

#define LOG_FOLDER(log, format, ...) \
  __android_log_print(ANDROID_LOG_INFO, (log).tag, "%s" format "%s", (log).error_head, __VA_ARGS__, (log).line_end)

// `path` without its trailing slashes, as the lines name it.
struct FolderPath {
  char text[kFolderPathSize] = {0};
  explicit FolderPath(const char* path) {
    snprintf(text, sizeof(text), "%s", path);
    size_t length = strlen(text);
    while (length > 1 && text[length - 1] == '/') text[--length] = '\0';
  }
};

// The folder above a storage path, opened beneath /sdcard, with the path's
// last component; closed when it goes out of scope. fd() is -1 (errno set)
// when it cannot be reached.
class FolderAbove {
 public:
  explicit FolderAbove(const char* path) : fd_(open_storage_parent(path, name_, sizeof(name_))) {}
  ~FolderAbove() {
    if (fd_ >= 0) close(fd_);
  }
  FolderAbove(const FolderAbove&) = delete;
  FolderAbove& operator=(const FolderAbove&) = delete;
  int fd() const { return fd_; }
  const char* name() const { return name_; }

 private:
  char name_[kStorageNameSize] = {0};
  int fd_;
};

// Logs the link above `path` that kept it from being reached (the line
// names the link).
void log_link_above(const char* path, const FolderLog& log) {
  char link[kFolderPathSize];
  if (!find_link_in_storage(path, link, sizeof(link))) {
    // Swapped back since: the line names the folder above the path.
    snprintf(link, sizeof(link), "%s", path);
    char* slash = strrchr(link, '/');
    if (slash != nullptr && slash != link) *slash = '\0';
  }
  LOG_FOLDER(log, "%s is a link: not followed, nothing made or removed below it", link);
}

// Removes the link `name` in the folder above (the entry at `path`), never
// what it points to, and logs it. A link that another thread of the test
// removed first is no second line.
int remove_link(const FolderAbove& above, const char* path, const FolderLog& log) {
  if (unlinkat(above.fd(), above.name(), 0) == 0) {
    LOG_FOLDER(log, "%s is a link: removed as a link, not followed", path);
    return 1;
  }
  if (errno == ENOENT) return 0;
  const char* error_text = strerror(errno);
  LOG_FOLDER(log, "%s is a link and cannot be removed, INFO:%s", path, error_text);
  return 1;
}

bool is_link(const FolderAbove& above) {
  struct stat status;
  return fstatat(above.fd(), above.name(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

}  // namespace

bool is_real_folder(const char* path) {
  int fd = open_in_storage(path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return false;
  struct stat status;
  bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  close(fd);
  return folder;
}

bool storage_entry_exists(const char* path) {
  FolderAbove above(path);
  if (above.fd() < 0) return errno == ELOOP;
  struct stat status;
  return fstatat(above.fd(), above.name(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int fsync_folder(const char* path) {
  int fd = open_in_storage(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

int make_test_folder(const char* path, mode_t mode, const FolderLog& log) {
  FolderPath folder(path);
  FolderAbove above(folder.text);
  if (above.fd() < 0) {
    if (errno != ELOOP) return 0;  // nothing to make it in: the folder check tells
    log_link_above(folder.text, log);
    return 1;
  }
  int failures = is_link(above) ? remove_link(above, folder.text, log) : 0;
  mkdirat(above.fd(), above.name(), mode);
  return failures;
}

int remove_test_folder(const char* path, const FolderLog& log) {
  FolderPath folder(path);
  FolderAbove above(folder.text);
  if (above.fd() < 0) {
    if (errno != ELOOP) return 0;  // nothing there to remove
    log_link_above(folder.text, log);
    return 1;
  }
  switch (remove_folder_tree(above.fd(), above.name())) {
    case ELOOP:
      return remove_link(above, folder.text, log);
    case ENOTDIR:
      LOG_FOLDER(log, "%s is not a folder: left alone", folder.text);
      return 1;
    default:
      return 0;
  }
}

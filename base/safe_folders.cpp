#include "base/safe_folders.h"

#include <android/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/shell_command.h"
#include "base/safe_files.h"

const FolderLog kApiFolderLog = {FILESYS_API_TAG, "### ERROR: ", ".\n"};
const FolderLog kSyncFolderLog = {FILESYS_SYNC_TAG, "[syncTest]: ERROR: ", " \n"};

namespace {

constexpr size_t kFolderPathSize = 256;

#define LOG_FOLDER(log, format, ...) \
  __android_log_print(ANDROID_LOG_INFO, (log).tag, "%s" format "%s", (log).error_head, __VA_ARGS__, (log).line_end)

// `path` without its trailing slashes (lstat of "link/" would follow the link).
struct FolderPath {
  char text[kFolderPathSize] = {0};
  explicit FolderPath(const char* path) {
    snprintf(text, sizeof(text), "%s", path);
    size_t length = strlen(text);
    while (length > 1 && text[length - 1] == '/') text[--length] = '\0';
  }
};

// Logs a link above `path` (the line names the link); returns true when there is one.
bool refuse_link_above(const char* path, const FolderLog& log) {
  char link[kFolderPathSize];
  if (!find_link_above(path, link, sizeof(link))) return false;
  LOG_FOLDER(log, "%s is a link: not followed, nothing made or removed below it", link);
  return true;
}

// Removes the link at `path`, never what it points to, and logs it. A link
// that another thread of the test removed first is no second line.
int remove_link(const char* path, const FolderLog& log) {
  if (unlink(path) == 0) {
    LOG_FOLDER(log, "%s is a link: removed as a link, not followed", path);
    return 1;
  }
  if (errno == ENOENT) return 0;
  const char* error_text = strerror(errno);
  LOG_FOLDER(log, "%s is a link and cannot be removed, INFO:%s", path, error_text);
  return 1;
}

}  // namespace

bool is_real_folder(const char* path) {
  FolderPath folder(path);
  char link[kFolderPathSize];
  if (find_link_above(folder.text, link, sizeof(link))) return false;
  struct stat status;
  return lstat(folder.text, &status) == 0 && S_ISDIR(status.st_mode);
}

int make_test_folder(const char* path, mode_t mode, const FolderLog& log) {
  FolderPath folder(path);
  if (refuse_link_above(folder.text, log)) return 1;
  int failures = 0;
  struct stat status;
  if (lstat(folder.text, &status) == 0 && S_ISLNK(status.st_mode)) {
    failures = remove_link(folder.text, log);
  }
  mkdir(path, mode);
  return failures;
}

int remove_test_folder(const char* path, char* command, size_t size, const FolderLog& log) {
  FolderPath folder(path);
  if (refuse_link_above(folder.text, log)) return 1;
  // Nothing there is removed as a folder would be: the command runs at every
  // removal, and a link put there meanwhile is removed as a link by it.
  struct stat status;
  bool found = lstat(folder.text, &status) == 0;
  if (found && S_ISLNK(status.st_mode)) return remove_link(folder.text, log);
  if (found && !S_ISDIR(status.st_mode)) {
    LOG_FOLDER(log, "%s is not a folder: left alone", folder.text);
    return 1;
  }
  memset(command, 0, size);
  snprintf(command, size, "rm -rf %s", folder.text);
  run_ignoring_status(command);
  return 0;
}

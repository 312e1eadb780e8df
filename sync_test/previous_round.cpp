#include "sync_test/previous_round.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/safe_files.h"
#include "base/safe_folders.h"
#include "base/storage_root.h"
#include "base/time_stamp.h"
#include "sync_test/durable_names.h"
#include "sync_test/sync_driver.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_paths.h"

namespace {

constexpr size_t kCheckPathSize = 128;
constexpr size_t kReadBlockSize = 4096;
constexpr size_t kListPathSize = 1000;

// The folder of the previous round by its last type.
const char* previous_round_folder(int32_t last_type) {
  return last_type == kLastWroteB ? SYNC_DIR_B : SYNC_DIR_A;
}

// Reads the stream to its end, but no further than `size` bytes, the size
// the file had when it was opened: a file that keeps growing cannot hold the
// check. Returns false after a read error.
bool read_to_end(FILE* file, off_t size) {
  char data[kReadBlockSize];
  off_t left = size;
  while (left > 0 && !feof(file)) {
    size_t block = left < static_cast<off_t>(sizeof(data)) ? static_cast<size_t>(left) : sizeof(data);
    size_t got = fread(data, 1, block, file);
    if (ferror(file)) return false;
    left -= static_cast<off_t>(got);
  }
  return true;
}

// Removes the file `name` in the open folder `folder_fd` as remove() does
// (an empty folder of that name goes too). Returns the removal's errno, 0
// when it succeeded.
int remove_in_folder(int folder_fd, const char* name) {
  if (unlinkat(folder_fd, name, 0) == 0) return 0;
  if (errno == EISDIR && unlinkat(folder_fd, name, AT_REMOVEDIR) == 0) return 0;
  return errno;
}

bool exists_in_folder(int folder_fd, const char* name) {
  struct stat status;
  return fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_link_in_folder(int folder_fd, const char* name) {
  struct stat status;
  return fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Removes the previous round's test files, one per thread, from the open
// `folder_fd` (the folder `folder`); each that stays is logged. Returns
// false when any stayed. A file that was missing already is no failure.
bool remove_round_files(int folder_fd, const char* folder) {
  bool removed = true;
  for (uint32_t n = 0; n < test_threads; n++) {
    memset(sync_path, 0, sizeof(sync_path));
    format_test_file_path(sync_path, sizeof(sync_path), folder, static_cast<int>(n));
    char name[kCheckPathSize] = {0};
    format_test_file_name(name, sizeof(name), static_cast<int>(n));
    int remove_error = remove_in_folder(folder_fd, name);
    if (exists_in_folder(folder_fd, name)) {
      LOG_SYNC("[syncTest]: ERROR: file [%s] remove failed. INFO:%s \n", sync_path,
               strerror(remove_error));
      removed = false;
    }
  }
  return removed;
}

// Opens the storage folder `path` for listing, reached beneath /sdcard
// without following a link; null with errno set.
DIR* open_listing(const char* path) {
  int fd = open_in_storage(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return dir;
}

}  // namespace

int32_t is_exist_files(int32_t type) {
  return storage_entry_exists(type == kWorkerFolderA ? SYNC_DIR_A : SYNC_DIR_B) ? 1 : 0;
}

int32_t check_file_context(int32_t type) {
  const char* folder = previous_round_folder(type);
  if (test_threads == 0) return 0;
  bool failed = false;
  TimeStamp ts = {};
  for (uint32_t n = 0; n < test_threads; n++) {
    char path[kCheckPathSize] = {0};
    format_test_file_path(path, sizeof(path), folder, static_cast<int>(n));
    // Only regular files are opened, without following a link anywhere in
    // the path and without waiting on a FIFO: anything else is the open
    // failure of that file.
    int fd = open_test_file(path, O_RDONLY, 0, nullptr);
    if (fd < 0) {
      LOG_SYNC("[syncTest]: ERROR: [check] open file %s failed. INFO:%s \n", path, strerror(errno));
      return 1;
    }
    close(fd);
    FILE* file = open_test_stream(path, O_RDONLY, "r", nullptr);
    struct stat opened;
    if (file == nullptr || fstat(fileno(file), &opened) != 0) {
      if (file != nullptr) fclose(file);
      failed = true;
      continue;
    }
    if (!read_to_end(file, opened.st_size)) {
      get_time_stamp(ts);
      LOG_SYNC("[syncTest]: ERROR: open %s,  Time:%s\n", path, ts);
      failed = true;
    }
    fclose(file);
  }
  return failed ? 1 : 0;
}

int32_t delete_old_files(int32_t type) {
  const char* folder = previous_round_folder(type);
  LOG_SYNC("[syncTest]: INFO: delete_old_files TYPE:%d. \n", type);
  // The files go through the descriptor of their folder, the folder through
  // that of the sync files folder, both reached beneath /sdcard: no name is
  // resolved through a link.
  char folder_name[kStorageNameSize];
  int files_fd = open_storage_parent(folder, folder_name, sizeof(folder_name));
  int files_error = errno;
  int folder_fd = files_fd < 0 ? -1 : openat(files_fd, folder_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A link in the folder's place, or above it, is removed as a link or left
  // alone: the files of the round are not there, and nothing it points to
  // is touched.
  bool link = files_fd < 0 ? files_error == ELOOP : folder_fd < 0 && is_link_in_folder(files_fd, folder_name);
  if (link) {
    if (files_fd >= 0) close(files_fd);
    remove_test_folder(folder, kSyncFolderLog);
    return 1;
  }
  bool failed = false;
  if (folder_fd >= 0) {
    failed = !remove_round_files(folder_fd, folder);
    close(folder_fd);
  }
  int rmdir_error = files_fd < 0 ? files_error : 0;
  if (files_fd >= 0) {
    if (unlinkat(files_fd, folder_name, AT_REMOVEDIR) != 0) rmdir_error = errno;
    close(files_fd);
  }
  if (rmdir_error != 0) {
    LOG_SYNC("[syncTest]: ERROR: remove [%s] failed. INFO:%s \n", folder, strerror(rmdir_error));
    failed = true;
  } else if (!sync_folder_above(folder)) {
    // The removal on storage before the round's flag names the other
    // folder: else a restart would bring the old folder back beside it.
    failed = true;
  }
  return failed ? 1 : 0;
}

void readFileList(const char* path) {
  DIR* dir = open_listing(path);
  if (dir == nullptr) {
    // The listing only adds to the log: a folder that cannot be opened is
    // reported and the round goes on.
    int open_error = errno;
    fprintf(stderr, "Open dir error...: %s\n", strerror(open_error));
    LOG_SYNC("[syncTest]: ERROR: Open dir %s error... INFO:%s \n", path, strerror(open_error));
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) {
      char sub_folder[kListPathSize] = {0};
      int length = snprintf(sub_folder, sizeof(sub_folder), "%s/%s", path, entry->d_name);
      if (length < 0 || static_cast<size_t>(length) >= sizeof(sub_folder)) {
        // The line names the entry only: the whole path would not fit a log line.
        LOG_SYNC("[syncTest]: ERROR: folder %s not listed, its path is longer than %d characters \n",
                 entry->d_name, static_cast<int>(sizeof(sub_folder) - 1));
        continue;
      }
      readFileList(sub_folder);
    } else if (entry->d_type == DT_REG || entry->d_type == DT_LNK) {
      LOG_SYNC(" %s/%s\n", path, entry->d_name);
    }
  }
  closedir(dir);
}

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
#include "base/time_stamp.h"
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

// The errno that tells why nothing below `folder` is looked at, or 0 when
// it is a real folder (or missing: the file opens then tell). A link is not
// followed, whatever it points to.
int folder_refusal(const char* folder) {
  struct stat status;
  if (lstat(folder, &status) != 0) return 0;
  if (S_ISLNK(status.st_mode)) return ELOOP;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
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

}  // namespace

int32_t is_exist_files(int32_t type) {
  struct stat status;
  return lstat(type == kWorkerFolderA ? SYNC_DIR_A : SYNC_DIR_B, &status) == 0 ? 1 : 0;
}

int32_t check_file_context(int32_t type) {
  const char* folder = previous_round_folder(type);
  if (test_threads == 0) return 0;
  bool failed = false;
  TimeStamp ts = {};
  int refusal = folder_refusal(folder);
  for (uint32_t n = 0; n < test_threads; n++) {
    char path[kCheckPathSize] = {0};
    format_test_file_path(path, sizeof(path), folder, static_cast<int>(n));
    // Only regular files are opened, without following a link and without
    // waiting on a FIFO: anything else is the open failure of that file.
    int fd = refusal != 0 ? -1 : open_test_file(path, O_RDONLY, 0, nullptr);
    if (fd < 0) {
      LOG_SYNC("[syncTest]: ERROR: [check] open file %s failed. INFO:%s \n", path,
               strerror(refusal != 0 ? refusal : errno));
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
  // A link in the folder's place is removed as a link: the files of the
  // round are not there, and nothing it points to is touched.
  if (folder_refusal(folder) == ELOOP) {
    remove_test_folder(folder, sync_path, sizeof(sync_path), kSyncFolderLog);
    return 1;
  }
  bool failed = false;
  for (uint32_t n = 0; n < test_threads; n++) {
    memset(sync_path, 0, sizeof(sync_path));
    format_test_file_path(sync_path, sizeof(sync_path), folder, static_cast<int>(n));
    remove(sync_path);
    int remove_error = errno;
    if (access(sync_path, F_OK) == 0) {
      LOG_SYNC("[syncTest]: ERROR: file [%s] remove failed. INFO:%s \n", sync_path,
               strerror(remove_error));
      failed = true;
    }
  }
  if (rmdir(folder) != 0) {
    LOG_SYNC("[syncTest]: ERROR: remove [%s] failed. INFO:%s \n", folder, strerror(errno));
    failed = true;
  }
  return failed ? 1 : 0;
}

void readFileList(const char* path) {
  DIR* dir = opendir(path);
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

#include "sync_test/previous_round.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jni/log.h"
#include "jni/time_stamp.h"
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

}  // namespace

int32_t is_exist_files(int32_t type) {
  return access(type == kWorkerFolderA ? SYNC_DIR_A : SYNC_DIR_B, F_OK) == 0 ? 1 : 0;
}

int32_t check_file_context(int32_t type) {
  const char* folder = previous_round_folder(type);
  if (test_threads == 0) return 0;
  bool failed = false;
  TimeStamp ts = {};
  char data[kReadBlockSize];
  for (uint32_t n = 0; n < test_threads; n++) {
    char path[kCheckPathSize] = {0};
    format_test_file_path(path, sizeof(path), folder, static_cast<int>(n));
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      LOG_SYNC("[syncTest]: ERROR: [check] open file %s failed. INFO:%s \n", path,
               strerror(errno));
      return 1;
    }
    close(fd);
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
      failed = true;
      continue;
    }
    while (!feof(file)) {
      fread(data, sizeof(data), 1, file);
      if (ferror(file)) {
        get_time_stamp(ts);
        LOG_SYNC("[syncTest]: ERROR: open %s,  Time:%s\n", path, ts);
        failed = true;
        break;
      }
    }
    fclose(file);
  }
  return failed ? 1 : 0;
}

int32_t delete_old_files(int32_t type) {
  const char* folder = previous_round_folder(type);
  LOG_SYNC("[syncTest]: INFO: delete_old_files TYPE:%d. \n", type);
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

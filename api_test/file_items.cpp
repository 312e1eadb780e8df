// The items that create, inspect, change, write and read the test files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api_test/api_paths.h"
#include "api_test/failure_count.h"
#include "api_test/file_loop.h"
#include "api_test/items.h"
#include "base/run_state.h"
#include "base/shell_command.h"

// The index runs from 0 to 99 in the removal items too, so they find file_0 to file_99 just as the
// create item made them.
const uint64_t times = 100;

// One full pass writes 1896878084 bytes in all. No item deletes these files, so the space stays
// taken until the work folder goes; a later pass truncates and rewrites them.
const uint64_t write_sizes[kLargeFileCount] = {
    4, 4096, 1048576, 16777216, 268435456, 536870912, 1073741824,
};

namespace {

constexpr size_t kBlockSize = 4096;
constexpr int kCommandSize = 512;

// Wraps after 'z': number 25 gives 'z', 26 gives 'a' again and 99 gives 'v'.
char letter_of(uint32_t number) { return static_cast<char>('a' + number % 26); }

// O_EXCL is absent, so a file that already exists opens normally instead of counting as a failure.
bool create_file(const char* path, uint32_t) {
  int fd = open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    COUNT_API_FAILURE("######## ERROR: create %s failed, INFO:%s.\n", path);
    return false;
  }
  if (close(fd) < 0) {
    COUNT_API_FAILURE("######## ERROR: create %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

bool access_file(const char* path, uint32_t) {
  if (access(path, F_OK) < 0) {
    COUNT_API_FAILURE("### ERROR: access %s failed, INFO:%s.\n", path);
    return false;
  }
  // The results are dropped: a denied permission is no failure, but the calls still add to the
  // item's time.
  access(path, R_OK);
  access(path, W_OK);
  access(path, X_OK);
  return true;
}

void access_invalid(const char* path) {
  access(path, F_OK);
  access(path, R_OK);
  access(path, W_OK);
  access(path, X_OK);
}

bool stat_file(const char* path, uint32_t) {
  struct stat status;
  if (stat(path, &status) < 0) {
    COUNT_API_FAILURE("### ERROR: stat  %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

void stat_invalid(const char* path) {
  struct stat status;
  stat(path, &status);
}

// Mode changes go through the device's command interpreter; their status is
// not examined, so this item never counts a failure.
bool chmod_file(const char* path, uint32_t) {
  char command[kCommandSize];
  // A path has at most 255 characters, so it fits the 512 bytes with the command around it and the
  // closing quote is not cut off.
  snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0444 %s\"", path);
  run_ignoring_status(command);
  snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0666 %s\"", path);
  run_ignoring_status(command);
  // The widest mode comes last: where mode changes take effect, the flush and sync items find the
  // files writable, not left at 0444.
  snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0777 %s\"", path);
  run_ignoring_status(command);
  return true;
}

void chmod_invalid(const char* path) {
  chmod(path, 0444);
  chmod(path, 0666);
  chmod(path, 0777);
}

// Renames there and back, file_7 to file_7_new and again to file_7, because the later items look
// for the first name. If the way back fails, the file stays under the longer name and the positive
// pass ends.
bool rename_file(const char* path, uint32_t number) {
  char new_path[kApiPathSize];
  snprintf(new_path, sizeof(new_path), "%s/%s/%s_%u_new", API_WORK_DIR, API_FILES_DIR, "file",
           number);
  if (rename(path, new_path) < 0) {
    COUNT_API_FAILURE("### ERROR: rename from %s to %s failed, INFO:%s.\n", path, new_path);
    return false;
  }
  // Only logged, because a file that is really gone makes the rename back fail, and that is
  // counted.
  if (access(new_path, F_OK) != 0) LOG_API("### ERROR: %s not exists", new_path);
  if (rename(new_path, path) < 0) {
    COUNT_API_FAILURE("### ERROR: rename from %s to %s failed, INFO:%s.\n", new_path, path);
    return false;
  }
  return true;
}

bool flush_file(const char* path, uint32_t number) {
  FILE* stream = fopen(path, "w");
  if (stream == nullptr) {
    // An open failure is not counted, and returning true lets the loop go on with the next file.
    LOG_API_ERROR("### ERROR: open %s failed, INFO:%s.\n", path);
    return true;
  }
  char letter = letter_of(number);
  if (fwrite(&letter, 1, 1, stream) != 1) {
    COUNT_API_FAILURE("### ERROR: write %s failed, INFO:%s.\n", path);
    fclose(stream);
    return false;
  }
  // The byte reaches the file at the flush or at the close: a failure of
  // either is the byte lost.
  if (fflush(stream) != 0) {
    // Counted before the close, because fclose can change the errno whose text is logged.
    COUNT_API_FAILURE("### ERROR: fflush %s failed, INFO:%s.\n", path);
    fclose(stream);
    return false;
  }
  if (fclose(stream) != 0) {
    COUNT_API_FAILURE("### ERROR: fclose %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

// Sets the file's access and modification times to the current time, after
// a status query of the file; a failure of either call is the item's failure.
bool utime_file(const char* path, uint32_t) {
  struct stat status;
  // A failed stat skips utime, so errno belongs to the call that failed.
  if (stat(path, &status) < 0 || utime(path, nullptr) < 0) {
    COUNT_API_FAILURE("### ERROR: utime %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

bool sync_file(const char* path, uint32_t number) {
  // Without O_TRUNC, the write at offset 0 replaces the byte that the flush item left, so the file
  // stays one byte long.
  int fd = open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    COUNT_API_FAILURE("### ERROR: open %s failed, INFO:%s.\n", path);
    return false;
  }
  char letter = letter_of(number);
  if (write(fd, &letter, 1) != 1) {
    COUNT_API_FAILURE("### ERROR: write %s failed, INFO:%s.\n", path);
    close(fd);
    return false;
  }
  if (fsync(fd) != 0) {
    COUNT_API_FAILURE("### ERROR: fsync  %s failed, INFO:%s.\n", path);
    close(fd);
    return false;
  }
  close(fd);
  return true;
}

// Forms file_rw_0 to file_rw_6 for the write and read items alike. These names differ from file_0
// to file_99, so the remove and unlink items leave the large files alone.
void format_large_file_path(int k) {
  memset(api_path, 0, sizeof(api_path));
  snprintf(api_path, sizeof(api_path), "%s/%s/%s_rw_%u", API_WORK_DIR, API_FILES_DIR, "file",
           static_cast<unsigned>(k));
}

}  // namespace

void create_open_close_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", create_file, nullptr});
}

void access_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", access_file, access_invalid});
}

void stat_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", stat_file, stat_invalid});
}

void chmod_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", chmod_file, chmod_invalid});
}

void rename_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", rename_file, nullptr});
}

void flush_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", flush_file, nullptr});
}

void utime_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", utime_file, nullptr});
}

void sync_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", sync_file, nullptr});
}

// A failed open, write or close ends the whole item, so the larger sizes are not tried. The read
// item then counts a failure at the first file that does not exist.
void write_item(TestItem*) {
  char block[kBlockSize];
  memset(block, 'a', sizeof(block));
  block[1] = 'b';
  if (!is_running()) return;
  for (int k = 0; k < kLargeFileCount; k++) {
    format_large_file_path(k);
    FILE* stream = fopen(api_path, "w");
    if (stream == nullptr) {
      COUNT_API_FAILURE("### ERROR: open %s failed, INFO:%s.\n", api_path);
      return;
    }
    uint64_t remaining = write_sizes[k];
    // The flag is read before each block, so a stop does not wait for the rest of a large file,
    // which is left short but still closed.
    while (remaining > 0 && is_running()) {
      // Size 4 goes out as one chunk of 4 bytes, size 1048576 as 256 full blocks. The cast loses
      // nothing, as the value is below 4096 there.
      size_t chunk = remaining < kBlockSize ? static_cast<size_t>(remaining) : kBlockSize;
      if (fwrite(block, 1, chunk, stream) < chunk) {
        COUNT_API_FAILURE("### ERROR: fwrite  %s failed, INFO:%s.\n", api_path);
        fclose(stream);
        return;
      }
      remaining -= chunk;
    }
    // The system-wide sync comes first; what the stream still buffers reaches
    // the file when it is closed, so a failed close is a short file.
    sync();
    if (fclose(stream) != 0) {
      COUNT_API_FAILURE("### ERROR: fclose %s failed, INFO:%s.\n", api_path);
      return;
    }
    if (!is_running()) return;
  }
}

void read_item(TestItem*) {
  char* buffer = static_cast<char*>(malloc(kBlockSize));
  if (buffer == nullptr) {
    // Counted without the macro, so this line carries no error text.
    api_res[1].fetch_add(1);
    LOG_API("malloc failed...\n");
    return;
  }
  memset(buffer, 0, kBlockSize);
  if (!is_running()) {
    free(buffer);
    return;
  }
  for (int k = 0; k < kLargeFileCount; k++) {
    format_large_file_path(k);
    FILE* stream = fopen(api_path, "r");
    if (stream == nullptr) {
      COUNT_API_FAILURE("### ERROR: open %s failed, INFO:%s.\n", api_path);
      free(buffer);
      return;
    }
    // The end shows only once a read runs into it: the 4096-byte file takes two reads, the 4-byte
    // file one.
    while (is_running() && !feof(stream)) {
      // With one item of 4096 bytes, a shorter last block also returns 0, so ferror has to tell a
      // failure from the end.
      if (fread(buffer, kBlockSize, 1, stream) < 1 && ferror(stream)) {
        COUNT_API_FAILURE("### ERROR: read %s failed, INFO:%s.\n", api_path);
        // Gives up this file only; it is closed and the next size is still read.
        break;
      }
    }
    fclose(stream);
    // A return here would leak the buffer, which is freed after the loop.
    if (!is_running()) break;
  }
  free(buffer);
}

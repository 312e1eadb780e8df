// Each item is written out as one plain loop, with no loop helper and no
// call through a pointer per file: the reference is the bare sequence of the
// calls, so that whatever the library's shared loop costs shows against it.
#include "bench/reference_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/instruction_marks.h"

// Same order as kItems below: run_reference_pass uses one row number for both.
const char* const reference_item_names[kReferenceItemCount] = {
    "create", "access", "stat",   "chmod",  "rename", "flush", "utime",
    "sync",   "write",  "read",   "remove", "unlink", "mkdir", "rmdir",
};

namespace {

#define WORK_DIR "/sdcard/Kalvoro/filesys_api"
#define FILES_DIR "api_Files"
#define DIRS_DIR "api_Dirs"
#define DEPTH_DIR "api_DeepthTest"
#define INVALID_DIR "Invalid_dirs"

constexpr uint64_t kTimes = 100;
constexpr size_t kBlockSize = 4096;
// Together 1896878084 bytes, about 1.77 GiB, which the storage must hold at once: the files stay
// until the work folder is removed.
const uint64_t kWriteSizes[7] = {
    4, 4096, 1048576, 16777216, 268435456, 536870912, 1073741824,
};

// The pass's path buffer and run flag, shared by the items like the test's.
char path[256];
std::atomic<int32_t> running{1};
uint64_t failures = 0;

bool is_running() { return running.load() != 0; }

// Call it right after the failing call, before an fclose or a print can change errno.
void note_failure(const char* call, const char* at) {
  const char* error_text = strerror(errno);
  failures++;
  fprintf(stderr, "reference pass: %s %s failed: %s\n", call, at, error_text);
}

// Number 7 with "file" in FILES_DIR gives "/sdcard/Kalvoro/filesys_api/api_Files/file_7". The
// shared buffer is overwritten, so a path is valid only until the next call.
void format_path(const char* folder, const char* prefix, uint32_t number) {
  memset(path, 0, sizeof(path));
  snprintf(path, sizeof(path), "%s/%s/%s_%u", WORK_DIR, folder, prefix, number);
}

// The "_rw_" keeps these names apart from file_0 to file_99, so the remove and unlink items leave
// the large files alone.
void format_large_path(uint32_t k) {
  memset(path, 0, sizeof(path));
  snprintf(path, sizeof(path), "%s/%s/%s_rw_%u", WORK_DIR, FILES_DIR, "file", k);
}

// Repeats after 26 files: 0 gives 'a', 25 gives 'z', 26 gives 'a' again.
char letter_of(uint32_t number) { return static_cast<char>('a' + number % 26); }

// Waits for the command to end. Its status is dropped, so a failing command is not counted as a
// failure.
void run_command(const char* command) {
  int status = system(command);
  (void)status;
}

// Leaves its files for the items up to remove_item; unlink_item calls it again for a fresh set. A
// failure ends the loop, so later files are missing and the items that need them fail in turn.
void create_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    int fd = open(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
      note_failure("create", path);
      break;
    }
    if (close(fd) < 0) {
      note_failure("create", path);
      break;
    }
    if (!is_running()) return;
  }
}

void access_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    if (access(path, F_OK) < 0) {
      note_failure("access", path);
      break;
    }
    // Only the existence test above is judged. These answers depend on the file's mode, and a file
    // created with 0666 may well refuse X_OK.
    access(path, R_OK);
    access(path, W_OK);
    access(path, X_OK);
    if (!is_running()) return;
  }
  if (!is_running()) return;
  // The negative pass: make_work_folders does not make INVALID_DIR, so these 400 calls are meant
  // to fail and their results are ignored. It also runs after a break above, but not after the run
  // flag is cleared.
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "file", i);
    access(path, F_OK);
    access(path, R_OK);
    access(path, W_OK);
    access(path, X_OK);
    if (!is_running()) return;
  }
}

void stat_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    struct stat status;
    if (stat(path, &status) < 0) {
      note_failure("stat", path);
      break;
    }
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "file", i);
    struct stat status;
    stat(path, &status);
    if (!is_running()) return;
  }
}

void chmod_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    char command[512];
    // system starts a shell that runs this second one, so the item's time is largely that of
    // starting processes, 300 commands for 100 files.
    snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0444 %s\"", path);
    run_command(command);
    snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0666 %s\"", path);
    run_command(command);
    // The widest mode comes last, so that the files are writable again for flush_item and
    // sync_item.
    snprintf(command, sizeof(command), "/system/bin/sh -c \"chmod 0777 %s\"", path);
    run_command(command);
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "file", i);
    // Here chmod is called directly, without a shell.
    chmod(path, 0444);
    chmod(path, 0666);
    chmod(path, 0777);
    if (!is_running()) return;
  }
}

void rename_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    char new_path[256];
    snprintf(new_path, sizeof(new_path), "%s/%s/%s_%u_new", WORK_DIR, FILES_DIR, "file", i);
    if (rename(path, new_path) < 0) {
      note_failure("rename", path);
      break;
    }
    if (access(new_path, F_OK) != 0) fprintf(stderr, "reference pass: %s not exists\n", new_path);
    // The old name must come back, since the later items look for file_N. If this fails, the file
    // keeps its "_new" name and remove_item stops at that number.
    if (rename(new_path, path) < 0) {
      note_failure("rename", new_path);
      break;
    }
    if (!is_running()) return;
  }
}

void flush_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    // Mode "w" empties the file, so it holds exactly one letter afterwards.
    FILE* stream = fopen(path, "w");
    if (stream != nullptr) {
      char letter = letter_of(i);
      if (fwrite(&letter, 1, 1, stream) != 1) {
        note_failure("write", path);
        fclose(stream);
        break;
      }
      // fwrite has only filled the stream's buffer; this call hands the byte to the system.
      fflush(stream);
      fclose(stream);
    } else {
      fprintf(stderr, "reference pass: open %s failed: %s\n", path, strerror(errno));
    }
    if (!is_running()) return;
  }
}

void utime_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    struct stat status;
    // utime runs only if stat succeeded; its null argument sets both file times to the current
    // time.
    if (stat(path, &status) < 0 || utime(path, nullptr) < 0) {
      note_failure("utime", path);
      break;
    }
    if (!is_running()) return;
  }
}

void sync_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    // There is no O_TRUNC: the letter overwrites the one that flush_item left, and the file stays
    // one byte long.
    int fd = open(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
      note_failure("open", path);
      break;
    }
    char letter = letter_of(i);
    ssize_t written = write(fd, &letter, 1);
    (void)written;
    if (fsync(fd) != 0) fprintf(stderr, "reference pass: fsync %s failed: %s\n", path, strerror(errno));
    close(fd);
    if (!is_running()) return;
  }
}

void write_item() {
  char block[kBlockSize];
  memset(block, 'a', sizeof(block));
  block[1] = 'b';
  if (!is_running()) return;
  for (uint32_t k = 0; k < 7; k++) {
    format_large_path(k);
    FILE* stream = fopen(path, "w");
    if (stream == nullptr) {
      note_failure("open", path);
      return;
    }
    uint64_t remaining = kWriteSizes[k];
    while (remaining > 0 && is_running()) {
      // The 4-byte file takes one chunk of 4, the 1 MiB file 256 full blocks.
      size_t chunk = remaining < kBlockSize ? static_cast<size_t>(remaining) : kBlockSize;
      if (fwrite(block, 1, chunk, stream) < chunk) {
        note_failure("fwrite", path);
        fclose(stream);
        return;
      }
      remaining -= chunk;
    }
    // This acts on the whole system, so unwritten data of other processes can lengthen the item's
    // time.
    sync();
    fclose(stream);
    if (!is_running()) return;
  }
}

void read_item() {
  char* buffer = static_cast<char*>(malloc(kBlockSize));
  if (buffer == nullptr) {
    failures++;
    fprintf(stderr, "reference pass: malloc failed\n");
    return;
  }
  memset(buffer, 0, kBlockSize);
  if (!is_running()) {
    free(buffer);
    return;
  }
  for (uint32_t k = 0; k < 7; k++) {
    format_large_path(k);
    FILE* stream = fopen(path, "r");
    if (stream == nullptr) {
      note_failure("open", path);
      free(buffer);
      return;
    }
    while (is_running() && !feof(stream)) {
      // Reading whole blocks, fread returns 0 for a short last block as well as for an error, so
      // ferror tells them apart. The 4-byte file ends in one call; the 4096-byte file needs a
      // second call to meet its end.
      if (fread(buffer, kBlockSize, 1, stream) < 1 && ferror(stream)) {
        note_failure("read", path);
        // Leaves only this file's loop: the next size is still read.
        break;
      }
    }
    fclose(stream);
    if (!is_running()) break;
  }
  free(buffer);
}

void remove_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    if (remove(path) < 0) {
      note_failure("remove", path);
      break;
    }
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "file", i);
    remove(path);
    if (!is_running()) return;
  }
}

void unlink_item() {
  // remove_item has deleted the files, so a new set is made here, inside this item's timed span.
  create_item();
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(FILES_DIR, "file", i);
    if (unlink(path) < 0) {
      note_failure("unlink", path);
      break;
    }
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "file", i);
    unlink(path);
    if (!is_running()) return;
  }
}

void mkdir_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(DIRS_DIR, "dir", i);
    // Mode 0 does not hinder rmdir_item: removing an empty directory needs rights on its parent,
    // not on itself.
    if (mkdir(path, 0) < 0) {
      note_failure("mkdir", path);
      break;
    }
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "dir", i);
    mkdir(path, 0);
    if (!is_running()) return;
  }
}

void rmdir_item() {
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(DIRS_DIR, "dir", i);
    if (rmdir(path) < 0) {
      note_failure("rmdir", path);
      break;
    }
    if (!is_running()) return;
  }
  if (!is_running()) return;
  for (uint32_t i = 0; i < kTimes; i++) {
    format_path(INVALID_DIR, "dir", i);
    rmdir(path);
    if (!is_running()) return;
  }
}

// The order carries the data: create_item makes the files, read_item reads what write_item wrote,
// and rmdir_item removes what mkdir_item made.
void (*const kItems[kReferenceItemCount])() = {
    create_item, access_item, stat_item,   chmod_item,  rename_item, flush_item, utime_item,
    sync_item,   write_item,  read_item,   remove_item, unlink_item, mkdir_item, rmdir_item,
};

// Builds the command in the shared path buffer, so it must fit in 256 bytes.
void remove_work_folder() {
  memset(path, 0, sizeof(path));
  snprintf(path, sizeof(path), "rm -rf %s", WORK_DIR);
  run_command(path);
}

// The folders as the driver makes them, each with its own path text.
void make_work_folders() {
  memset(path, 0, sizeof(path));
  snprintf(path, sizeof(path), "%s", WORK_DIR);
  mkdir(path, 0777);
  const char* const folders[3] = {FILES_DIR, DIRS_DIR, DEPTH_DIR};
  for (const char* folder : folders) {
    memset(path, 0, sizeof(path));
    snprintf(path, sizeof(path), "%s/%s/", WORK_DIR, folder);
    mkdir(path, 0777);
    // The folder's presence is tested, not mkdir's result, so a folder that already exists is no
    // failure.
    if (access(path, F_OK) != 0) note_failure("mkdir", path);
  }
}

}  // namespace

uint64_t run_reference_pass(int64_t times_us[kReferenceItemCount], bool mark_items) {
  failures = 0;
  running.store(1);
  remove_work_folder();
  make_work_folders();
  for (int row = 0; row < kReferenceItemCount; row++) {
    // Empties the streams before the clock starts, so that earlier output is not written out
    // during the item.
    fflush(stdout);
    fflush(stderr);
    if (mark_items) begin_counted_item();
    struct timeval start;
    struct timeval end;
    gettimeofday(&start, nullptr);
    kItems[row]();
    gettimeofday(&end, nullptr);
    if (mark_items) end_counted_item(reference_item_names[row]);
    // From 10 s 900000 us to 12 s 100000 us is 2 * 1000000 - 800000 = 1200000 us. The casts keep
    // the product in 64 bits where time_t is narrower.
    times_us[row] = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000000 +
                    (static_cast<int64_t>(end.tv_usec) - start.tv_usec);
    fflush(stdout);
    fflush(stderr);
  }
  // After a failure the folder stays for a look at it; the next pass clears it at its start.
  if (failures == 0) remove_work_folder();
  return failures;
}

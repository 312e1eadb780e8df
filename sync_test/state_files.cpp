#include "sync_test/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/storage_root.h"
#include "sync_test/sync_paths.h"

namespace {

const char* const kNotRegular = "not a regular file";

// Null when `fd` is a regular file, else why not.
const char* regular_file_check(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return strerror(errno);
  return S_ISREG(status.st_mode) ? nullptr : kNotRegular;
}

// The error text of errno after closing `fd`.
const char* close_with_error(int fd) {
  const char* why = strerror(errno);
  close(fd);
  return why;
}

// The first bytes of a state file, as read.
struct StateBytes {
  char text[kStateReadBound];
  size_t length = 0;
};

// Reads at most kStateReadBound bytes of the state file at `path`. A link,
// in its place or above it, is not followed (the open fails), a FIFO or
// device is not waited on (opened without blocking, then refused), and a
// folder is refused.
StateFileRead read_state_file(const char* path, StateBytes* bytes, const char** why) {
  int fd = open_in_storage(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    // No such file, or no sync folder to hold one (the folder checks report that).
    if (errno == ENOENT || errno == ENOTDIR) return StateFileRead::kAbsent;
    *why = strerror(errno);
    return StateFileRead::kDamaged;
  }
  *why = regular_file_check(fd);
  if (*why != nullptr) {
    close(fd);
    return StateFileRead::kDamaged;
  }
  while (bytes->length < sizeof(bytes->text)) {
    ssize_t got = read(fd, bytes->text + bytes->length, sizeof(bytes->text) - bytes->length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = strerror(errno);
      close(fd);
      return StateFileRead::kDamaged;
    }
    if (got == 0) break;
    bytes->length += static_cast<size_t>(got);
  }
  close(fd);
  return StateFileRead::kRead;
}

enum class Field { kCount, kNone, kBad };

// One field of the counters file at `*at`, as "%lu" scans it (blanks first),
// except that a sign, or a count beyond 64 bits or beyond the bytes read, is
// no count but damage.
Field scan_count(const StateBytes& bytes, size_t* at, uint64_t* value) {
  while (*at < bytes.length && isspace(static_cast<unsigned char>(bytes.text[*at]))) (*at)++;
  if (*at < bytes.length && (bytes.text[*at] == '-' || bytes.text[*at] == '+')) return Field::kBad;
  if (*at >= bytes.length || !isdigit(static_cast<unsigned char>(bytes.text[*at]))) {
    return Field::kNone;
  }
  uint64_t number = 0;
  while (*at < bytes.length && isdigit(static_cast<unsigned char>(bytes.text[*at]))) {
    uint64_t digit = static_cast<uint64_t>(bytes.text[*at] - '0');
    if (number > (UINT64_MAX - digit) / 10) return Field::kBad;
    number = number * 10 + digit;
    (*at)++;
  }
  if (*at == sizeof(bytes.text)) return Field::kBad;  // the digits may go on
  *value = number;
  return Field::kCount;
}

void log_damage(const char* path, const char* why) {
  LOG_SYNC("[syncTest]: ERROR: state file %s damaged. INFO:%s \n", path, why);
}

// Writes `text` to the temporary file `temp_name` in the sync folder, puts
// it on storage and renames it over the state file `name`, then syncs the
// sync folder so that the rename itself is on storage. Every step works in
// the sync folder opened beneath /sdcard. Null on success, else the reason.
const char* replace_state_file(const char* name, const char* temp_name, const char* text) {
  int folder = open_in_storage(SYNC_DIR, O_RDONLY | O_DIRECTORY, 0);
  if (folder < 0) return strerror(errno);
  // Whatever has the temporary name goes by its name first (a second name
  // of a file elsewhere keeps that file as it is), and the file is created
  // anew: nothing that stands there is ever opened.
  if (unlinkat(folder, temp_name, 0) != 0 && errno != ENOENT) return close_with_error(folder);
  int fd = openat(folder, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return close_with_error(folder);
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    const char* why = strerror(errno);
    close(fd);
    unlinkat(folder, temp_name, 0);
    close(folder);
    return why;
  }
  size_t length = strlen(text);
  const char* why = nullptr;
  if (fwrite(text, 1, length, stream) != length || fflush(stream) != 0 ||
      fsync(fileno(stream)) != 0) {
    why = strerror(errno);
  }
  if (fclose(stream) != 0 && why == nullptr) why = strerror(errno);
  if (why == nullptr && renameat(folder, temp_name, folder, name) != 0) why = strerror(errno);
  if (why != nullptr) {
    unlinkat(folder, temp_name, 0);
    close(folder);
    return why;
  }
  if (fsync(folder) != 0) why = strerror(errno);
  if (close(folder) != 0 && why == nullptr) why = strerror(errno);
  return why;
}

}  // namespace

int read_flag_byte() {
  StateBytes bytes;
  const char* why = nullptr;
  if (read_state_file(SYNC_FLAG_FILE, &bytes, &why) != StateFileRead::kRead) return EOF;
  return bytes.length > 0 ? static_cast<unsigned char>(bytes.text[0]) : EOF;
}

char flag_start_letter(int flag_byte) { return flag_byte == '0' ? 'A' : 'B'; }

int32_t flag_last_type(int flag_byte) {
  if (flag_byte == '0') return kLastWroteB;
  if (flag_byte == '1') return kLastWroteA;
  return kFirstRun;
}

int32_t flag_worker_folder(int flag_byte) {
  return flag_byte == '1' ? kWorkerFolderB : kWorkerFolderA;
}

StateFileRead read_counters_file(uint64_t* total, uint64_t* failures, const char** why) {
  StateBytes bytes;
  StateFileRead found = read_state_file(SYNC_COUNTERS_FILE, &bytes, why);
  if (found != StateFileRead::kRead) return found;
  size_t at = 0;
  uint64_t read_total = 0;
  uint64_t read_failures = 0;
  Field first = scan_count(bytes, &at, &read_total);
  if (first != Field::kCount) {
    *why = bytes.length == 0 ? "empty" : first == Field::kBad ? "a signed or too large count"
                                                               : "no count in it";
    return StateFileRead::kDamaged;
  }
  if (at < bytes.length && bytes.text[at] == ',') {
    at++;
    if (scan_count(bytes, &at, &read_failures) == Field::kBad) {
      *why = "a signed or too large count";
      return StateFileRead::kDamaged;
    }
  }
  *total = read_total;
  *failures = read_failures;
  return StateFileRead::kRead;
}

SeriesState read_series_state() {
  SeriesState state = {StateFileRead::kAbsent, kFirstRun, 0, 0};
  StateBytes flag;
  const char* flag_why = nullptr;
  StateFileRead flag_found = read_state_file(SYNC_FLAG_FILE, &flag, &flag_why);
  if (flag_found == StateFileRead::kRead && flag.length == 0) {
    flag_found = StateFileRead::kDamaged;
    flag_why = "empty";
  } else if (flag_found == StateFileRead::kRead && flag.text[0] != '0' && flag.text[0] != '1') {
    flag_found = StateFileRead::kDamaged;
    flag_why = "neither 0 nor 1";
  }
  const char* counters_why = nullptr;
  StateFileRead counters_found = read_counters_file(&state.total, &state.failures, &counters_why);

  if (flag_found == StateFileRead::kAbsent && counters_found == StateFileRead::kAbsent) {
    return state;
  }
  state.status = StateFileRead::kDamaged;
  if (flag_found == StateFileRead::kDamaged) {
    log_damage(SYNC_FLAG_FILE, flag_why);
  } else if (counters_found == StateFileRead::kDamaged) {
    log_damage(SYNC_COUNTERS_FILE, counters_why);
  } else if (flag_found == StateFileRead::kAbsent) {
    log_damage(SYNC_FLAG_FILE, strerror(ENOENT));
  } else if (counters_found == StateFileRead::kAbsent) {
    log_damage(SYNC_COUNTERS_FILE, strerror(ENOENT));
  } else {
    state.status = StateFileRead::kRead;
    state.last_type = flag_last_type(static_cast<unsigned char>(flag.text[0]));
  }
  return state;
}

const char* write_flag_file(int32_t folder_number) {
  return replace_state_file(SYNC_FLAG_NAME, SYNC_FLAG_TEMP_NAME,
                            folder_number == kWorkerFolderA ? "1" : "0");
}

const char* write_counters_file(uint64_t total, uint64_t failures) {
  char text[kStateReadBound];
  snprintf(text, sizeof(text), "%lu,%lu", static_cast<unsigned long>(total),
           static_cast<unsigned long>(failures));
  return replace_state_file(SYNC_COUNTERS_NAME, SYNC_COUNTERS_TEMP_NAME, text);
}

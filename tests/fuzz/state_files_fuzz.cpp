// Fuzz target of the sync test's state files: every input is written as the
// flag file and as the counters file, and the readers and their
// interpretation must agree with the formats (only the flag's first byte
// counts, and only "0" and "1" are a flag; the counters are two unsigned
// decimal numbers separated by a comma, within the first bytes of the file,
// and anything else in the first field is damage). The writers must give
// back what the readers read. Runs in the sandbox, whose /sdcard is a tmpfs
// of its own.
#include <android/log.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sync_test/state_files.h"
#include "sync_test/sync_paths.h"

namespace {

void fail(const char* what) {
  fprintf(stderr, "state files: %s\n", what);
  abort();
}

void write_whole(const char* path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) fail("cannot write the input file (run in the sandbox)");
  if (size > 0 && fwrite(data, size, 1, file) != 1) fail("short write of the input file");
  fclose(file);
}

enum class Number { kCount, kNone, kBad };

// One field of the counters file within its first `size` bytes (`full`:
// the file goes on after them): blanks skipped, then a count without a
// sign. A sign, more than 64 bits or digits running to the end of a full
// read are damage.
Number scan_number(const uint8_t* data, size_t size, bool full, size_t* at, uint64_t* value) {
  while (*at < size && isspace(data[*at])) (*at)++;
  if (*at < size && (data[*at] == '+' || data[*at] == '-')) return Number::kBad;
  if (*at >= size || !isdigit(data[*at])) return Number::kNone;
  uint64_t number = 0;
  while (*at < size && isdigit(data[*at])) {
    uint64_t digit = static_cast<uint64_t>(data[*at] - '0');
    if (number > (UINT64_MAX - digit) / 10) return Number::kBad;
    number = number * 10 + digit;
    (*at)++;
  }
  if (*at == size && full) return Number::kBad;
  *value = number;
  return Number::kCount;
}

void check_flag(const uint8_t* data, size_t size) {
  int byte = read_flag_byte();
  int expected = size > 0 ? data[0] : EOF;
  if (byte != expected) fail("the flag reader does not give the first byte");
  if (flag_start_letter(byte) != (byte == '0' ? 'A' : 'B')) fail("start letter");
  int32_t type = byte == '0' ? 0 : byte == '1' ? 1 : 2;
  if (flag_last_type(byte) != type) fail("last type");
  if (flag_worker_folder(byte) != (byte == '1' ? 1 : 0)) fail("worker folder");
}

void check_counters(const uint8_t* data, size_t size) {
  uint64_t total = 11;
  uint64_t failures = 22;
  const char* why = nullptr;
  StateFileRead found = read_counters_file(&total, &failures, &why);
  size_t read = size < kStateReadBound ? size : kStateReadBound;
  bool full = size >= kStateReadBound;
  uint64_t expected_total = 0;
  uint64_t expected_failures = 0;
  size_t at = 0;
  bool damaged = scan_number(data, read, full, &at, &expected_total) != Number::kCount;
  if (!damaged && at < read && data[at] == ',') {
    at++;
    damaged = scan_number(data, read, full, &at, &expected_failures) == Number::kBad;
  }
  if (damaged) {
    if (found != StateFileRead::kDamaged || why == nullptr) fail("damaged counters were loaded");
    if (total != 11 || failures != 22) fail("damaged counters changed the counts");
    return;
  }
  if (found != StateFileRead::kRead) fail("counters with a count were not loaded");
  if (total != expected_total) fail("total count");
  if (failures != expected_failures) fail("failure count");
  // Both files hold the input: intact exactly when the flag is too.
  SeriesState state = read_series_state();
  bool flag_ok = size > 0 && (data[0] == '0' || data[0] == '1');
  if ((state.status == StateFileRead::kRead) != flag_ok) fail("series state");
}

void check_round_trip(const uint8_t* data, size_t size) {
  uint64_t values[2] = {0, 0};
  memcpy(values, data, size < sizeof(values) ? size : sizeof(values));
  if (write_counters_file(values[0], values[1]) != nullptr) fail("counters file not written");
  uint64_t total = 0;
  uint64_t failures = 0;
  const char* why = nullptr;
  if (read_counters_file(&total, &failures, &why) != StateFileRead::kRead ||
      total != values[0] || failures != values[1]) {
    fail("the counters read back differ from those written");
  }
  int32_t type = size > 0 ? static_cast<int32_t>(data[size - 1] % 3) : 0;
  if (write_flag_file(type) != nullptr) fail("flag file not written");
  if (read_flag_byte() != (type == 0 ? '1' : '0')) fail("the flag read back differs");
}

// The damage lines of the readers are not looked at here.
void drop_log_line(const struct __android_logger_data*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_logger(drop_log_line);
  mkdir("/sdcard/Kalvoro", 0777);
  mkdir(SYNC_DIR, 0777);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_whole(SYNC_FLAG_FILE, data, size);
  write_whole(SYNC_COUNTERS_FILE, data, size);
  check_flag(data, size);
  check_counters(data, size);
  check_round_trip(data, size);
  return 0;
}

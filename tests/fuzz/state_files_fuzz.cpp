// Fuzz target of the sync test's state files: every input is written as the
// flag file and as the counters file, and the readers and their
// interpretation must agree with the formats (only the flag's first byte
// counts; the counters are scanned as two unsigned decimal numbers separated
// by a comma). The writers must give back what the readers read. Runs in the
// sandbox, whose /sdcard is a tmpfs of its own.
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

// One "%lu" conversion as the scan makes it: blanks skipped, an optional
// sign, the digits (saturating at the largest value; a minus sign negates in
// unsigned arithmetic unless the value saturated). Returns false when no
// digit follows.
bool scan_number(const uint8_t* data, size_t size, size_t* at, uint64_t* value) {
  while (*at < size && isspace(data[*at])) (*at)++;
  bool negative = false;
  if (*at < size && (data[*at] == '+' || data[*at] == '-')) {
    negative = data[*at] == '-';
    (*at)++;
  }
  if (*at >= size || !isdigit(data[*at])) return false;
  uint64_t number = 0;
  bool saturated = false;
  while (*at < size && isdigit(data[*at])) {
    uint64_t digit = static_cast<uint64_t>(data[*at] - '0');
    if (number > (UINT64_MAX - digit) / 10) saturated = true;
    if (!saturated) number = number * 10 + digit;
    (*at)++;
  }
  *value = saturated ? UINT64_MAX : (negative ? 0 - number : number);
  return true;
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
  bool loaded = read_counters_file(&total, &failures);
  size_t at = 0;
  while (at < size && isspace(data[at])) at++;
  if (at == size) {
    // Nothing but blanks: the scan meets the end of the input.
    if (loaded || total != 11 || failures != 22) fail("blank counters changed the counts");
    return;
  }
  uint64_t expected_total = 0;
  uint64_t expected_failures = 0;
  at = 0;
  if (scan_number(data, size, &at, &expected_total) && at < size && data[at] == ',') {
    at++;
    if (!scan_number(data, size, &at, &expected_failures)) expected_failures = 0;
  }
  if (!loaded) fail("counters with a field were not loaded");
  if (total != expected_total) fail("total count");
  if (failures != expected_failures) fail("failure count");
}

void check_round_trip(const uint8_t* data, size_t size) {
  uint64_t values[2] = {0, 0};
  memcpy(values, data, size < sizeof(values) ? size : sizeof(values));
  if (!write_counters_file(values[0], values[1])) fail("counters file not written");
  uint64_t total = 0;
  uint64_t failures = 0;
  if (!read_counters_file(&total, &failures) || total != values[0] || failures != values[1]) {
    fail("the counters read back differ from those written");
  }
  int32_t type = size > 0 ? static_cast<int32_t>(data[size - 1] % 3) : 0;
  if (!write_flag_file(type)) fail("flag file not written");
  if (read_flag_byte() != (type == 0 ? '1' : '0')) fail("the flag read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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

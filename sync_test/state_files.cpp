#include "sync_test/state_files.h"

#include <cstdio>

#include "sync_test/sync_paths.h"

int read_flag_byte() {
  FILE* flag = fopen(SYNC_FLAG_FILE, "r");
  if (flag == nullptr) return EOF;
  int byte = fgetc(flag);
  fclose(flag);
  return byte;
}

char flag_start_letter(int flag_byte) { return flag_byte == '0' ? 'A' : 'B'; }

int32_t flag_last_type(int flag_byte) {
  if (flag_byte == '0') return 0;
  if (flag_byte == '1') return 1;
  return 2;
}

int32_t flag_worker_folder(int flag_byte) { return flag_byte == '1' ? 1 : 0; }

bool write_flag_file(int32_t type) {
  FILE* flag = fopen(SYNC_FLAG_FILE, "w");
  if (flag == nullptr) return false;
  fputc(type == 0 ? '1' : '0', flag);
  fclose(flag);
  return true;
}

bool write_counters_file(uint64_t total, uint64_t failures) {
  FILE* counters = fopen(SYNC_COUNTERS_FILE, "w");
  if (counters == nullptr) return false;
  int written = fprintf(counters, "%lu,%lu", static_cast<unsigned long>(total),
                        static_cast<unsigned long>(failures));
  fclose(counters);
  return written >= 0;
}

bool read_counters_file(uint64_t* total, uint64_t* failures) {
  FILE* counters = fopen(SYNC_COUNTERS_FILE, "r");
  if (counters == nullptr) return false;
  unsigned long read_total = 0;
  unsigned long read_failures = 0;
  int scanned = fscanf(counters, "%lu,%lu", &read_total, &read_failures);
  fclose(counters);
  if (scanned < 0) return false;
  *total = read_total;
  *failures = read_failures;
  return true;
}

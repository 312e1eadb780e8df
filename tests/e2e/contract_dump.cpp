// Prints what the host relies on from the library, as the library's own code
// has it: the log tags, the item table's names in order, the write sizes, the
// files per item, the sync worker's cycles and buffer, the folder and file
// names, a worker's file name, the last types of the flag's bytes, what the
// state-file writers put into the flag and counters files, and a clock text
// as log lines carry it. ContractCase
// compares every line with the host's LibraryContract and DeviceStorage.
// Runs in the sandbox: it writes the state files on its /sdcard.
//
//   contract_dump    one "KEY VALUE" line each; VALUE runs to the end of the line
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "api_test/api_paths.h"
#include "api_test/item_table.h"
#include "api_test/items.h"
#include "base/log.h"
#include "base/time_stamp.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_paths.h"
#include "sync_test/sync_worker.h"

namespace {

// The content of a small file, or "-" when it cannot be read.
void print_file(const char* key, const char* path) {
  char content[128] = {};
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    printf("%s -\n", key);
    return;
  }
  size_t length = fread(content, 1, sizeof(content) - 1, file);
  fclose(file);
  content[length] = '\0';
  printf("%s %s\n", key, content);
}

}  // namespace

int main() {
  printf("tag.api %s\n", FILESYS_API_TAG);
  printf("tag.sync %s\n", FILESYS_SYNC_TAG);
  for (const TestItem& item : test_items) printf("item %s\n", item.name);
  for (uint64_t size : write_sizes) printf("write_size %llu\n", static_cast<unsigned long long>(size));
  printf("files_per_item %llu\n", static_cast<unsigned long long>(times));
  printf("sync.cycles %d\n", kSyncCycles);
  printf("sync.buffer_size %zu\n", kSyncBufferSize);
  TimeStamp clock = {};
  get_time_stamp(clock);
  printf("clock_text %s\n", clock);

  printf("path.api_work %s\n", API_WORK_DIR);
  printf("path.api_result %s\n", API_RESULT_FILE);
  printf("path.sync_work %s\n", SYNC_DIR);
  printf("path.sync_log %s\n", SYNC_LOG_FILE);
  printf("path.sync_result %s\n", SYNC_RESULT_FILE);
  printf("path.sync_fallback %s\n", SYNC_FALLBACK_FILE);
  printf("path.flag %s\n", SYNC_FLAG_FILE);
  printf("path.counters %s\n", SYNC_COUNTERS_FILE);
  printf("path.sync_files %s\n", SYNC_FILES_DIR);
  printf("path.folder_a %s\n", SYNC_DIR_A);
  printf("path.folder_b %s\n", SYNC_DIR_B);
  char test_file[kSyncPathSize] = {};
  format_test_file_path(test_file, sizeof(test_file), SYNC_DIR_A, 7);
  printf("test_file %s\n", test_file);

  // The state-file writers of the once-step: folder number 0 is A, 1 is B.
  mkdir("/sdcard/Kalvoro", 0777);
  mkdir(SYNC_DIR, 0777);
  printf("last_type.flag_0 %d\n", static_cast<int>(flag_last_type('0')));
  printf("last_type.flag_1 %d\n", static_cast<int>(flag_last_type('1')));
  printf("last_type.flag_x %d\n", static_cast<int>(flag_last_type('x')));
  write_flag_file(0);
  print_file("flag.wrote_a", SYNC_FLAG_FILE);
  write_flag_file(1);
  print_file("flag.wrote_b", SYNC_FLAG_FILE);
  write_counters_file(UINT64_MAX, 3);
  print_file("counters.written", SYNC_COUNTERS_FILE);
  return 0;
}

// The sync test's folder tree and file names on shared storage.
#pragma once

#include <cstddef>
#include <cstdio>

#define SYNC_DIR "/sdcard/Kalvoro/filesys_sync/"
#define SYNC_LOG_DIR "/sdcard/Kalvoro/filesys_sync/sync_log/"
#define SYNC_FILES_DIR "/sdcard/Kalvoro/filesys_sync/sync_files"
#define SYNC_DIR_A "/sdcard/Kalvoro/filesys_sync/sync_files/A"
#define SYNC_DIR_B "/sdcard/Kalvoro/filesys_sync/sync_files/B"
#define SYNC_LOG_FILE "/sdcard/Kalvoro/filesys_sync/sync_log/syncTest_log.txt"
#define SYNC_RESULT_FILE "/sdcard/Kalvoro/filesys_sync/sync_log/syncTest_res.txt"
#define SYNC_FALLBACK_FILE "/sdcard/filesys_debug.log"
#define SYNC_FLAG_FILE "/sdcard/Kalvoro/filesys_sync/sync_last_flag.txt"
#define SYNC_COUNTERS_FILE "/sdcard/Kalvoro/filesys_sync/sync_times.txt"
#define SYNC_TEST_FILE_BASE "sync_TestFile"

// The sync test's path buffer, shared by its driver and the previous round's
// clean-up; cleared before each use and formatted with this bound.
constexpr int kSyncPathSize = 256;
extern char sync_path[kSyncPathSize];

// The test file of the worker with `index` in `folder` (a path without a
// trailing slash), formatted into `path` with the bound `size`.
inline void format_test_file_path(char* path, size_t size, const char* folder, int index) {
  snprintf(path, size, "%s/%s_%d.txt", folder, SYNC_TEST_FILE_BASE, index);
}

// The sync test's folder tree and file names on shared storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define SYNC_DIR "/sdcard/Kalvoro/filesys_sync/"
#define SYNC_LOG_DIR "/sdcard/Kalvoro/filesys_sync/sync_log/"
#define SYNC_FILES_DIR "/sdcard/Kalvoro/filesys_sync/sync_files"
#define SYNC_DIR_A "/sdcard/Kalvoro/filesys_sync/sync_files/A"
#define SYNC_DIR_B "/sdcard/Kalvoro/filesys_sync/sync_files/B"
#define SYNC_LOG_FILE "/sdcard/Kalvoro/filesys_sync/sync_log/syncTest_log.txt"
#define SYNC_RESULT_FILE "/sdcard/Kalvoro/filesys_sync/sync_log/syncTest_res.txt"
#define SYNC_FALLBACK_FILE "/sdcard/filesys_debug.log"
// The state files, directly in the sync folder, by name and by path.
#define SYNC_FLAG_NAME "sync_last_flag.txt"
#define SYNC_COUNTERS_NAME "sync_times.txt"
#define SYNC_FLAG_FILE SYNC_DIR SYNC_FLAG_NAME
#define SYNC_COUNTERS_FILE SYNC_DIR SYNC_COUNTERS_NAME
// Where a state file's new content is made before it replaces the file.
#define SYNC_FLAG_TEMP_NAME SYNC_FLAG_NAME ".tmp"
#define SYNC_COUNTERS_TEMP_NAME SYNC_COUNTERS_NAME ".tmp"
#define SYNC_TEST_FILE_BASE "sync_TestFile"

// Folder numbers of a worker's file: A, B, and any other number for the
// sync files folder itself.
constexpr int32_t kWorkerFolderA = 0;
constexpr int32_t kWorkerFolderB = 1;
constexpr int32_t kWorkerFilesFolder = 2;

// The sync test's path buffer, shared by its driver and the previous round's
// clean-up; cleared before each use and formatted with this bound.
constexpr int kSyncPathSize = 256;
extern char sync_path[kSyncPathSize];

// The test file of the worker with `index` in `folder` (a path without a
// trailing slash), formatted into `path` with the bound `size`.
inline void format_test_file_path(char* path, size_t size, const char* folder, int index) {
  snprintf(path, size, "%s/%s_%d.txt", folder, SYNC_TEST_FILE_BASE, index);
}

// The name of that file in its folder.
inline void format_test_file_name(char* name, size_t size, int index) {
  snprintf(name, size, "%s_%d.txt", SYNC_TEST_FILE_BASE, index);
}

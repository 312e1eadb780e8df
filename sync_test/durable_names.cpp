/*
 * Makes names durable by fsyncing the folder that holds them, which is found by cutting the last
 * component off a path.
 */
#include "sync_test/durable_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/safe_folders.h"
#include "base/log.h"

namespace {

constexpr size_t kFolderPathSize = 256;

}  // namespace

bool sync_folder_entries(const char* folder) {
  int error = fsync_folder(folder);
  if (error == 0) return true;
  LOG_SYNC("[syncTest]: ERROR: fsync folder %s failed. INFO:%s \n", folder, strerror(error));
  return false;
}

bool sync_folder_above(const char* path) {
  char above[kFolderPathSize] = {0};
  snprintf(above, sizeof(above), "%s", path);
  size_t length = strlen(above);
  while (length > 1 && above[length - 1] == '/') above[--length] = '\0';
  // For /sdcard/x/y/ the loop has left /sdcard/x/y, and the cut at this slash gives /sdcard/x.
  char* slash = strrchr(above, '/');
  if (slash == nullptr || slash == above) return true;  // /sdcard itself is the system's
  *slash = '\0';
  return sync_folder_entries(above);
}

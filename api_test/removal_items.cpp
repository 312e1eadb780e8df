// The items that remove the test files and create and remove the folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "api_test/api_paths.h"
#include "api_test/failure_count.h"
#include "api_test/file_loop.h"
#include "api_test/items.h"

namespace {

bool remove_file(const char* path, uint32_t) {
  if (remove(path) < 0) {
    COUNT_API_FAILURE("### ERROR: remove  %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

void remove_invalid(const char* path) { remove(path); }

bool unlink_file(const char* path, uint32_t) {
  if (unlink(path) < 0) {
    COUNT_API_FAILURE("### ERROR: unlink  %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

void unlink_invalid(const char* path) { unlink(path); }

// Test folders get no permission bits at all.
bool mkdir_folder(const char* path, uint32_t) {
  if (mkdir(path, 0) < 0) {
    COUNT_API_FAILURE("### ERROR: mkdir  %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

void mkdir_invalid(const char* path) { mkdir(path, 0); }

bool rmdir_folder(const char* path, uint32_t) {
  if (rmdir(path) < 0) {
    COUNT_API_FAILURE("### ERROR: rmdir %s failed, INFO:%s.\n", path);
    return false;
  }
  return true;
}

void rmdir_invalid(const char* path) { rmdir(path); }

}  // namespace

void create_open_close_remove_item(TestItem*) {
  run_file_loop({API_FILES_DIR, "file", remove_file, remove_invalid});
}

// Makes the test files anew, which the remove item has just removed, and
// removes them again with unlink; both steps belong to the timed item.
void create_open_close_unlink_item(TestItem* item) {
  create_open_close_item(item);
  run_file_loop({API_FILES_DIR, "file", unlink_file, unlink_invalid});
}

void mkdir_item(TestItem*) {
  run_file_loop({API_DIRS_DIR, "dir", mkdir_folder, mkdir_invalid});
}

void remove_dir_item(TestItem*) {
  run_file_loop({API_DIRS_DIR, "dir", rmdir_folder, rmdir_invalid});
}

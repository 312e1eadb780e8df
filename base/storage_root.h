// The storage under test as the tests reach their own files and folders.
// Each of their paths, "/sdcard/...", is resolved beneath a descriptor of
// /sdcard that the start call holds for its whole run (base/path_beneath.h):
// a link that another application puts anywhere in such a path, at any
// moment, is never followed, so nothing outside the storage is created,
// written, read or removed through it. /sdcard itself is the system's (on a
// device a link to the storage) and is followed once, when it is opened.
// The log lines keep naming the full paths.
#pragma once

#include <sys/types.h>

#include <cstddef>

#define STORAGE_ROOT "/sdcard"

// Room for the last component of a storage path.
constexpr size_t kStorageNameSize = 256;

// /sdcard held open (O_PATH | O_DIRECTORY) while it lasts: a start call
// holds it for its run and passes fd() to begin_run. fd() is -1 when
// /sdcard cannot be opened; the run's opens then fail as they would.
class StorageHold {
 public:
  StorageHold();
  ~StorageHold();
  StorageHold(const StorageHold&) = delete;
  StorageHold& operator=(const StorageHold&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the storage path `path` beneath /sdcard with `flags` and `mode`, as
// open_beneath does (a trailing slash asks for a folder). A path that is not
// below /sdcard fails with EXDEV.
int open_in_storage(const char* path, int flags, mode_t mode);

// Opens the folder that holds the storage path `path` (O_PATH |
// O_DIRECTORY; trailing slashes of `path` are ignored) and writes the last
// component of `path` into `name` of `size` bytes. -1 with errno set: ELOOP
// for a link in a folder above, ENOENT or ENOTDIR when one is missing or is
// not a folder.
int open_storage_parent(const char* path, char* name, size_t size);

// Writes into `link` (of `size` bytes) the first component of the storage
// path `path`, below /sdcard and above its last one, that is a link, and
// returns true; false when there is none (also when one was swapped back
// meanwhile). Only for naming it in a log line.
bool find_link_in_storage(const char* path, char* link, size_t size);

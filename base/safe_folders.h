// The tests' own folders on shared storage, which other applications can
// write. Each folder is reached beneath the run's descriptor of /sdcard
// without following a link (base/storage_root.h), and is made, looked at and
// removed through the descriptor of the folder above it, so that nothing is
// ever created, written or removed through a link put in its place or in
// the place of a folder above it, at whatever moment. A link in the folder's
// own place is removed as a link (never followed), and only a real folder is
// removed with what it holds, on descriptors (base/folder_tree_removal.h).
#pragma once

#include <sys/types.h>

#include <cstddef>

// How a test writes these lines: its log tag, the head of its error lines
// and their end.
struct FolderLog {
  const char* tag;
  const char* error_head;
  const char* line_end;
};
extern const FolderLog kApiFolderLog;   // "### ERROR: ... .\n"
extern const FolderLog kSyncFolderLog;  // "[syncTest]: ERROR: ... \n"

// True when `path` and every folder above it below /sdcard are real
// folders, none of them a link. A trailing slash is ignored.
bool is_real_folder(const char* path);

// True when something stands at `path` (a link is not followed), or when
// that cannot be told without following a link in a folder above it.
bool storage_entry_exists(const char* path);

// Makes the folder `path` with `mode`, the result of mkdir not examined (the
// caller checks the folder). A link in its place is removed as a link and the
// folder made in its place; a link above it is left alone and nothing is
// made. Each link logs one line. Returns the failures to count: 1 when a link
// was found, else 0.
int make_test_folder(const char* path, mode_t mode, const FolderLog& log);

// Makes the entries of the folder `path` durable: the folder, reached
// beneath /sdcard without following a link, is opened and fsynced. A name
// made, renamed or removed in a folder is on storage only after that folder's
// fsync (POSIX promises no more). Returns 0, or the errno of the open or the
// sync.
int fsync_folder(const char* path);

// Removes the folder `path` with everything in it when it is a real folder
// (a link inside is removed as a link); nothing there is no failure. A link
// in its place is removed as a link; anything else that is not a folder,
// and anything below a link above it, is left alone. Each of these logs one
// line. Returns the failures to count: 1 for a link or a thing that is not a
// folder, else 0 (also when nothing is there).
int remove_test_folder(const char* path, const FolderLog& log);

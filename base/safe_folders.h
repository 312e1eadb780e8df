// The tests' own folders on shared storage, which other applications can
// write: each is looked at with lstat right before it is made, used or
// removed, together with the folders above it below /sdcard, so that nothing
// is ever created, written or removed through a link put in their place. A
// link is removed as a link (never followed), and only a real folder is
// removed with what it holds.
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

// Makes the folder `path` with `mode`, the result of mkdir not examined (the
// caller checks the folder). A link in its place is removed as a link and the
// folder made in its place; a link above it is left alone and nothing is
// made. Each link logs one line. Returns the failures to count: 1 when a link
// was found, else 0.
int make_test_folder(const char* path, mode_t mode, const FolderLog& log);

// Removes the folder `path` with everything in it ("rm -rf" of the path
// without a trailing slash, formatted into `command` of `size` bytes and run
// through the shell, which never follows a link inside) when it is a real
// folder or nothing is there. A link in its place is removed as a link; anything else that is not
// a folder, and anything below a link above it, is left alone. Each of these
// logs one line. Returns the failures to count: 1 for a link or a thing that
// is not a folder, else 0 (also when nothing is there).
int remove_test_folder(const char* path, char* command, size_t size, const FolderLog& log);

// Opening the tests' own files on shared storage, where another application
// may have put a link, a FIFO, a device or a second name of a file of its
// own in their place. Only a regular file with one name is ever opened: a
// link in the last component is never followed (O_NOFOLLOW), nothing blocks
// on a special file (O_NONBLOCK, cleared once the file is accepted), and a
// truncation happens only after the file was accepted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Writes into `link` (of `size` bytes) the first folder above `path`, below
// /sdcard, that is a link, and returns true; false when there is none. The
// folders above /sdcard are the system's (on a device /sdcard is a link).
bool find_link_above(const char* path, char* link, size_t size);

// Opens `path` with `flags` and `mode` as open() does, with O_NOFOLLOW,
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC added; O_TRUNC is applied with
// ftruncate after the checks. Returns a blocking descriptor of a regular file
// with one link, or -1 with errno set. When something other than such a file
// stands at `path`, errno tells what it is (ELOOP a link, EISDIR a folder,
// ENXIO a FIFO, socket or device, EMLINK a file with a second name; ELOOP
// also for a link in a folder above it, which is not followed either) and
// `*refused` is set; for every other failure `*refused` is cleared. `refused` may be null.
int open_test_file(const char* path, int flags, mode_t mode, bool* refused);

// The same, as a stream of fdopen mode `stream_mode`; the stream owns the
// descriptor. Returns null with errno set when the file is refused or
// cannot be opened.
FILE* open_test_stream(const char* path, int flags, const char* stream_mode, bool* refused);

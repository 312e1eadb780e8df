// Opening the tests' own files on shared storage, where another application
// may have put a link, a FIFO, a device or a second name of a file of its
// own in their place. The file is opened in its folder, which is reached
// beneath the run's descriptor of /sdcard without following a link
// (base/storage_root.h); only a regular file with one name is ever opened: a
// link is never followed, nothing blocks on a special file (O_NONBLOCK,
// cleared once the file is accepted), and a truncation happens only after
// the file was accepted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Opens the storage path `path` with `flags` and `mode` as open() does, with
// O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and O_CLOEXEC added; O_TRUNC is applied
// with ftruncate after the checks. Returns a blocking descriptor of a regular
// file with one link, or -1 with errno set. When something the tests must
// not open stands at `path`, errno tells what it is (ELOOP a link, also a
// link in a folder above; ENXIO a FIFO, socket or device; EMLINK a file with
// a second name) and `*refused` is set; for every other failure, a folder
// in the file's place (EISDIR) among them, `*refused` is cleared. `refused`
// may be null.
int open_test_file(const char* path, int flags, mode_t mode, bool* refused);

// The same, as a stream of fdopen mode `stream_mode`; the stream owns the
// descriptor. Returns null with errno set when the file is refused or
// cannot be opened.
FILE* open_test_stream(const char* path, int flags, const char* stream_mode, bool* refused);

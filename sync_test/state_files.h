// The two state files that carry the sync-reboot test across restarts of the
// device: the flag file (which folder the last round wrote: "1" for A, "0"
// for B, a single character) and the counters file ("total,failures", two
// unsigned decimal numbers and nothing else). Every access opens the file,
// reads or writes it and closes it again.
#pragma once

#include <cstdint>

// The first byte of the flag file, or EOF when the file is empty, missing or
// cannot be opened.
int read_flag_byte();

// What the readers make of that byte.
// Start letter of the sync-reboot test's start line: 'A' for "0", else 'B'.
char flag_start_letter(int flag_byte);
// Last type of a round: 0 for "0" (B was written last), 1 for "1" (A was
// written last), 2 for anything else (first run).
int32_t flag_last_type(int flag_byte);
// Folder number of a worker: 1 (folder B) for "1", else 0 (folder A).
int32_t flag_worker_folder(int flag_byte);

// Creates or empties the flag file and writes "1" for folder number 0 and "0"
// for any other. Returns false when the file could not be opened.
bool write_flag_file(int32_t type);

// Creates or empties the counters file and writes "total,failures" into it.
// Returns true when the file opened and the write reported no error.
bool write_counters_file(uint64_t total, uint64_t failures);

// Scans the counters file with "total,failures". Returns true when the scan
// reported neither end of input nor an error; a number that did not match is
// then 0. Returns false for a missing, unreadable or empty file, leaving
// `total` and `failures` untouched.
bool read_counters_file(uint64_t* total, uint64_t* failures);

// What a process holds, read from /proc/self: open descriptors, threads,
// resident memory and what a descriptor refers to. The reliability tests
// compare these before and after a run to find what a run left behind.
#pragma once

#include <string>

// Open descriptors of this process (the one used for the count excluded).
int open_descriptor_count();

// Threads of this process.
int thread_count();

// Resident set size in KiB.
long resident_kib();

// What descriptor `fd` refers to ("/dev/pts/0", "pipe:[1234]"), or "" when it
// is not open.
std::string descriptor_target(int fd);

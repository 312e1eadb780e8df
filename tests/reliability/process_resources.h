// What a process holds, read from /proc/self: open descriptors, threads,
// resident memory and what a descriptor refers to. The reliability tests
// compare these before and after a run to find what a run left behind.
#pragma once

#include <string>

// Open descriptors of this process (the one used for the count excluded).
int open_descriptor_count();

// Threads of this process.
int thread_count();
// The thread count once it is back at `baseline`, or the count after two
// seconds: a joined thread can stay listed for a moment while the kernel
// reaps it (longer under an emulator), a thread left running stays.
int thread_count_settled(int baseline);

// Resident set size in KiB.
long resident_kib();

// What descriptor `fd` refers to ("/dev/pts/0", "pipe:[1234]"), or "" when it
// is not open.
std::string descriptor_target(int fd);

// Fault injection for the unit tests. The test binaries are linked with
// --wrap for the system calls that the library makes, so each call first asks
// the installed hook, with the call's name and the path it works on (for calls
// on a descriptor or stream, the path the descriptor refers to).
#pragma once

#include <functional>

// Returns 0 to let the call through, or an errno value to fail it with.
using FaultHook = std::function<int(const char* call, const char* path)>;

void set_fault_hook(FaultHook hook);
void clear_fault_hook();

// A fixed calendar time for the library's time() calls; cleared by the fixture.
void set_fake_time(long seconds);
void clear_fake_time();

// Moves the library's wall clock (gettimeofday) forward by `microseconds`
// on top of what it has been moved already; cleared by the fixture.
void advance_wall_clock(long microseconds);
void reset_wall_clock();

// Wrapped calls: time gettimeofday open close access stat rename utime fsync fopen fwrite
// fread fflush fclose write read remove unlink mkdir rmdir malloc calloc pthread_create opendir,
// and the calls on a folder descriptor under the names of their path calls, with the
// path they work on (the folder's path and the name): openat and openat2 (through
// syscall) as "open", mkdirat as "mkdir", unlinkat as "unlink" or, with
// AT_REMOVEDIR, "rmdir", renameat as "rename", fdopendir as "opendir".
// A failed fwrite or fread reports 0 elements, fread with the stream's error
// indicator set; a failed malloc, calloc,
// fopen or opendir returns null; pthread_create returns the errno value.
// The streams' own reads and writes inside the C library are not wrapped:
// write and read are the library's direct calls on a descriptor.

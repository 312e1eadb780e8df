// The C library's own functions behind the wrapper's: what each wrapper
// calls, and what the wrapper itself uses for its files, so that its own
// work is never timed.
#pragma once

#include <sys/types.h>

#include "host/latency/call_kinds.h"

// Looks every function up once, when the wrapper is loaded.
void resolve_next_calls();

// The next definition of `call` (the C library's), looked up on first use;
// `call` is one of those named as their symbols (before kFflushStdout).
void* next_call(CallKind call);
void* next_pthread_create();

// The calls on a folder descriptor that are timed as their path calls.
int next_openat(int folder_fd, const char* path, int flags, mode_t mode);
int next_mkdirat(int folder_fd, const char* path, mode_t mode);
int next_unlinkat(int folder_fd, const char* path, int flags);
int next_renameat(int from_fd, const char* from, int to_fd, const char* to);

int next_open(const char* path, int flags, mode_t mode);
ssize_t next_write(int fd, const void* data, size_t size);
int next_close(int fd);
int next_rename(const char* from, const char* to);

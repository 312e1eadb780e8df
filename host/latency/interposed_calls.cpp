// The latency wrapper: preloaded into a test's JVM (LD_PRELOAD), it times
// the calls that the library makes to the C library and records them per
// part of the test (latency_store.h), and writes them out (latency_snapshot.h).
// Each call is timed with CLOCK_MONOTONIC immediately before and after the
// C library's own function, and returns that function's result with its
// errno. Calls from anything but the library pass straight through.
//
// The parts come from the library's own log lines, which it logs through
// the log library the wrapper also stands in front of: "test item:%s" starts
// an item, "test time:%lld" ends it; threads that the library creates are
// workers, and a worker's once-step runs from its "sync 100 times finish!"
// line to its restart request (or the line that says there is none).
//
// Environment: FILESYS_LATENCY_DIR, the folder of the records (without it
// nothing is recorded); FILESYS_LATENCY_CALLER, the object whose calls are
// timed (default libjni_filesys_test.so). The wrapper takes itself out of
// LD_PRELOAD when it is loaded, so the shells and programs that the library
// starts run without it.
#undef _FORTIFY_SOURCE
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "host/latency/caller_range.h"
#include "host/latency/call_kinds.h"
#include "host/latency/latency_snapshot.h"
#include "host/latency/latency_store.h"
#include "host/latency/next_calls.h"
#include "host/latency/open_mode_argument.h"

namespace {

bool active = false;
std::atomic<unsigned> passes_started{0};
std::atomic<unsigned> rounds_started{0};

#define CALLER reinterpret_cast<uintptr_t>(__builtin_return_address(0))

#define NEXT(kind, name) reinterpret_cast<decltype(&::name)>(next_call(kind))

uint64_t now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// True for a call of the library's; its thread is readied for recording.
bool from_library(uintptr_t caller) {
  if (!active) return false;
  int error = errno;
  bool ours = called_from_library(caller);
  if (ours) latency_thread_ready();
  errno = error;
  return ours;
}

// Times `call` when it is the library's, and records it with the outcome
// that `failed` reads from its result.
template <typename Call, typename Failed>
auto timed(CallKind kind, uintptr_t caller, Call call, Failed failed) {
  if (!from_library(caller)) return call();
  uint64_t start = now_ns();
  auto result = call();
  uint64_t end = now_ns();
  int error = errno;
  record_latency(kind, failed(result), end - start);
  errno = error;
  return result;
}

bool negative(int result) { return result < 0; }
bool negative_size(ssize_t result) { return result < 0; }

// Removes this library from LD_PRELOAD, keeping whatever else is preloaded.
void leave_preload() {
  const char* preload = getenv("LD_PRELOAD");
  Dl_info self;
  if (preload == nullptr || dladdr(reinterpret_cast<void*>(&leave_preload), &self) == 0 || self.dli_fname == nullptr) {
    return;
  }
  const char* own = strrchr(self.dli_fname, '/');
  own = own == nullptr ? self.dli_fname : own + 1;
  std::string kept;
  std::string list(preload);
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find_first_of(": ", from);
    if (to == std::string::npos) to = list.size();
    std::string entry = list.substr(from, to - from);
    size_t slash = entry.rfind('/');
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (!entry.empty() && name != own) kept += (kept.empty() ? "" : ":") + entry;
    from = to + 1;
  }
  if (kept.empty()) {
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", kept.c_str(), 1);
  }
}

__attribute__((constructor)) void start_wrapper() {
  resolve_next_calls();
  leave_preload();
  const char* folder = getenv("FILESYS_LATENCY_DIR");
  if (folder == nullptr || folder[0] == '\0') return;
  const char* caller = getenv("FILESYS_LATENCY_CALLER");
  init_caller_range(caller != nullptr && caller[0] != '\0' ? caller : "libjni_filesys_test.so");
  init_latency_store();
  init_latency_snapshots(folder);
  active = true;
}

__attribute__((destructor)) void end_wrapper() {
  if (active) write_latency_snapshot(0, "exit");
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Follows the library's log lines that start and end the parts and periods.
void note_log_line(const char* format, va_list args) {
  int error = errno;
  if (strcmp(format, "test item:%s\n") == 0) {
    const char* name = va_arg(args, const char*);
    CallerPart part = name == nullptr ? kDriver : item_part(name);
    if (part == kFirstItem) {
      unsigned pass = passes_started.fetch_add(1) + 1;
      if (pass > 1) write_latency_snapshot(pass - 1, "a file API pass starts");
    }
    set_current_part(part);
  } else if (strcmp(format, "test time:%lld\n") == 0) {
    set_current_part(kDriver);
  } else if (strcmp(format, "[syncTest]: ####################: Loop: %u\n") == 0) {
    unsigned round = rounds_started.fetch_add(1) + 1;
    if (round > 1) write_latency_snapshot(round - 1, "a close-time round starts");
  } else if (starts_with(format, "[syncTest]: INFO -- sync 100 times finish!")) {
    set_current_part(kOnceStep);
  } else if (starts_with(format, "[syncTest] INFO --- do_reboot")) {
    // The restart may end the process at once: the records go out first.
    write_latency_snapshot(0, "restart request");
    set_current_part(kWorker);
  } else if (starts_with(format, "[syncTest] INFO --- no reboot")) {
    set_current_part(kWorker);
  } else if (strstr(format, "    Finish Test ") != nullptr || starts_with(format, "total times:")) {
    write_latency_snapshot(0, "the test's end");
  }
  errno = error;
}

struct WorkerStart {
  void* (*body)(void*);
  void* argument;
};

void* start_worker(void* start) {
  WorkerStart worker = *static_cast<WorkerStart*>(start);
  free(start);
  set_current_part(kWorker);
  return worker.body(worker.argument);
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int __android_log_print(int priority, const char* tag, const char* format, ...) {
  uintptr_t caller = CALLER;
  va_list args;
  va_start(args, format);
  if (format != nullptr && from_library(caller)) {
    va_list copy;
    va_copy(copy, args);
    note_log_line(format, copy);
    va_end(copy);
  }
  int result = __android_log_vprint(priority, tag, format, args);
  va_end(args);
  return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  auto next = reinterpret_cast<decltype(&::pthread_create)>(next_pthread_create());
  if (!from_library(CALLER)) return next(thread, attributes, body, argument);
  int error = errno;
  WorkerStart* start = static_cast<WorkerStart*>(malloc(sizeof(WorkerStart)));
  errno = error;
  if (start == nullptr) return next(thread, attributes, body, argument);
  *start = {body, argument};
  int result = next(thread, attributes, start_worker, start);
  if (result != 0) free(start);
  return result;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  return timed(kOpen, CALLER, [&] { return next_open(path, flags, mode); }, negative);
}

int close(int fd) {
  return timed(kClose, CALLER, [&] { return NEXT(kClose, close)(fd); }, negative);
}

int access(const char* path, int mode) __THROW {
  return timed(kAccess, CALLER, [&] { return NEXT(kAccess, access)(path, mode); }, negative);
}

int stat(const char* path, struct stat* status) __THROW {
  return timed(kStat, CALLER, [&] { return NEXT(kStat, stat)(path, status); }, negative);
}

int chmod(const char* path, mode_t mode) __THROW {
  return timed(kChmod, CALLER, [&] { return NEXT(kChmod, chmod)(path, mode); }, negative);
}

int rename(const char* from, const char* to) __THROW {
  return timed(kRename, CALLER, [&] { return NEXT(kRename, rename)(from, to); }, negative);
}

int utime(const char* path, const struct utimbuf* times) __THROW {
  return timed(kUtime, CALLER, [&] { return NEXT(kUtime, utime)(path, times); }, negative);
}

ssize_t write(int fd, const void* data, size_t size) {
  return timed(kWrite, CALLER, [&] { return NEXT(kWrite, write)(fd, data, size); }, negative_size);
}

ssize_t read(int fd, void* data, size_t size) {
  return timed(kRead, CALLER, [&] { return NEXT(kRead, read)(fd, data, size); }, negative_size);
}

int fsync(int fd) {
  return timed(kFsync, CALLER, [&] { return NEXT(kFsync, fsync)(fd); }, negative);
}

void sync() __THROW {
  uintptr_t caller = CALLER;
  timed(kSync, caller, [] { NEXT(kSync, sync)(); return 0; }, [](int) { return false; });
}

int remove(const char* path) __THROW {
  return timed(kRemove, CALLER, [&] { return NEXT(kRemove, remove)(path); }, negative);
}

int unlink(const char* path) __THROW {
  return timed(kUnlink, CALLER, [&] { return NEXT(kUnlink, unlink)(path); }, negative);
}

int mkdir(const char* path, mode_t mode) __THROW {
  return timed(kMkdir, CALLER, [&] { return NEXT(kMkdir, mkdir)(path, mode); }, negative);
}

int rmdir(const char* path) __THROW {
  return timed(kRmdir, CALLER, [&] { return NEXT(kRmdir, rmdir)(path); }, negative);
}

FILE* fopen(const char* path, const char* mode) {
  return timed(kFopen, CALLER, [&] { return NEXT(kFopen, fopen)(path, mode); }, [](FILE* stream) { return stream == nullptr; });
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return timed(kFwrite, CALLER, [&] { return NEXT(kFwrite, fwrite)(data, size, count, stream); },
               [&](size_t written) { return written < count && size != 0; });
}

int fflush(FILE* stream) {
  CallKind kind = stream == stdout ? kFflushStdout : stream == stderr ? kFflushStderr : kFflush;
  return timed(kind, CALLER, [&] { return NEXT(kFflush, fflush)(stream); }, [](int result) { return result != 0; });
}

size_t fread(void* data, size_t size, size_t count, FILE* stream) {
  return timed(kFread, CALLER, [&] { return NEXT(kFread, fread)(data, size, count, stream); },
               [&](size_t got) { return got < count && ferror(stream) != 0; });
}

int fclose(FILE* stream) {
  return timed(kFclose, CALLER, [&] { return NEXT(kFclose, fclose)(stream); }, [](int result) { return result != 0; });
}

// The library reaches its files and folders beneath the storage's
// descriptor: these calls on a folder descriptor are timed as their path
// calls (open, mkdir, unlink or, with AT_REMOVEDIR, rmdir, rename).
int openat(int folder_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  return timed(kOpen, CALLER, [&] { return next_openat(folder_fd, path, flags, mode); }, negative);
}

int mkdirat(int folder_fd, const char* path, mode_t mode) __THROW {
  return timed(kMkdir, CALLER, [&] { return next_mkdirat(folder_fd, path, mode); }, negative);
}

int unlinkat(int folder_fd, const char* path, int flags) __THROW {
  CallKind kind = (flags & AT_REMOVEDIR) != 0 ? kRmdir : kUnlink;
  return timed(kind, CALLER, [&] { return next_unlinkat(folder_fd, path, flags); }, negative);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) __THROW {
  return timed(kRename, CALLER, [&] { return next_renameat(from_fd, from, to_fd, to); }, negative);
}

int system(const char* command) {
  return timed(kSystem, CALLER, [&] { return NEXT(kSystem, system)(command); }, [](int result) { return result == -1; });
}

}  // extern "C"
#pragma GCC visibility pop

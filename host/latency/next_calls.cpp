/*
 * Finds the C library's own functions behind the wrapper's definitions and calls them, so that the
 * wrapper can reach them without entering itself. look_up asks dlsym for the next definition after
 * this object and keeps the pointer in an atomic cache. resolve_next_calls fills the caches when
 * the wrapper is loaded; the accessors go through the same look_up, so one used earlier resolves
 * its function itself.
 */
#include "host/latency/next_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by CallKind; null means not looked up yet.
std::atomic<void*> next_calls[kCallKindCount];
std::atomic<void*> pthread_create_call;
std::atomic<void*> openat_call;
std::atomic<void*> mkdirat_call;
std::atomic<void*> unlinkat_call;
std::atomic<void*> renameat_call;

// Never returns null. Two threads may both miss the cache, but they store the same pointer, so no
// lock is needed.
void* look_up(std::atomic<void*>& cache, const char* name) {
  void* function = cache.load(std::memory_order_acquire);
  if (function != nullptr) return function;
  function = dlsym(RTLD_NEXT, name);
  if (function == nullptr) {
    // Without the C library's function no call can go on: say which, and end.
    static const char kPrefix[] = "filesys latency: the C library has no ";
    (void)!write(STDERR_FILENO, kPrefix, sizeof(kPrefix) - 1);
    (void)!write(STDERR_FILENO, name, strlen(name));
    (void)!write(STDERR_FILENO, "\n", 1);
    abort();
  }
  cache.store(function, std::memory_order_release);
  return function;
}

}  // namespace

void resolve_next_calls() {
  // Stops before kFflushStdout: a flush of stdout is recorded under that kind, but its function is
  // fetched through kFflush.
  for (int call = 0; call < kFflushStdout; call++) next_call(static_cast<CallKind>(call));
  next_pthread_create();
  look_up(openat_call, "openat");
  look_up(mkdirat_call, "mkdirat");
  look_up(unlinkat_call, "unlinkat");
  look_up(renameat_call, "renameat");
}

// The entry in kCallNames serves both as the symbol for dlsym and as the call's label in the
// snapshot, so changing it changes both.
void* next_call(CallKind call) { return look_up(next_calls[call], kCallNames[call]); }

void* next_pthread_create() { return look_up(pthread_create_call, "pthread_create"); }

int next_open(const char* path, int flags, mode_t mode) {
  // The cast keeps the variadic type of open, as arguments may be passed differently to variadic
  // functions. The mode is handed on in every case; open ignores it unless the flags can create a
  // file.
  return reinterpret_cast<int (*)(const char*, int, ...)>(next_call(kOpen))(path, flags, mode);
}

// May write less than `size`; the caller has to go on with the rest.
ssize_t next_write(int fd, const void* data, size_t size) {
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(next_call(kWrite))(fd, data, size);
}

int next_close(int fd) { return reinterpret_cast<int (*)(int)>(next_call(kClose))(fd); }

int next_rename(const char* from, const char* to) {
  return reinterpret_cast<int (*)(const char*, const char*)>(next_call(kRename))(from, to);
}

// openat has no CallKind of its own and is timed as kOpen, so its pointer needs a separate cache;
// the same holds for the three functions below.
int next_openat(int folder_fd, const char* path, int flags, mode_t mode) {
  return reinterpret_cast<int (*)(int, const char*, int, ...)>(look_up(openat_call, "openat"))(folder_fd, path,
                                                                                              flags, mode);
}

int next_mkdirat(int folder_fd, const char* path, mode_t mode) {
  return reinterpret_cast<int (*)(int, const char*, mode_t)>(look_up(mkdirat_call, "mkdirat"))(folder_fd, path,
                                                                                             mode);
}

int next_unlinkat(int folder_fd, const char* path, int flags) {
  return reinterpret_cast<int (*)(int, const char*, int)>(look_up(unlinkat_call, "unlinkat"))(folder_fd, path,
                                                                                            flags);
}

int next_renameat(int from_fd, const char* from, int to_fd, const char* to) {
  return reinterpret_cast<int (*)(int, const char*, int, const char*)>(look_up(renameat_call, "renameat"))(
      from_fd, from, to_fd, to);
}

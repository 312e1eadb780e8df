/*
 * Puts a test's hook between the calling code and the C library. The linker's --wrap option sends
 * each wrapped call to its __wrap_ function, which gives the hook the call's name and a path, then
 * either fails with the errno value it returns or goes on to the __real_ function. One hook serves
 * all threads under hook_mutex, while a flag per thread lets the calls a hook makes itself pass.
 * The two clock wrappers ask no hook: they read atomics that the tests set.
 */
#include "tests/support/fault_injection.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ctime>
#include <mutex>

#include "host/latency/open_mode_argument.h"

extern "C" {
// With --wrap the linker binds each __real_ name to the C library's own function, so these need a
// declaration but no definition here.
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_access(const char* path, int mode);
int __real_stat(const char* path, struct stat* status);
int __real_rename(const char* from, const char* to);
int __real_utime(const char* path, const struct utimbuf* times);
int __real_fsync(int fd);
FILE* __real_fopen(const char* path, const char* mode);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
size_t __real_fread(void* data, size_t size, size_t count, FILE* stream);
int __real_fclose(FILE* stream);
int __real_fflush(FILE* stream);
ssize_t __real_write(int fd, const void* data, size_t count);
ssize_t __real_read(int fd, void* data, size_t count);
int __real_remove(const char* path);
int __real_unlink(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                          void* (*start)(void*), void* arg);
DIR* __real_opendir(const char* path);
int __real_openat(int folder_fd, const char* path, int flags, ...);
int __real_mkdirat(int folder_fd, const char* path, mode_t mode);
int __real_unlinkat(int folder_fd, const char* path, int flags);
int __real_renameat(int from_fd, const char* from, int to_fd, const char* to);
DIR* __real_fdopendir(int fd);
long __real_syscall(long number, ...);
time_t __real_time(time_t* out);
int __real_gettimeofday(struct timeval* now, void* zone);
}

namespace {

// Held while the hook runs, so hooks called from several threads run one at a time, and replacing
// or clearing a hook waits for a running one. The mutex is not recursive: a hook must not set or
// clear the hook itself.
std::mutex hook_mutex;
// Owned here; null means that no hook is installed. A plain pointer needs no constructor or
// destructor, so wrapped calls made before main or during exit can still read it.
FaultHook* installed_hook = nullptr;
// Per thread, so that while one thread is inside the hook, the calls of other threads are still
// asked about and wait their turn.
thread_local bool in_hook = false;
std::atomic<bool> fake_time_set{false};
std::atomic<long> fake_time_seconds{0};
std::atomic<long> wall_clock_offset_us{0};

// Asks the hook about one call; 0 lets it through. The hook's own calls (and
// anything the test framework does inside it) pass unasked.
int ask(const char* call, const char* path) {
  // Has to come before the lock: the hook runs with the mutex held, and a wrapped call from inside
  // it would otherwise lock the same mutex twice on one thread.
  if (in_hook) return 0;
  std::lock_guard<std::mutex> lock(hook_mutex);
  if (installed_hook == nullptr) return 0;
  in_hook = true;
  int error = (*installed_hook)(call, path != nullptr ? path : "");
  in_hook = false;
  return error;
}

// Lets the wrappers skip building a path or size text when nobody will read it. The answer can be
// out of date once the lock is dropped, which does no harm because ask() looks at the pointer
// again under its own lock.
bool hooked() {
  // The hook's own calls come while it holds the mutex.
  if (in_hook) return false;
  std::lock_guard<std::mutex> lock(hook_mutex);
  return installed_hook != nullptr;
}

// The path that a descriptor refers to, for the hook.
struct FdPath {
  char text[512] = {0};
  explicit FdPath(int fd) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink writes no terminator, hence the byte kept free and the zero put at the returned
    // length. A failure returns -1 and leaves an empty path; a path longer than 511 bytes is cut.
    ssize_t length = readlink(link, text, sizeof(text) - 1);
    text[length > 0 ? length : 0] = '\0';
  }
};

// The path that a name in an open folder stands for, for the hook.
struct AtPath {
  char text[1024] = {0};
  AtPath(int folder_fd, const char* name) {
    // An absolute name ignores the folder descriptor, as the *at calls themselves do, and a name
    // relative to the working directory is passed on as it was given.
    if (name[0] == '/' || folder_fd == AT_FDCWD) {
      snprintf(text, sizeof(text), "%s", name);
    } else if (name[0] == '\0' || strcmp(name, ".") == 0) {
      // An empty name or "." stands for the folder itself, so the hook sees "/sdcard/a" and not
      // "/sdcard/a/.". The temporary FdPath lives until snprintf has returned.
      snprintf(text, sizeof(text), "%s", FdPath(folder_fd).text);
    } else {
      snprintf(text, sizeof(text), "%s/%s", FdPath(folder_fd).text, name);
    }
  }
};

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  // Deleting null does nothing, so this serves the first hook as well as a replacement.
  delete installed_hook;
  installed_hook = new FaultHook(std::move(hook));
}

void set_fake_time(long seconds) {
  // The value is stored before the flag, so a thread that sees the flag set also reads the new
  // seconds.
  fake_time_seconds.store(seconds);
  fake_time_set.store(true);
}

void clear_fake_time() { fake_time_set.store(false); }

// Steps add up: 150000000 and then 600000000 put the clock 750 seconds ahead.
void advance_wall_clock(long microseconds) { wall_clock_offset_us.fetch_add(microseconds); }

void reset_wall_clock() { wall_clock_offset_us.store(0); }

void clear_fault_hook() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  delete installed_hook;
  installed_hook = nullptr;
}

// A macro because it must return from the wrapper around it. errno is set after the hook is done,
// so nothing the hook calls can overwrite it, and the do-while makes one statement that can follow
// an if without braces. A temporary in the path argument lives until ask() has returned.
#define FAIL_IF_HOOKED(call, path, failure) \
  do {                                      \
    int error_ = ask(call, path);           \
    if (error_ != 0) {                      \
      errno = error_;                       \
      return failure;                       \
    }                                       \
  } while (0)


extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  FAIL_IF_HOOKED("open", path, -1);
  // The mode can be passed in every case, since open ignores it unless the flags create a file.
  return __real_open(path, flags, mode);
}

int __wrap_close(int fd) {
  // The path has to be read before the real close: the link under /proc/self/fd is there only
  // while the descriptor is open.
  if (hooked()) FAIL_IF_HOOKED("close", FdPath(fd).text, -1);
  return __real_close(fd);
}

int __wrap_access(const char* path, int mode) {
  FAIL_IF_HOOKED("access", path, -1);
  return __real_access(path, mode);
}

int __wrap_stat(const char* path, struct stat* status) {
  FAIL_IF_HOOKED("stat", path, -1);
  return __real_stat(path, status);
}

int __wrap_rename(const char* from, const char* to) {
  // The hook learns the source path alone; the target is not reported.
  FAIL_IF_HOOKED("rename", from, -1);
  return __real_rename(from, to);
}

int __wrap_utime(const char* path, const struct utimbuf* times) {
  FAIL_IF_HOOKED("utime", path, -1);
  return __real_utime(path, times);
}

int __wrap_fsync(int fd) {
  if (hooked()) FAIL_IF_HOOKED("fsync", FdPath(fd).text, -1);
  return __real_fsync(fd);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
  FAIL_IF_HOOKED("fopen", path, nullptr);
  return __real_fopen(path, mode);
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (hooked()) FAIL_IF_HOOKED("fwrite", FdPath(fileno(stream)).text, 0);
  return __real_fwrite(data, size, count, stream);
}

size_t __wrap_fread(void* data, size_t size, size_t count, FILE* stream) {
  if (hooked()) {
    // Written out instead of using the macro, because the stream's flag must be set before the
    // return.
    int error = ask("fread", FdPath(fileno(stream)).text);
    if (error != 0) {
      // A failed read sets the stream's error indicator (glibc's flag).
      stream->_flags |= _IO_ERR_SEEN;
      errno = error;
      return 0;
    }
  }
  return __real_fread(data, size, count, stream);
}

int __wrap_fclose(FILE* stream) {
  if (hooked()) {
    int error = ask("fclose", FdPath(fileno(stream)).text);
    if (error != 0) {
      // The stream is closed all the same, as a failing fclose does.
      __real_fclose(stream);
      // Set after the real fclose, which may change errno itself.
      errno = error;
      return EOF;
    }
  }
  return __real_fclose(stream);
}

// fflush(nullptr) flushes every stream: it is let through unasked.
int __wrap_fflush(FILE* stream) {
  if (stream != nullptr && hooked()) FAIL_IF_HOOKED("fflush", FdPath(fileno(stream)).text, EOF);
  return __real_fflush(stream);
}

ssize_t __wrap_write(int fd, const void* data, size_t count) {
  if (hooked()) FAIL_IF_HOOKED("write", FdPath(fd).text, -1);
  return __real_write(fd, data, count);
}

ssize_t __wrap_read(int fd, void* data, size_t count) {
  if (hooked()) FAIL_IF_HOOKED("read", FdPath(fd).text, -1);
  return __real_read(fd, data, count);
}

int __wrap_remove(const char* path) {
  FAIL_IF_HOOKED("remove", path, -1);
  return __real_remove(path);
}

int __wrap_unlink(const char* path) {
  FAIL_IF_HOOKED("unlink", path, -1);
  return __real_unlink(path);
}

int __wrap_mkdir(const char* path, mode_t mode) {
  FAIL_IF_HOOKED("mkdir", path, -1);
  return __real_mkdir(path, mode);
}

int __wrap_rmdir(const char* path) {
  FAIL_IF_HOOKED("rmdir", path, -1);
  return __real_rmdir(path);
}

void* __wrap_malloc(size_t size) {
  if (hooked()) {
    char text[32];
    // The hook gets the size as decimal text in place of a path: malloc(4096) arrives as "4096".
    // The text is built on the stack, so that asking needs no allocation here.
    snprintf(text, sizeof(text), "%zu", size);
    FAIL_IF_HOOKED("malloc", text, nullptr);
  }
  return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
  if (hooked()) {
    char text[32];
    // Reported under the name "malloc" with the total in bytes: calloc(4, 256) arrives as "1024".
    snprintf(text, sizeof(text), "%zu", count * size);
    FAIL_IF_HOOKED("malloc", text, nullptr);
  }
  return __real_calloc(count, size);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
  int error = ask("pthread_create", "");
  // pthread_create hands back the error number itself and does not report through errno, so the
  // macro does not fit.
  if (error != 0) return error;
  return __real_pthread_create(thread, attr, start, arg);
}

DIR* __wrap_opendir(const char* path) {
  FAIL_IF_HOOKED("opendir", path, nullptr);
  return __real_opendir(path);
}

int __wrap_openat(int folder_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_OPEN_MODE(flags, mode);
  // Reported as "open" with the joined path, so a hook that matches on name and path works whether
  // the caller used open or openat.
  if (hooked()) FAIL_IF_HOOKED("open", AtPath(folder_fd, path).text, -1);
  return __real_openat(folder_fd, path, flags, mode);
}

int __wrap_mkdirat(int folder_fd, const char* path, mode_t mode) {
  if (hooked()) FAIL_IF_HOOKED("mkdir", AtPath(folder_fd, path).text, -1);
  return __real_mkdirat(folder_fd, path, mode);
}

int __wrap_unlinkat(int folder_fd, const char* path, int flags) {
  if (hooked()) {
    // One call removes both kinds of entry, and the flag tells which path call it stands for.
    FAIL_IF_HOOKED((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", AtPath(folder_fd, path).text,
                   -1);
  }
  return __real_unlinkat(folder_fd, path, flags);
}

int __wrap_renameat(int from_fd, const char* from, int to_fd, const char* to) {
  if (hooked()) FAIL_IF_HOOKED("rename", AtPath(from_fd, from).text, -1);
  return __real_renameat(from_fd, from, to_fd, to);
}

DIR* __wrap_fdopendir(int fd) {
  if (hooked()) FAIL_IF_HOOKED("opendir", FdPath(fd).text, nullptr);
  return __real_fdopendir(fd);
}

// Every system call made through syscall() is passed on with six
// arguments, as the kernel takes them; openat2 is asked about first.
long __wrap_syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& argument : a) argument = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2 && hooked()) {
    // The first two arguments of openat2 are the folder descriptor and the path, as for openat.
    // Other system call numbers go through unasked.
    FAIL_IF_HOOKED("open", AtPath(static_cast<int>(a[0]), reinterpret_cast<const char*>(a[1])).text,
                   -1);
  }
  return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

time_t __wrap_time(time_t* out) {
  // Without a fake time the real clock answers; the offset of advance_wall_clock() does not apply
  // here.
  if (!fake_time_set.load()) return __real_time(out);
  time_t now = static_cast<time_t>(fake_time_seconds.load());
  if (out != nullptr) *out = now;
  return now;
}

int __wrap_gettimeofday(struct timeval* now, void* zone) {
  int result = __real_gettimeofday(now, zone);
  long offset = wall_clock_offset_us.load();
  if (result == 0 && now != nullptr && offset != 0) {
    // Added up in microseconds so that the carry comes out right: 10 s and 900000 us moved by
    // 200000 give 11100000, that is 11 s and 100000 us. The cast comes before the multiplication
    // because a 32-bit long could not hold the product.
    long long total = static_cast<long long>(now->tv_sec) * 1000000 + now->tv_usec + offset;
    now->tv_sec = static_cast<time_t>(total / 1000000);
    now->tv_usec = static_cast<suseconds_t>(total % 1000000);
  }
  return result;
}

}  // extern "C"

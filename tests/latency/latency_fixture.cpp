// The program that the latency wrapper's tests run under the wrapper, in
// place of the library: it makes the library's calls itself.
//
//   latency_fixture fsyncs NS...  one fsync per NS, each delayed by NS
//                                 (slow_fsync.cpp), and as many fsyncs made
//                                 from another object, which are not timed
//   latency_fixture parts         the log lines and threads that mark the
//                                 items, the workers and the once-step,
//                                 each with a known number of calls
//   latency_fixture calls         a table of calls that succeed and fail;
//                                 prints each one's result and errno
//
// It works in /sdcard/latency-fixture (the sandbox's fresh tmpfs).
#undef _FORTIFY_SOURCE
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kFolder[] = "/sdcard/latency-fixture";
constexpr char kTag[] = "Kalvoro_filesys_api";
constexpr int kSentinel = 12345;

std::string in_folder(const char* name) { return std::string(kFolder) + "/" + name; }

int fsyncs(int argc, char** argv) {
  auto delay = reinterpret_cast<void (*)(uint64_t)>(dlsym(RTLD_DEFAULT, "latency_test_delay_next_fsync"));
  auto elsewhere = reinterpret_cast<int (*)(int)>(dlsym(RTLD_DEFAULT, "latency_test_fsync_elsewhere"));
  if (delay == nullptr || elsewhere == nullptr) {
    fprintf(stderr, "latency_fixture: the slow fsync stand-in is not preloaded\n");
    return 2;
  }
  int fd = open(in_folder("synced").c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return 2;
  for (int i = 2; i < argc; i++) {
    delay(strtoull(argv[i], nullptr, 10));
    if (fsync(fd) != 0) return 2;
    if (elsewhere(fd) != 0) return 2;
  }
  close(fd);
  return 0;
}

// Opens and closes `count` files.
void create_files(int count) {
  for (int i = 0; i < count; i++) {
    int fd = open(in_folder(("file_" + std::to_string(i)).c_str()).c_str(), O_RDWR | O_CREAT, 0666);
    if (fd >= 0) close(fd);
  }
}

void sync_file(int count) {
  int fd = open(in_folder("synced").c_str(), O_RDWR | O_CREAT, 0644);
  for (int i = 0; i < count; i++) fsync(fd);
  close(fd);
}

void* worker(void*) {
  sync_file(4);  // the worker's part: open, 4 fsyncs, close
  __android_log_print(ANDROID_LOG_INFO, "Kalvoro_filesys_sync",
                      "[syncTest]: INFO -- sync 100 times finish! thread num:%d, Time:%s\n", 0, "-");
  sync_file(1);  // the once-step: open, 1 fsync, close
  __android_log_print(ANDROID_LOG_INFO, "Kalvoro_filesys_sync", "[syncTest] INFO --- do_reboot . Time:%s\n", "-");
  // As the host on a restart request: the process ends at once, without
  // its exit handlers.
  _exit(64);
}

// Two passes of items, then a worker thread that asks for a restart: the
// records must hold pass 1 (create: 5 files; driver: 1 fsync) in the first
// snapshot, and the rest in the snapshot of the restart request.
int parts() {
  __android_log_print(ANDROID_LOG_INFO, kTag, "test item:%s\n", "create");
  create_files(5);
  __android_log_print(ANDROID_LOG_INFO, kTag, "test time:%lld\n", 1LL);
  sync_file(1);
  __android_log_print(ANDROID_LOG_INFO, kTag, "test item:%s\n", "create");
  create_files(3);
  __android_log_print(ANDROID_LOG_INFO, kTag, "test time:%lld\n", 1LL);
  __android_log_print(ANDROID_LOG_INFO, kTag, "test item:%s\n", "sync");
  sync_file(2);
  __android_log_print(ANDROID_LOG_INFO, kTag, "test time:%lld\n", 1LL);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, worker, nullptr) != 0) return 2;
  pthread_join(thread, nullptr);
  return 0;
}

void show(const char* name, const char* call, bool failed, long long result) {
  printf("%s %s %s %lld %d\n", name, call, failed ? "failed" : "ok", result, errno);
  errno = kSentinel;
}

void show_stream(const char* name, const char* call, FILE* stream) {
  printf("%s %s %s %s %d\n", name, call, stream == nullptr ? "failed" : "ok", stream == nullptr ? "null" : "stream",
         errno);
  errno = kSentinel;
}

// Each call once where it succeeds and once where it fails, with errno set
// to a mark before it: the lines must read the same with the wrapper.
int calls() {
  std::string file = in_folder("file");
  std::string other = in_folder("other");
  std::string missing = in_folder("missing/file");
  std::string folder = in_folder("folder");
  char byte = 'x';
  errno = kSentinel;
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
  show("open-new", "open", fd < 0, fd >= 0);
  int r = open(missing.c_str(), O_RDONLY);
  show("open-missing", "open", r < 0, r);
  r = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  show("open-exclusive", "open", r < 0, r);
  ssize_t n = write(fd, &byte, 1);
  show("write", "write", n < 0, n);
  n = write(-1, &byte, 1);
  show("write-bad-fd", "write", n < 0, n);
  lseek(fd, 0, SEEK_SET);
  n = read(fd, &byte, 1);
  show("read", "read", n < 0, n);
  n = read(-1, &byte, 1);
  show("read-bad-fd", "read", n < 0, n);
  r = fsync(fd);
  show("fsync", "fsync", r < 0, r);
  r = fsync(-1);
  show("fsync-bad-fd", "fsync", r < 0, r);
  r = close(fd);
  show("close", "close", r < 0, r);
  r = close(fd);
  show("close-again", "close", r < 0, r);
  sync();
  show("sync", "sync", false, 0);
  r = access(file.c_str(), R_OK);
  show("access", "access", r < 0, r);
  r = access(missing.c_str(), F_OK);
  show("access-missing", "access", r < 0, r);
  struct stat status;
  r = stat(file.c_str(), &status);
  show("stat", "stat", r < 0, r == 0 ? status.st_size : -2);
  r = stat(missing.c_str(), &status);
  show("stat-missing", "stat", r < 0, r);
  r = chmod(file.c_str(), 0600);
  show("chmod", "chmod", r < 0, r);
  r = chmod(missing.c_str(), 0600);
  show("chmod-missing", "chmod", r < 0, r);
  r = utime(file.c_str(), nullptr);
  show("utime", "utime", r < 0, r);
  r = utime(missing.c_str(), nullptr);
  show("utime-missing", "utime", r < 0, r);
  r = rename(file.c_str(), other.c_str());
  show("rename", "rename", r < 0, r);
  r = rename(file.c_str(), other.c_str());
  show("rename-missing", "rename", r < 0, r);
  r = mkdir(folder.c_str(), 0755);
  show("mkdir", "mkdir", r < 0, r);
  r = mkdir(folder.c_str(), 0755);
  show("mkdir-existing", "mkdir", r < 0, r);
  std::string inside = folder + "/inside";
  fd = open(inside.c_str(), O_RDWR | O_CREAT, 0644);
  show("open-inside", "open", fd < 0, fd >= 0);
  r = close(fd);
  show("close-inside", "close", r < 0, r);
  r = rmdir(folder.c_str());
  show("rmdir-not-empty", "rmdir", r < 0, r);
  r = unlink(inside.c_str());
  show("unlink", "unlink", r < 0, r);
  r = unlink(inside.c_str());
  show("unlink-missing", "unlink", r < 0, r);
  r = rmdir(folder.c_str());
  show("rmdir", "rmdir", r < 0, r);
  r = rmdir(folder.c_str());
  show("rmdir-missing", "rmdir", r < 0, r);

  FILE* stream = fopen(other.c_str(), "r");
  show_stream("fopen-read", "fopen", stream);
  FILE* none = fopen(missing.c_str(), "r");
  show_stream("fopen-missing", "fopen", none);
  size_t count = fwrite(&byte, 1, 1, stream);
  show("fwrite-to-read-stream", "fwrite", count < 1, static_cast<long long>(count));
  char buffer[16];
  count = fread(buffer, 1, sizeof(buffer), stream);
  show("fread-to-end", "fread", count < sizeof(buffer) && ferror(stream) != 0, static_cast<long long>(count));
  r = fclose(stream);
  show("fclose", "fclose", r != 0, r);
  stream = fopen(other.c_str(), "w");
  show_stream("fopen-write", "fopen", stream);
  count = fread(buffer, 1, sizeof(buffer), stream);
  show("fread-from-write-stream", "fread", count < sizeof(buffer) && ferror(stream) != 0,
       static_cast<long long>(count));
  clearerr(stream);
  count = fwrite("abc", 1, 3, stream);
  show("fwrite", "fwrite", count < 3, static_cast<long long>(count));
  count = fwrite("abc", 0, 3, stream);
  show("fwrite-nothing", "fwrite", false, static_cast<long long>(count));
  r = fflush(stream);
  show("fflush", "fflush", r != 0, r);
  r = close(fileno(stream));  // the descriptor goes: the stream's close fails
  show("close-under-stream", "close", r < 0, r);
  count = fwrite("abc", 1, 3, stream);
  show("fwrite-buffered", "fwrite", count < 3, static_cast<long long>(count));
  r = fclose(stream);
  show("fclose-lost-descriptor", "fclose", r != 0, r);
  r = remove(other.c_str());
  show("remove", "remove", r < 0, r);
  r = remove(other.c_str());
  show("remove-missing", "remove", r < 0, r);
  r = system("exit 3");
  show("system", "system", r == -1, r);
  r = system("test -z \"$LD_PRELOAD\"");
  show("system-without-preload", "system", r == -1, r);
  r = fflush(stdout);
  show("fflush-stdout", "fflush(stdout)", r != 0, r);
  return 0;
}

}  // namespace

// The folder kFolder is made by the test before it starts the program.
int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "fsyncs") return fsyncs(argc, argv);
  if (command == "parts") return parts();
  if (command == "calls") return calls();
  fprintf(stderr, "usage: latency_fixture fsyncs NS... | parts | calls\n");
  return 2;
}

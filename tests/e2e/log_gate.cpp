// __android_log_print as the end-to-end tests' JVMs find it: this library
// is preloaded into them (tests/e2e/with-log-gate), formats each message as
// the log library does and passes it on through __android_log_write, and can
// hold the logging thread once a line has been logged. The library logs a line right before
// each removal of a work folder, on the thread that removes it (the file API
// test's "Start Test" banner before it empties its folder, its "Finish Test"
// banner before the removal at the end; the sync test's "total times:" line
// before its end removes the sync folder), so holding that line holds the
// removal while a test looks at the folder.
//
// A test arms the gate folder named by FILESYS_LOG_GATE by creating "armed"
// in it, holding the texts to hold on, one per line. Held line N (counted in
// the folder) puts "entered.N" there, holding its message, and waits for
// "open.N", at most two minutes. Without an armed gate every line passes at
// once.
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The log library formats a message into a buffer of this size.
constexpr size_t kLogBufferSize = 1024;
constexpr size_t kArmedSize = 4096;
constexpr int kWaitTenthsOfSeconds = 1200;

// The texts of the armed gate in `gate`, NUL-separated in `texts`; false
// when the gate is not armed.
bool read_armed(const char* gate, char* texts, size_t size) {
  char path[4096];
  snprintf(path, sizeof(path), "%s/armed", gate);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t length = read(fd, texts, size - 1);
  close(fd);
  if (length < 0) length = 0;
  texts[length] = '\0';
  for (char* at = texts; *at != '\0'; at++) {
    if (*at == '\n') *at = '\0';
  }
  texts[length + 1 < static_cast<ssize_t>(size) ? length + 1 : length] = '\0';
  return true;
}

bool held_on(const char* texts, size_t size, const char* message) {
  for (const char* text = texts; text < texts + size && *text != '\0'; text += strlen(text) + 1) {
    if (strstr(message, text) != nullptr) return true;
  }
  return false;
}

// Claims the next entry number of the gate ("claimed.N") and puts the
// message in place as "entered.N" by a rename, so that a reader never sees
// it half written.
int enter(const char* gate, const char* message) {
  char path[4096];
  for (int n = 1;; n++) {
    snprintf(path, sizeof(path), "%s/claimed.%d", gate, n);
    int claim = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0 && errno == EEXIST) continue;
    if (claim < 0) return -1;
    close(claim);
    char entering[4096];
    snprintf(entering, sizeof(entering), "%s/entering.%d", gate, n);
    int fd = open(entering, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ssize_t written = write(fd, message, strlen(message));
    (void)written;
    close(fd);
    snprintf(path, sizeof(path), "%s/entered.%d", gate, n);
    return rename(entering, path) == 0 ? n : -1;
  }
}

void wait_for_opening(const char* gate, int n) {
  char path[4096];
  snprintf(path, sizeof(path), "%s/open.%d", gate, n);
  for (int tries = 0; tries < kWaitTenthsOfSeconds; tries++) {
    if (access(path, F_OK) == 0) return;
    usleep(100000);
  }
  fprintf(stderr, "log gate: line %d was never let through\n", n);
}

void hold_if_armed(const char* message) {
  const char* gate = getenv("FILESYS_LOG_GATE");
  if (gate == nullptr || gate[0] == '\0') return;
  char texts[kArmedSize];
  if (!read_armed(gate, texts, sizeof(texts)) || !held_on(texts, sizeof(texts), message)) return;
  int n = enter(gate, message);
  if (n > 0) wait_for_opening(gate, n);
}

}  // namespace

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  int saved_errno = errno;
  char message[kLogBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  int result = __android_log_write(priority, tag, message);
  hold_if_armed(message);
  errno = saved_errno;
  return result;
}

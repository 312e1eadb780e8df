// Log capture of host runs: a logger for the Android log library that appends
// every message of the process to a logcat file, one record per line:
//
//   2025-01-31 08:00:00.123456 4242 4250 I Kalvoro_filesys_api: message
//
// local date and time with microseconds, pid, tid, the priority as one letter
// (V D I W E F S for 2 to 8, else its decimal number), the tag, ": " and the
// message. Tag and message are escaped so that a record never holds a line
// end and unescapes to the exact bytes logged: a backslash becomes "\\", a
// line feed "\n", a carriage return "\r", a tab "\t", every other byte below
// 0x20 and 0x7f "\xHH"; in the tag also the blank and the colon become "\xHH".
//
// Copies of files on a log line: a host run asks for files to be copied when
// a message of a given tag contains a given text (HostLog.copyOnMessage). The
// copy is made inside the log call, on the thread that logged, before the
// library's code goes on: a result file that the test removes right after a
// line of its own is thus copied while it still exists. The storage is
// writable by others: only regular files with one name are copied, never
// through a link (neither at the file's name nor in a folder above it) and
// never from a FIFO or device, at most 64 MiB of each; a file that is not
// copied, or cut, is named in "copy-notes.txt" beside the copies.
//
// A cut at a log line (HostLog.endAtLine): the process ends itself with
// SIGKILL inside the log call of the N-th message of a tag that contains a
// text, right after that record is written and with the log's lock held, so
// that the record is the process's last and the thread that logged it does
// not go on: the moment a power cut would take there.
//
// Each record is written with one write on a descriptor opened with O_APPEND,
// so records of many threads, or of several processes sharing the file, never
// interleave. The descriptor is opened with O_CLOEXEC and is never 0, 1 or 2:
// the sync test sends standard output to a file of its own, and a log file on
// descriptor 1 would receive whatever the process prints.
#include <android/log.h>
#include <fcntl.h>
#include <jni.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex log_mutex;
int log_fd = -1;  // guarded by log_mutex

// The line at which the process ends itself; guarded by log_mutex.
struct EndAtLine {
  bool armed = false;
  std::string tag;
  std::string text;
  long occurrence = 0;
  long seen = 0;
};
EndAtLine end_at_line;

using FileList = std::vector<std::pair<std::string, std::string>>;  // source, copy

struct CopyTrigger {
  std::string tag;
  std::string text;
  FileList files;
};

std::mutex copy_mutex;                 // one copy at a time, from any thread
std::vector<CopyTrigger> copy_triggers;  // guarded by copy_mutex

// A copy holds at most this much of its file: a file that keeps growing, or
// a huge one, cannot fill the results folder.
constexpr off_t kCopyLimit = 64 * 1024 * 1024;
constexpr char kNotesFile[] = "copy-notes.txt";

std::set<std::string> noted;  // notes file and note; guarded by copy_mutex

// Appends `note` as one line to the notes file in the folder of `copy`
// (once per process), where the runner shows it among the run's notes.
void add_note(const std::string& copy, const std::string& note) {
  size_t slash = copy.rfind('/');
  std::string notes = (slash == std::string::npos ? std::string(".") : copy.substr(0, slash)) + "/" + kNotesFile;
  if (!noted.insert(notes + '\n' + note).second) return;
  int fd = open(notes.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string line = note + "\n";
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

// What stands at a result file's path when it is not a regular file with
// one name, for the notes; null for such a file.
const char* refusal_of(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "a link";
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  if (!S_ISREG(status.st_mode)) return "a socket";
  if (status.st_nlink > 1) return "a file with a second name elsewhere";
  return nullptr;
}

std::string refuse(const std::string& source, const std::string& copy, const char* what) {
  std::string why = std::string("it is ") + what + ", and only regular files are copied";
  add_note(copy, source + " was not copied: " + why);
  return why;
}

// Opens the absolute path `path` for reading one component at a time, each
// below the folder opened before it, never following a link: not in the
// file's own name, not in a folder above it (an open of a folder that refuses
// a link, then the next name relative to it). Returns the descriptor, or -1
// with errno set; for a link, *link_at is set to the path up to it.
int open_without_links(const std::string& path, std::string* link_at) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  size_t start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = path.substr(start, last ? std::string::npos : slash - start);
    if (name.empty() && !last) {
      start = slash + 1;  // "//"
      continue;
    }
    int flags = last ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                     : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    int next = openat(folder, name.c_str(), flags);
    int saved = errno;
    if (next < 0) {
      // A link opened with O_PATH | O_DIRECTORY fails with ENOTDIR: say ELOOP, as for the file's own name.
      struct stat status;
      if ((saved == ELOOP || saved == ENOTDIR) && fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        saved = ELOOP;
        *link_at = last ? path : path.substr(0, slash);
      }
    }
    close(folder);
    if (next < 0 || last) {
      errno = saved;
      return next;
    }
    folder = next;
    start = slash + 1;
  }
}

// Copies source over copy through "copy.part" and a rename, so that a reader
// of the copy never sees half a file. Only a regular file with one name is
// copied, opened without following a link anywhere in its path and without
// blocking, at most kCopyLimit bytes of it; the copy is no more readable than
// the file. A missing source leaves the copy as it was. Returns "", or why the
// file was not copied.
std::string copy_file(const std::string& source, const std::string& copy) {
  std::string link_at;
  int in = open_without_links(source, &link_at);
  if (in < 0 && errno == ELOOP && !link_at.empty()) {
    if (link_at == source) return refuse(source, copy, "a link");
    std::string why = link_at + " in its path is a link, and links are never followed";
    add_note(copy, source + " was not copied: " + why);
    return why;
  }
  if (in < 0) return errno == ENOENT ? "" : strerror(errno);
  struct stat opened;
  if (fstat(in, &opened) != 0) {
    int saved = errno;
    close(in);
    return strerror(saved);
  }
  if (const char* what = refusal_of(opened)) {
    close(in);
    return refuse(source, copy, what);
  }
  std::string part = copy + ".part";
  mode_t mode = opened.st_mode & 0644;
  int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  // A ".part" left by an earlier copy keeps its mode through the open.
  if (out >= 0 && fchmod(out, mode) != 0) {
    int saved = errno;
    close(out);
    out = -1;
    errno = saved;
  }
  if (out < 0) {
    int saved = errno;
    close(in);
    return strerror(saved);
  }
  int error = 0;
  off_t copied = 0;
  bool cut = false;
  char buffer[65536];
  while (error == 0) {
    size_t want = sizeof(buffer);
    if (kCopyLimit - copied < static_cast<off_t>(want)) want = static_cast<size_t>(kCopyLimit - copied);
    // One byte more than the limit tells whether the file goes on.
    ssize_t got = read(in, buffer, want > 0 ? want : 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (want == 0) {
      cut = true;
      break;
    }
    const char* p = buffer;
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      ssize_t written = write(out, p, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error = written < 0 ? errno : EIO;
        break;
      }
      p += written;
      left -= static_cast<size_t>(written);
    }
    copied += got;
  }
  close(in);
  if (close(out) != 0 && error == 0) error = errno;
  if (error == 0 && rename(part.c_str(), copy.c_str()) != 0) error = errno;
  if (error != 0) unlink(part.c_str());
  if (error != 0) return strerror(error);
  if (cut) add_note(copy, source + " is larger than 64 MiB: its copy holds only the first 64 MiB");
  return "";
}

// Copies every pair; returns the first error as "path: text", or "".
std::string copy_files(const FileList& files) {
  std::string problem;
  for (const auto& file : files) {
    std::string error = copy_file(file.first, file.second);
    if (!error.empty() && problem.empty()) problem = file.first + ": " + error;
  }
  return problem;
}

void copy_on_message(const struct __android_logger_data* data, const char* message) {
  if (data->tag == nullptr || message == nullptr) return;
  std::lock_guard<std::mutex> lock(copy_mutex);
  for (const CopyTrigger& trigger : copy_triggers) {
    if (trigger.tag == data->tag && strstr(message, trigger.text.c_str()) != nullptr) {
      copy_files(trigger.files);  // a failed copy keeps the one before; the test goes on
    }
  }
}

void append_escaped(std::string* out, const char* text, bool is_tag) {
  for (const char* p = text; *p != '\0'; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\': out->append("\\\\"); continue;
      case '\n': out->append("\\n"); continue;
      case '\r': out->append("\\r"); continue;
      case '\t': out->append("\\t"); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f || (is_tag && (c == ' ' || c == ':'))) {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned>(c));
      out->append(hex);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

std::string format_record(const struct __android_logger_data* data, const char* message) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  char head[96] = "0000-00-00 00:00:00.000000";
  if (localtime_r(&now.tv_sec, &local) != nullptr) {
    snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<long>(now.tv_nsec / 1000));
  }
  std::string record(head);
  static const char kLetters[] = "??VDIWEFS";
  char ids[64];
  if (data->priority >= ANDROID_LOG_VERBOSE && data->priority <= ANDROID_LOG_SILENT) {
    snprintf(ids, sizeof(ids), " %d %d %c ", static_cast<int>(getpid()), static_cast<int>(gettid()),
             kLetters[data->priority]);
  } else {
    snprintf(ids, sizeof(ids), " %d %d %d ", static_cast<int>(getpid()), static_cast<int>(gettid()),
             data->priority);
  }
  record.append(ids);
  append_escaped(&record, data->tag != nullptr ? data->tag : "", true);
  record.append(": ");
  append_escaped(&record, message != nullptr ? message : "", false);
  record.push_back('\n');
  return record;
}

void write_all(int fd, const std::string& record) {
  const char* p = record.data();
  size_t left = record.size();
  while (left > 0) {
    ssize_t written = write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a full or failed log file loses the record, never the test
    p += written;
    left -= static_cast<size_t>(written);
  }
}

void file_logger(const struct __android_logger_data* data, const char* message) {
  int saved_errno = errno;  // the library reads errno after some of its log calls
  std::string record = format_record(data, message);
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (log_fd >= 0) write_all(log_fd, record);
    if (end_at_line.armed && data->tag != nullptr && message != nullptr && end_at_line.tag == data->tag &&
        strstr(message, end_at_line.text.c_str()) != nullptr && ++end_at_line.seen == end_at_line.occurrence) {
      kill(getpid(), SIGKILL);
      for (;;) pause();  // the signal ends every thread; this one never returns to the caller
    }
  }
  copy_on_message(data, message);
  errno = saved_errno;
}

// Opens the log file on a descriptor above 2; returns it, or -1 with errno set.
int open_log_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return moved;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_kelm_kalvoro_test_filesys_host_HostLog_open(JNIEnv* env,
                                                                                        jclass,
                                                                                        jstring path) {
  if (path == nullptr) return env->NewStringUTF("no path given");
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return nullptr;  // OutOfMemoryError pending
  int fd = open_log_file(chars);
  int open_errno = errno;
  env->ReleaseStringUTFChars(path, chars);
  if (fd < 0) return env->NewStringUTF(strerror(open_errno));

  static std::once_flag installed;
  std::call_once(installed, [] { __android_log_set_logger(file_logger); });
  int old_fd;
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    old_fd = log_fd;
    log_fd = fd;
  }
  if (old_fd >= 0) close(old_fd);
  return nullptr;
}

namespace {

// Reads two parallel String arrays into pairs; false with an exception pending
// (or a mismatch) when they cannot be read.
bool read_file_list(JNIEnv* env, jobjectArray sources, jobjectArray copies, FileList* files) {
  if (sources == nullptr || copies == nullptr) return false;
  jsize count = env->GetArrayLength(sources);
  if (env->GetArrayLength(copies) != count) return false;
  for (jsize i = 0; i < count; i++) {
    std::string pair[2];
    jobjectArray arrays[2] = {sources, copies};
    for (int k = 0; k < 2; k++) {
      auto text = static_cast<jstring>(env->GetObjectArrayElement(arrays[k], i));
      if (text == nullptr) return false;
      const char* chars = env->GetStringUTFChars(text, nullptr);
      if (chars == nullptr) return false;
      pair[k] = chars;
      env->ReleaseStringUTFChars(text, chars);
      env->DeleteLocalRef(text);
    }
    files->emplace_back(pair[0], pair[1]);
  }
  return true;
}

std::string java_string(JNIEnv* env, jstring text) {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return std::string();
  std::string value(chars);
  env->ReleaseStringUTFChars(text, chars);
  return value;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_kelm_kalvoro_test_filesys_host_HostLog_copyNow(
    JNIEnv* env, jclass, jobjectArray sources, jobjectArray copies) {
  FileList files;
  if (!read_file_list(env, sources, copies, &files)) {
    return env->ExceptionCheck() ? nullptr : env->NewStringUTF("bad file lists");
  }
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(copy_mutex);
    problem = copy_files(files);
  }
  return problem.empty() ? nullptr : env->NewStringUTF(problem.c_str());
}

extern "C" JNIEXPORT jstring JNICALL Java_com_kelm_kalvoro_test_filesys_host_HostLog_addCopyTrigger(
    JNIEnv* env, jclass, jstring tag, jstring text, jobjectArray sources, jobjectArray copies) {
  if (tag == nullptr || text == nullptr) return env->NewStringUTF("no tag or text given");
  CopyTrigger trigger;
  trigger.tag = java_string(env, tag);
  trigger.text = java_string(env, text);
  if (env->ExceptionCheck()) return nullptr;
  if (!read_file_list(env, sources, copies, &trigger.files)) {
    return env->ExceptionCheck() ? nullptr : env->NewStringUTF("bad file lists");
  }
  std::lock_guard<std::mutex> lock(copy_mutex);
  copy_triggers.push_back(std::move(trigger));
  return nullptr;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_kelm_kalvoro_test_filesys_host_HostLog_endAt(JNIEnv* env, jclass,
                                                                                         jstring tag, jstring text,
                                                                                         jlong occurrence) {
  if (tag == nullptr || text == nullptr || occurrence < 1) return env->NewStringUTF("no tag, text or occurrence given");
  std::string tag_text = java_string(env, tag);
  std::string line_text = java_string(env, text);
  if (env->ExceptionCheck()) return nullptr;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_fd < 0) return env->NewStringUTF("no log capture started");
  end_at_line.tag = tag_text;
  end_at_line.text = line_text;
  end_at_line.occurrence = static_cast<long>(occurrence);
  end_at_line.seen = 0;
  end_at_line.armed = true;
  return nullptr;
}

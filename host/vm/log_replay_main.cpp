// filesys_log_replay: the crash states of a write log of the device-mapper
// target log-writes (write_log.h), and the disk at any of them.
//
//   filesys_log_replay entries LOG
//       one line per entry: INDEX FLAGS SECTOR SECTORS [MARK]
//   filesys_log_replay states LOG [DISK_BYTES]
//       "log sector-size=S entries=N", then "mark INDEX NAME" for every mark
//       and "state APPLIED MARKS KIND" for every crash state (the disk after
//       the first APPLIED entries, while the first MARKS marks had been sent)
//   filesys_log_replay replay LOG BASE OUT APPLIED|all [keep-discarded]
//       OUT (a new file): BASE, the disk the log was recorded on, with its
//       first APPLIED entries (or all) replayed; a discard zeros its sectors,
//       or with keep-discarded (a disk that ignores discards) changes nothing
//
// A mark's name is printed with every byte outside '!' to '~' as \xHH.
// Exit status 0, 1 for a log or a disk that cannot be read or written, 2 for
// bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/vm/disk_replay.h"
#include "host/vm/write_log.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: filesys_log_replay entries LOG\n"
          "       filesys_log_replay states LOG [DISK_BYTES]\n"
          "       filesys_log_replay replay LOG BASE OUT APPLIED|all [keep-discarded]\n");
  return 2;
}

int fail(const std::string& what) {
  fprintf(stderr, "filesys_log_replay: %s\n", what.c_str());
  return 1;
}

bool parse_count(const char* text, uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

std::string printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= '!' && c <= '~' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The log at `path`, read whole; a descriptor the caller closes.
int open_log(const char* path, uint64_t disk_bytes, write_log::Log* log, std::string* error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open the log ") + path + ": " + strerror(errno);
    return -1;
  }
  std::string why;
  if (!write_log::read(fd, disk_bytes, log, &why)) {
    close(fd);
    *error = std::string(path) + ": " + why;
    return -1;
  }
  return fd;
}

int entries(const char* path) {
  write_log::Log log;
  std::string error;
  int fd = open_log(path, 0, &log, &error);
  if (fd < 0) return fail(error);
  close(fd);
  for (size_t i = 0; i < log.entries.size(); i++) {
    const write_log::Entry& entry = log.entries[i];
    printf("%zu %s %llu %llu%s%s\n", i, write_log::flag_words(entry.flags).c_str(),
           static_cast<unsigned long long>(entry.sector), static_cast<unsigned long long>(entry.sectors),
           entry.is_mark() ? " " : "", entry.is_mark() ? printable(entry.mark).c_str() : "");
  }
  return fflush(stdout) == 0 ? 0 : fail("cannot write the entries");
}

int states(const char* path, uint64_t disk_bytes) {
  write_log::Log log;
  std::string error;
  int fd = open_log(path, disk_bytes, &log, &error);
  if (fd < 0) return fail(error);
  close(fd);
  printf("log sector-size=%u entries=%zu\n", log.sector_size, log.entries.size());
  for (size_t i = 0; i < log.entries.size(); i++) {
    if (log.entries[i].is_mark()) printf("mark %zu %s\n", i, printable(log.entries[i].mark).c_str());
  }
  for (const write_log::CrashState& state : write_log::crash_states(log)) {
    printf("state %llu %llu %s\n", static_cast<unsigned long long>(state.applied),
           static_cast<unsigned long long>(state.marks), state.kind.c_str());
  }
  return fflush(stdout) == 0 ? 0 : fail("cannot write the states");
}

int replay(const char* log_path, const char* base_path, const char* out_path, const char* count,
           disk_replay::Discards discards) {
  int base = open(base_path, O_RDONLY | O_CLOEXEC);
  if (base < 0) return fail(std::string("cannot open the base disk ") + base_path + ": " + strerror(errno));
  struct stat status;
  if (fstat(base, &status) != 0) {
    int saved = errno;
    close(base);
    return fail(std::string("cannot stat ") + base_path + ": " + strerror(saved));
  }
  write_log::Log log;
  std::string error;
  int log_fd = open_log(log_path, static_cast<uint64_t>(status.st_size), &log, &error);
  if (log_fd < 0) {
    close(base);
    return fail(error);
  }
  uint64_t applied = log.entries.size();
  if (strcmp(count, "all") != 0 && !parse_count(count, &applied)) {
    close(base);
    close(log_fd);
    return usage();
  }
  int out = open(out_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int saved = errno;
    close(base);
    close(log_fd);
    return fail(std::string("cannot make ") + out_path + ": " + strerror(saved));
  }
  bool done = disk_replay::copy_sparse(base, out, &error) && disk_replay::apply(log_fd, log, applied, out, &error, discards);
  close(base);
  close(log_fd);
  if (close(out) != 0 && done) {
    done = false;
    error = std::string("cannot close ") + out_path + ": " + strerror(errno);
  }
  if (!done) {
    unlink(out_path);
    return fail(error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "entries" && argc == 3) return entries(argv[2]);
  if (command == "states" && (argc == 3 || argc == 4)) {
    uint64_t disk_bytes = 0;
    if (argc == 4 && !parse_count(argv[3], &disk_bytes)) return usage();
    return states(argv[2], disk_bytes);
  }
  if (command == "replay" && (argc == 6 || (argc == 7 && strcmp(argv[6], "keep-discarded") == 0))) {
    return replay(argv[2], argv[3], argv[4], argv[5],
                  argc == 7 ? disk_replay::Discards::keep : disk_replay::Discards::zero);
  }
  return usage();
}

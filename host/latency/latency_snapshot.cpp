/*
 * Writes the process's latency histograms to a CSV file, one snapshot at a time under a mutex. The
 * folder has to be set first; while it is empty, write_latency_snapshot returns at once. A
 * snapshot is formatted line by line into a fixed buffer, with for_each_latency_slot handing each
 * histogram to put_slot, and the buffer is flushed to a temporary file that is renamed at the end.
 * Opening, writing, closing and renaming go through the next_ functions, and a failure is told on
 * standard error once.
 */
#include "host/latency/latency_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/latency/latency_store.h"
#include "host/latency/next_calls.h"

namespace {

// Room for the file name after the folder.
char folder_path[PATH_MAX - 64];
std::mutex snapshot_mutex;
bool told_failure = false;  // guarded by snapshot_mutex

// A file written through a fixed buffer with the C library's own calls, so
// that nothing of it is timed.
struct SnapshotFile {
  int fd;
  bool failed;
  size_t used;
  char buffer[16384];

  void flush() {
    size_t done = 0;
    while (done < used && !failed) {
      ssize_t n = next_write(fd, buffer + done, used - done);
      // An interrupted write has written nothing, so it is tried again; a short write goes on from
      // `done`.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed = true;
      if (n > 0) done += static_cast<size_t>(n);
    }
    // Emptied after a failure too, so that put always finds room; the rest of the text is then
    // dropped.
    used = 0;
  }

  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length it wanted, so a piece that was cut counts as the 511 characters
    // that are in `piece`.
    size_t length = static_cast<size_t>(n) < sizeof(piece) ? static_cast<size_t>(n) : sizeof(piece) - 1;
    if (sizeof(buffer) - used < length) flush();
    memcpy(buffer + used, piece, length);
    used += length;
  }
};

void put_slot(const LatencySlot& slot, void* context) {
  SnapshotFile* file = static_cast<SnapshotFile*>(context);
  // Undoes the key made in record_latency. A stored 8 becomes 7: its low bit says failed, and 7 /
  // 2 = 3 is call 3 of part 0.
  uint32_t key = slot.key.load(std::memory_order_acquire) - 1;
  bool failed = (key & 1) != 0;
  uint32_t call = (key / 2) % kCallKindCount;
  uint32_t part = (key / 2) / kCallKindCount;
  // The owner may be recording meanwhile, so the values of one line can differ by a call in
  // progress. A slot whose key is out before its first call is counted shows 0 calls, and its
  // minimum is then written as 0.
  uint64_t calls = slot.calls.load(std::memory_order_relaxed);
  uint64_t min_ns = slot.min_ns.load(std::memory_order_relaxed);
  file->put("%s,%s,%s,%llu,%llu,%llu,%llu,", kCallerPartNames[part], kCallNames[call], failed ? "failed" : "ok",
            static_cast<unsigned long long>(calls),
            static_cast<unsigned long long>(slot.total_ns.load(std::memory_order_relaxed)),
            static_cast<unsigned long long>(calls == 0 ? 0 : min_ns),
            static_cast<unsigned long long>(slot.max_ns.load(std::memory_order_relaxed)));
  const char* separator = "";
  for (int i = 0; i < kBucketCount; i++) {
    uint64_t count = slot.buckets[i].load(std::memory_order_relaxed);
    if (count == 0) continue;
    file->put("%s%d:%llu", separator, i, static_cast<unsigned long long>(count));
    separator = " ";
  }
  file->put("\n");
}

void tell_failure(const char* path, int error) {
  if (told_failure) return;
  told_failure = true;
  char line[PATH_MAX + 128];
  int n = snprintf(line, sizeof(line), "filesys latency: cannot write %s (%s)\n", path, strerror(error));
  if (n > 0) (void)!next_write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof(line) ? n : sizeof(line) - 1);
}

}  // namespace

void init_latency_snapshots(const char* folder) {
  // A folder that does not fit with its terminator is not stored, which leaves snapshots switched
  // off.
  if (strlen(folder) >= sizeof(folder_path)) {
    tell_failure(folder, ENAMETOOLONG);
    return;
  }
  memcpy(folder_path, folder, strlen(folder) + 1);
}

void write_latency_snapshot(unsigned period, const char* why) {
  if (folder_path[0] == '\0') return;
  int saved_errno = errno;
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  char name[16];
  if (period == 0) {
    snprintf(name, sizeof(name), "end");
  } else {
    snprintf(name, sizeof(name), "%u", period);
  }
  char path[PATH_MAX];
  char part_path[PATH_MAX + 8];
  snprintf(path, sizeof(path), "%s/latency-%d-%s.csv", folder_path, static_cast<int>(getpid()), name);
  snprintf(part_path, sizeof(part_path), "%s.part", path);
  static SnapshotFile file;  // guarded by snapshot_mutex; too large for a worker's stack
  // O_TRUNC drops what an earlier attempt left under the temporary name, and O_NOFOLLOW makes the
  // open fail if that name is a symbolic link.
  file.fd = next_open(part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  file.failed = file.fd < 0;
  file.used = 0;
  if (!file.failed) {
    file.put("# filesys-latency 1: process %d, snapshot %s (%s); CLOCK_MONOTONIC ns around each call\n",
             static_cast<int>(getpid()), name, why);
    file.put("part,call,outcome,calls,total_ns,min_ns,max_ns,buckets\n");
    for_each_latency_slot(put_slot, &file);
    for (int call = 0; call < kCallKindCount; call++) {
      uint64_t lost = unrecorded_calls(static_cast<CallKind>(call));
      if (lost > 0) file.put("-,%s,unrecorded,%llu,0,0,0,\n", kCallNames[call], static_cast<unsigned long long>(lost));
    }
    file.flush();
  }
  // Taken before next_close can overwrite it.
  int error = errno;
  // The descriptor is closed even after a failed write; an error from closing counts only when
  // nothing failed before, so the first error is the one told.
  if (file.fd >= 0 && next_close(file.fd) != 0 && !file.failed) {
    file.failed = true;
    error = errno;
  }
  // Only a complete file gets the final name, replacing an earlier snapshot of that name; after a
  // failure the earlier one stays.
  if (!file.failed && next_rename(part_path, path) != 0) {
    file.failed = true;
    error = errno;
  }
  if (file.failed) tell_failure(path, error);
  errno = saved_errno;
}

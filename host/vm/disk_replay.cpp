/*
 * Builds a disk image in two steps: the base's data regions are copied, then logged sector data is
 * written over them in entry order. Both steps move their bytes through copy_range, which hands
 * each piece it reads to write_all. Reads and writes name their own positions, so only the lseek
 * calls in copy_sparse move a descriptor's offset. A failure stops the work and puts the reason in
 * *error, but what was already written stays in the image.
 */
#include "host/vm/disk_replay.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace disk_replay {
namespace {

constexpr size_t kChunk = 1 << 20;

// Reads errno, so it must run before another call can overwrite it.
std::string system_error(const std::string& what) { return what + ": " + strerror(errno); }

bool write_all(int fd, const unsigned char* bytes, size_t length, uint64_t offset, std::string* error) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 counts as a failure too, since the loop would otherwise never advance.
    if (put <= 0) {
      *error = system_error("cannot write the disk at byte " + std::to_string(offset + done));
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// Copies `length` bytes from `from` at `offset` to `to` at `to_offset`.
bool copy_range(int from, uint64_t offset, int to, uint64_t to_offset, uint64_t length, std::string* error,
                const char* what) {
  std::vector<unsigned char> buffer(kChunk);
  while (length > 0) {
    size_t part = length < kChunk ? static_cast<size_t>(length) : kChunk;
    ssize_t got = pread(from, buffer.data(), part, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = system_error(std::string("cannot read the ") + what + " at byte " + std::to_string(offset));
      return false;
    }
    // The range must be there in full: an early end is an error, not a short copy.
    if (got == 0) {
      *error = std::string("the ") + what + " ends at byte " + std::to_string(offset);
      return false;
    }
    // Only the bytes really read are passed on and counted, so a short read resumes where it
    // stopped.
    if (!write_all(to, buffer.data(), static_cast<size_t>(got), to_offset, error)) return false;
    offset += static_cast<uint64_t>(got);
    to_offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

bool copy_sparse(int base_fd, int out_fd, std::string* error) {
  struct stat status;
  if (fstat(base_fd, &status) != 0) {
    *error = system_error("cannot stat the base disk");
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "the base disk is not a regular file";
    return false;
  }
  uint64_t size = static_cast<uint64_t>(status.st_size);
  // Sizing first lets the skipped ranges, a hole at the end included, read as zeros.
  if (ftruncate(out_fd, status.st_size) != 0) {
    *error = system_error("cannot size the copy");
    return false;
  }
  uint64_t at = 0;
  while (at < size) {
    // With data at 0-4096 and 12288-16384 of 20480 bytes, the rounds copy those two ranges, then
    // the search from 16384 gives ENXIO.
    off_t data = lseek(base_fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole to the end
    if (data < 0) {
      *error = system_error("cannot find the base disk's data");
      return false;
    }
    // The end of the file counts as a hole, so data reaching it is copied too.
    off_t hole = lseek(base_fd, data, SEEK_HOLE);
    if (hole < 0) {
      *error = system_error("cannot find the base disk's holes");
      return false;
    }
    if (!copy_range(base_fd, static_cast<uint64_t>(data), out_fd, static_cast<uint64_t>(data),
                    static_cast<uint64_t>(hole - data), error, "base disk")) {
      return false;
    }
    at = static_cast<uint64_t>(hole);
  }
  return true;
}

bool apply(int log_fd, const write_log::Log& log, uint64_t applied, int disk_fd, std::string* error,
           Discards discards) {
  // Checked before the disk is touched.
  if (applied > log.entries.size()) {
    *error = "the log has " + std::to_string(log.entries.size()) + " entries, not " + std::to_string(applied);
    return false;
  }
  uint64_t sector_size = log.sector_size;
  for (uint64_t i = 0; i < applied; i++) {
    const write_log::Entry& entry = log.entries[i];
    if (!entry.changes_disk()) continue;
    // Sector 8 of 512 bytes starts at byte 4096.
    uint64_t offset = entry.sector * sector_size;
    uint64_t length = entry.sectors * sector_size;
    if (entry.is_discard()) {
      if (discards == Discards::keep) continue;
      if (fallocate(disk_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) != 0) {
        *error = system_error("entry " + std::to_string(i) + ": cannot discard bytes " + std::to_string(offset) +
                              " to " + std::to_string(offset + length));
        return false;
      }
      continue;
    }
    std::string why;
    // data_at is already a byte position in the log, so it is not scaled.
    if (!copy_range(log_fd, entry.data_at, disk_fd, offset, length, &why, "log")) {
      *error = "entry " + std::to_string(i) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace disk_replay

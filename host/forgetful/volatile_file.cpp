/*
 * Holds one file's unsynced writes in extents_, a map from offset to buffer, and lays them over
 * the backing file's bytes when reading. write and truncate change memory only; the apply
 * functions carry the state to the backing file, and drop discards it. On success each of these
 * ends in forget_extents, which makes the three sizes equal again. cut_range clears the range
 * before a new extent goes in, so extents never overlap and volatile_bytes_ stays the sum of their
 * lengths.
 */
#include "host/forgetful/volatile_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/forgetful/backing_folder.h"

VolatileFile::VolatileFile(uint64_t durable_size)
    : durable_size_(durable_size), size_(durable_size), floor_(durable_size) {}

// A copy of [from, to) of the extent that starts at start.
static std::unique_ptr<char[]> copy_part(const char* data, uint64_t start, uint64_t from, uint64_t to) {
  std::unique_ptr<char[]> part(new char[to - from]);
  std::memcpy(part.get(), data + (from - start), to - from);
  return part;
}

// Removes [from, to) from every extent; the parts outside the range stay, each
// in a buffer of its own size.
void VolatileFile::cut_range(uint64_t from, uint64_t to) {
  auto it = extents_.lower_bound(from);
  if (it != extents_.begin()) {
    auto before = std::prev(it);
    uint64_t start = before->first;
    uint64_t end = start + before->second.length;
    if (end > from) {
      const char* data = before->second.data.get();
      if (end > to) {
        // Copied before the extent is replaced below, which frees the buffer that data points to.
        // Inserting into a std::map leaves the iterator `before` valid.
        extents_[to] = Extent{copy_part(data, start, to, end), static_cast<size_t>(end - to)};
      }
      std::unique_ptr<char[]> head = copy_part(data, start, start, from);
      volatile_bytes_ -= end - from;
      if (end > to) volatile_bytes_ += end - to;
      before->second = Extent{std::move(head), static_cast<size_t>(from - start)};
    }
  }
  it = extents_.lower_bound(from);
  while (it != extents_.end() && it->first < to) {
    uint64_t start = it->first;
    uint64_t end = start + it->second.length;
    if (end <= to) {
      volatile_bytes_ -= it->second.length;
      it = extents_.erase(it);
      continue;
    }
    std::unique_ptr<char[]> tail = copy_part(it->second.data.get(), start, to, end);
    volatile_bytes_ -= to - start;
    extents_.erase(it);
    extents_[to] = Extent{std::move(tail), static_cast<size_t>(end - to)};
    // Extents are sorted and do not overlap, so none after this one can start below `to`.
    break;
  }
}

void VolatileFile::write(uint64_t offset, const char* data, size_t length) {
  // An empty extent would make the file dirty with nothing to write.
  if (length == 0) return;
  uint64_t end = offset + length;
  cut_range(offset, end);
  std::unique_ptr<char[]> copy(new char[length]);
  std::memcpy(copy.get(), data, length);
  extents_[offset] = Extent{std::move(copy), length};
  volatile_bytes_ += length;
  size_ = std::max(size_, end);
}

void VolatileFile::truncate(uint64_t size) {
  if (size < size_) {
    cut_range(size, size_);
    // The floor stays at the lowest cut even when the file grows again. With 100 durable bytes,
    // truncate(30) and then truncate(80) leave the floor at 30, so bytes 30 to 79 read as zeros
    // and not as the old content.
    floor_ = std::min(floor_, size);
  }
  size_ = size;
}

ssize_t VolatileFile::read(int backing_fd, uint64_t offset, char* out, size_t length) const {
  if (offset >= size_) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  // Zeros come first, then the backing's bytes, then the extents, so gaps and growth need no step
  // of their own.
  std::memset(out, 0, count);
  uint64_t backing_end = std::min(floor_, durable_size_);
  if (offset < backing_end) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, backing_end - offset));
    size_t got = 0;
    while (got < want) {
      ssize_t n = pread(backing_fd, out + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      if (n == 0) break;  // the backing is shorter than recorded: the rest reads as zeros
      got += static_cast<size_t>(n);
    }
  }
  uint64_t end = offset + count;
  auto it = extents_.upper_bound(offset);
  // The extent before may reach into the range: for a read at 50, upper_bound passes over an
  // extent [40, 60). If it ends too early, the start >= stop test skips it.
  if (it != extents_.begin()) --it;
  for (; it != extents_.end() && it->first < end; ++it) {
    uint64_t start = std::max(it->first, offset);
    uint64_t stop = std::min(it->first + it->second.length, end);
    if (start >= stop) continue;
    std::memcpy(out + (start - offset), it->second.data.get() + (start - it->first), stop - start);
  }
  return static_cast<ssize_t>(count);
}

int VolatileFile::apply(int backing_fd) {
  if (!dirty()) return 0;
  // Cutting to the floor first makes the bytes that a truncation dropped come back as zeros when
  // the file is extended again.
  if (floor_ < durable_size_ && ftruncate(backing_fd, static_cast<off_t>(floor_)) < 0) return -errno;
  for (const auto& extent : extents_) {
    int error = write_all_at(backing_fd, extent.second.data.get(), extent.second.length,
                             static_cast<off_t>(extent.first));
    if (error != 0) return -error;
  }
  if (ftruncate(backing_fd, static_cast<off_t>(size_)) < 0) return -errno;
  forget_extents(size_);
  return 0;
}

void VolatileFile::forget_extents(uint64_t new_durable_size) {
  extents_.clear();
  volatile_bytes_ = 0;
  durable_size_ = floor_ = size_ = new_durable_size;
}

int VolatileFile::apply_size(int backing_fd) {
  if (!dirty()) return 0;
  if (floor_ < durable_size_ && ftruncate(backing_fd, static_cast<off_t>(floor_)) < 0) return -errno;
  if (ftruncate(backing_fd, static_cast<off_t>(size_)) < 0) return -errno;
  forget_extents(size_);
  return 0;
}

// With 100 durable bytes, truncate(20), 10 bytes written at 50 and a limit of 55, zeros go to 20
// to 54, then the first 5 written bytes to 50 to 54. *kept is 5, the size stays 100, and bytes 55
// to 99 keep their durable content.
int VolatileFile::apply_below(int backing_fd, uint64_t limit, uint64_t* kept) {
  *kept = 0;
  if (!dirty()) return 0;
  if (limit >= size_) {
    *kept = volatile_bytes_;
    return apply(backing_fd);
  }
  // Durable bytes that a truncation below the limit cut away read as zeros.
  uint64_t zero_to = std::min(limit, durable_size_);
  // Zeros are needed only up to the durable size; past it the backing has no old bytes, and a file
  // extended by ftruncate or a later write reads as zeros there.
  if (floor_ < zero_to) {
    static const char kZeros[65536] = {};
    for (uint64_t at = floor_; at < zero_to;) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, zero_to - at));
      int error = write_all_at(backing_fd, kZeros, length, static_cast<off_t>(at));
      if (error != 0) return -error;
      at += length;
    }
  }
  for (const auto& extent : extents_) {
    if (extent.first >= limit) break;
    size_t length = static_cast<size_t>(std::min<uint64_t>(extent.second.length, limit - extent.first));
    int error = write_all_at(backing_fd, extent.second.data.get(), length, static_cast<off_t>(extent.first));
    if (error != 0) return -error;
    *kept += length;
  }
  uint64_t size = std::max(durable_size_, limit);
  if (ftruncate(backing_fd, static_cast<off_t>(size)) < 0) return -errno;
  forget_extents(size);
  return 0;
}

uint64_t VolatileFile::drop() {
  // Read first, because forget_extents sets the count to 0.
  uint64_t dropped = volatile_bytes_;
  forget_extents(durable_size_);
  return dropped;
}

// The bytes of one file that no sync has made durable yet: the volatile cache
// of a storage device, for one file.
//
// The backing file holds exactly the durable content; this record holds every
// byte written since the last sync (as extents, one per write, trimmed where a
// later write overlaps them), the file's visible size, and the lowest size the
// file was truncated to since the last sync (below that "floor" the backing's
// bytes show through, above it only written bytes or zeros). Memory is the
// volatile bytes plus one small node per extent.
//
// Not thread-safe: its owner locks it.
#ifndef FORGETFUL_VOLATILE_FILE_H
#define FORGETFUL_VOLATILE_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class VolatileFile {
 public:
  // A file whose backing (durable) content is durable_size bytes long.
  explicit VolatileFile(uint64_t durable_size);

  // Records a write of length bytes at offset; the file grows to cover it.
  void write(uint64_t offset, const char* data, size_t length);

  // Sets the visible size; bytes beyond it are dropped, growth reads as zeros.
  void truncate(uint64_t size);

  // Reads what a reader sees at offset: the backing's durable bytes below the
  // floor, the volatile bytes over them, zeros elsewhere, up to the visible
  // size. Returns the byte count, or -errno of a failed read of the backing.
  ssize_t read(int backing_fd, uint64_t offset, char* out, size_t length) const;

  // Makes the volatile state durable: truncates the backing file to the floor
  // when it was cut below its durable size, writes every extent, sets the
  // backing's size to the visible size. Returns 0, or -errno (the record is
  // then unchanged, the backing possibly half written).
  int apply(int backing_fd);

  // A cut that keeps the size without the data: the backing's size becomes
  // the visible size (truncated first to the floor when it was cut below its
  // durable size), so that every byte no sync made durable reads as zeros;
  // the written bytes are dropped. Returns 0 or -errno.
  int apply_size(int backing_fd);

  // A cut in the middle of a write-back that went through the file in order
  // of offsets and reached `limit`: below it the file is what a reader sees,
  // above it what was durable, and the size is the visible size when the
  // write-back passed it, else the larger of the durable size and the limit.
  // Sets *kept to the volatile bytes that became durable. Returns 0 or -errno.
  int apply_below(int backing_fd, uint64_t limit, uint64_t* kept);

  // Forgets everything volatile (a power cut): the file is its durable
  // content again. Returns the volatile bytes that were dropped.
  uint64_t drop();

  // What apply() does, for a record of it: the truncation to the floor first
  // (when the file was cut below its durable size), every extent, then the
  // visible size.
  bool truncates_below_durable() const { return floor_ < durable_size_; }
  uint64_t floor() const { return floor_; }
  template <typename Visit>
  void each_extent(Visit visit) const {
    for (const auto& extent : extents_) visit(extent.first, extent.second.data.get(), extent.second.length);
  }

  uint64_t size() const { return size_; }
  uint64_t durable_size() const { return durable_size_; }
  // Bytes held in memory for this file.
  uint64_t volatile_bytes() const { return volatile_bytes_; }
  // True when the file differs from its durable content (data or size).
  bool dirty() const { return !extents_.empty() || size_ != durable_size_ || floor_ != durable_size_; }

 private:
  struct Extent {
    std::unique_ptr<char[]> data;
    size_t length;
  };
  void cut_range(uint64_t from, uint64_t to);
  void forget_extents(uint64_t new_durable_size);

  std::map<uint64_t, Extent> extents_;
  uint64_t durable_size_;
  uint64_t size_;
  uint64_t floor_;
  uint64_t volatile_bytes_ = 0;
};

#endif

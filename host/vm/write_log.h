// The write log of the device-mapper target log-writes, as the kernel writes
// it on its log device: a super block at byte 0, then one entry after the
// other, each a header in one device sector (the device's logical block
// size) followed, for a write, by the data it wrote.
//
//   super:  le64 magic 0x6a736677736872, le64 version 1, le64 entries,
//           le32 sector size (bytes)
//   entry:  le64 sector, le64 sectors (both in device sectors), le64 flags,
//           le64 data length; a mark's name follows the header in its
//           sector, a write's data fills the sectors after it
//
// The target logs a write only once a flush that came after its completion
// has completed (then the writes and the flush, in order), and a FUA write
// at its completion: replaying a prefix of the log that ends at a flush or a
// FUA entry gives what a disk that honours its flushes holds in the worst
// case at that moment. A mark (a message "mark NAME" to the target) is
// logged when it is sent, between the writes made durable before it and
// after it. The super's entry count is written at every FUA entry, every
// mark and when the target is removed; entries past that count are not
// read.
#ifndef FILESYS_VM_WRITE_LOG_H
#define FILESYS_VM_WRITE_LOG_H

#include <cstdint>
#include <string>
#include <vector>

namespace write_log {

constexpr uint64_t kMagic = 0x6a736677736872ULL;
constexpr uint64_t kVersion = 1;
constexpr uint64_t kFlush = 1u << 0;
constexpr uint64_t kFua = 1u << 1;
constexpr uint64_t kDiscard = 1u << 2;
constexpr uint64_t kMark = 1u << 3;
constexpr uint64_t kMetadata = 1u << 4;
constexpr uint64_t kKnownFlags = kFlush | kFua | kDiscard | kMark | kMetadata;

struct Entry {
  uint64_t sector = 0;   // on the disk, in device sectors
  uint64_t sectors = 0;  // device sectors written (or discarded)
  uint64_t flags = 0;
  uint64_t data_at = 0;  // byte offset of the data in the log (writes only)
  std::string mark;      // a mark's name

  bool is_mark() const { return (flags & kMark) != 0; }
  bool is_discard() const { return (flags & kDiscard) != 0; }
  // True when replaying the entry changes the disk (a write or a discard of some sectors).
  bool changes_disk() const { return !is_mark() && sectors > 0; }
};

struct Log {
  uint32_t sector_size = 0;
  std::vector<Entry> entries;
};

// Reads the log on the open descriptor `fd`. The log must fit the disk of
// `disk_bytes` (every entry's sectors inside it); 0 skips that check.
// Returns false with `error` set for a log that is not one (magic, version,
// sector size), an entry with flags this reader does not know, or a log that
// ends inside an entry.
bool read(int fd, uint64_t disk_bytes, Log* log, std::string* error);

// The words of an entry's flags: "write", "flush", "fua", "discard", "mark",
// "metadata", joined by '+' ("write+fua+metadata", "flush").
std::string flag_words(uint64_t flags);

// A crash state: the disk after the first `applied` entries, at a moment
// when the first `marks` marks of the log had been sent.
struct CrashState {
  uint64_t applied = 0;
  uint64_t marks = 0;
  std::string kind;  // "start", "flush", "fua", "end"
};

// Every crash state of the log under the flush discipline: the disk before
// any entry; after each flush entry (a flush with data of its own that is
// not FUA: before that data, which the flush does not make durable) and
// after each FUA entry, where the disk differs from the state before; and
// after every entry. A state's marks are those sent before the next entry
// that changes the disk: until then a power loss leaves that state.
std::vector<CrashState> crash_states(const Log& log);

}  // namespace write_log

#endif

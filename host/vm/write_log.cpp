/*
 * Decodes a log-writes log into a list of entries and works out from that list which disk contents
 * a power loss could leave. The reader walks the log from front to back, one header sector at a
 * time, and keeps the place of a write's data rather than the data, so replaying needs the log's
 * descriptor again. The crash states and the flag words are computed from the decoded values alone
 * and touch no file.
 */
#include "host/vm/write_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace write_log {
namespace {

constexpr size_t kHeaderBytes = 32;
// Three 64-bit fields and one of 32 bits. Fields are picked out of raw bytes because a struct of
// these would usually be padded to 32.
constexpr size_t kSuperBytes = 28;
constexpr uint32_t kLargestSector = 64 * 1024;

// Starts at the highest byte, so the result does not depend on the host's byte order: bytes 01 02
// and six zeros give 0x0201.
uint64_t le64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | bytes[i];
  return value;
}

uint32_t le32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads exactly `length` bytes at `offset`; false at the end of the file or on an error.
bool read_at(int fd, uint64_t offset, unsigned char* into, size_t length, std::string* error) {
  size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, hence the loop, and it leaves the descriptor's own
    // position alone.
    ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot read the log: ") + strerror(errno);
      return false;
    }
    if (got == 0) {
      *error = "the log ends at byte " + std::to_string(offset + done);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool read(int fd, uint64_t disk_bytes, Log* log, std::string* error) {
  unsigned char super[kSuperBytes];
  if (!read_at(fd, 0, super, sizeof super, error)) return false;
  if (le64(super) != kMagic) {
    *error = "not a write log (no log-writes magic at byte 0)";
    return false;
  }
  if (le64(super + 8) != kVersion) {
    *error = "write log version " + std::to_string(le64(super + 8)) + ", this reader knows version 1";
    return false;
  }
  uint64_t count = le64(super + 16);
  uint32_t sector_size = le32(super + 24);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 520 & 519 is 512,
  // so 520 is refused. The lower bound also keeps sector_size - kHeaderBytes from wrapping below,
  // and the upper one limits the header buffer.
  if (sector_size < 512 || sector_size > kLargestSector || (sector_size & (sector_size - 1)) != 0) {
    *error = "the log's sector size " + std::to_string(sector_size) + " is not a power of two from 512 to 65536";
    return false;
  }
  log->sector_size = sector_size;
  // A failure further down leaves the entries decoded so far in the log, so callers must go by the
  // return value.
  log->entries.clear();
  std::vector<unsigned char> header(sector_size);
  // The super block takes up a whole sector: with 4096-byte sectors, entry 0 starts at byte 4096.
  uint64_t at = sector_size;
  for (uint64_t index = 0; index < count; index++) {
    std::string why;
    if (!read_at(fd, at, header.data(), sector_size, &why)) {
      *error = "entry " + std::to_string(index) + " of " + std::to_string(count) + ": " + why;
      return false;
    }
    Entry entry;
    entry.sector = le64(header.data());
    entry.sectors = le64(header.data() + 8);
    entry.flags = le64(header.data() + 16);
    uint64_t data_length = le64(header.data() + 24);
    std::string where = "entry " + std::to_string(index) + " (at byte " + std::to_string(at) + ")";
    if ((entry.flags & ~kKnownFlags) != 0) {
      *error = where + " has flags 0x" + std::to_string(entry.flags) + " that this reader does not know";
      return false;
    }
    if (entry.is_mark()) {
      if (data_length > sector_size - kHeaderBytes) {
        *error = where + ": a mark of " + std::to_string(data_length) + " bytes does not fit its sector";
        return false;
      }
      entry.mark.assign(reinterpret_cast<const char*>(header.data() + kHeaderBytes), data_length);
      // Whatever count a mark's header holds is dropped before the range check, and the walk then
      // moves on by the header alone.
      entry.sectors = 0;
    } else if (data_length != 0) {
      *error = where + " carries " + std::to_string(data_length) + " bytes of data of its own, which only marks do";
      return false;
    }
    uint64_t end_sector = 0;
    uint64_t data_bytes = 0;
    // The overflow tests come first so that end_sector and data_bytes can be relied on. The disk
    // size is rounded down to whole sectors: 10000 bytes at 4096 per sector allow an end of at
    // most 2.
    if (__builtin_add_overflow(entry.sector, entry.sectors, &end_sector) ||
        __builtin_mul_overflow(entry.sectors, uint64_t{sector_size}, &data_bytes) ||
        (disk_bytes != 0 && end_sector > disk_bytes / sector_size)) {
      *error = where + " names sectors " + std::to_string(entry.sector) + " to " + std::to_string(entry.sector) +
               " + " + std::to_string(entry.sectors) + ", outside the disk of " + std::to_string(disk_bytes) + " bytes";
      return false;
    }
    at += sector_size;
    // A discard names sectors but has no data in the log. For a write of 8 sectors of 512 bytes
    // with its header at byte 512, the data starts at 1024 and the next header at 5120.
    if (!entry.is_mark() && !entry.is_discard() && entry.sectors > 0) {
      entry.data_at = at;
      unsigned char last;
      // Reading just the last byte shows that the log reaches the end of the data without loading
      // it.
      if (!read_at(fd, at + data_bytes - 1, &last, 1, &why)) {
        *error = where + ": its data of " + std::to_string(data_bytes) + " bytes: " + why;
        return false;
      }
      at += data_bytes;
    }
    log->entries.push_back(entry);
  }
  return true;
}

std::string flag_words(uint64_t flags) {
  std::string words;
  auto add = [&words](const char* word) {
    if (!words.empty()) words += '+';
    words += word;
  };
  // FUA and metadata only qualify a write, so FUA alone gives "write+fua", while a flush is never
  // called a write, even with data.
  if ((flags & (kFlush | kDiscard | kMark)) == 0) add("write");
  if (flags & kFlush) add("flush");
  if (flags & kFua) add("fua");
  if (flags & kDiscard) add("discard");
  if (flags & kMark) add("mark");
  if (flags & kMetadata) add("metadata");
  return words;
}

std::vector<CrashState> crash_states(const Log& log) {
  const std::vector<Entry>& entries = log.entries;
  // Element i counts the marks among the first i entries; the extra last element covers the whole
  // log.
  std::vector<uint64_t> marks_before(entries.size() + 1, 0);
  for (size_t i = 0; i < entries.size(); i++) marks_before[i + 1] = marks_before[i] + (entries[i].is_mark() ? 1 : 0);
  // The marks sent while a power loss still leaves the disk after `applied` entries.
  auto marks_while = [&](uint64_t applied) {
    // Steps over marks and empty flushes. For write, mark, empty flush, write, one applied entry
    // leads to index 3 and so to one mark.
    uint64_t next = applied;
    while (next < entries.size() && !entries[next].changes_disk()) next++;
    return marks_before[next];
  };
  std::vector<CrashState> states;
  states.push_back(CrashState{0, marks_while(0), "start"});
  uint64_t last = 0;
  auto add = [&](uint64_t applied, const char* kind) {
    bool changed = false;
    // Looks only at entries since the last recorded state, so a second empty flush in a row adds
    // nothing.
    for (uint64_t i = last; i < applied && !changed; i++) changed = entries[i].changes_disk();
    if (!changed) return;
    states.push_back(CrashState{applied, marks_while(applied), kind});
    last = applied;
  };
  // For write, empty flush, FUA write, write, this loop records states after 2 ("flush") and 3
  // ("fua") entries, and the code after it adds 4 ("end").
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& entry = entries[i];
    if (entry.is_mark()) continue;
    bool fua = (entry.flags & kFua) != 0;
    if (entry.flags & kFlush) {
      // The flush makes what came before it durable; its own data only with FUA.
      add(fua || entry.sectors == 0 ? i + 1 : i, fua ? "fua" : "flush");
    } else if (fua) {
      add(i + 1, "fua");
    }
  }
  if (last < entries.size()) {
    bool changed = false;
    for (uint64_t i = last; i < entries.size() && !changed; i++) changed = entries[i].changes_disk();
    if (changed) states.push_back(CrashState{entries.size(), marks_before[entries.size()], "end"});
  }
  return states;
}

}  // namespace write_log

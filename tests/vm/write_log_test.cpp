// The replayer of the log-writes target's log: a small known workload's log,
// written here in the kernel's format, replayed to each crash state gives
// exactly the disk expected there; logs that are not whole or not logs are
// refused with the entry named.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/vm/disk_replay.h"
#include "host/vm/write_log.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put_le(Bytes* bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; i++) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A log as the target writes it: super, then each entry's header sector and data.
class LogWriter {
 public:
  explicit LogWriter(uint32_t sector_size = 512) : sector_size_(sector_size) {}

  LogWriter& write(uint64_t sector, const Bytes& data, uint64_t flags = 0) {
    Bytes header = header_for(sector, data.size() / sector_size_, flags, 0);
    body_.insert(body_.end(), header.begin(), header.end());
    body_.insert(body_.end(), data.begin(), data.end());
    count_++;
    return *this;
  }
  LogWriter& flush() { return entry(0, 0, write_log::kFlush); }
  LogWriter& discard(uint64_t sector, uint64_t sectors) { return entry(sector, sectors, write_log::kDiscard); }
  LogWriter& entry(uint64_t sector, uint64_t sectors, uint64_t flags) {
    Bytes header = header_for(sector, sectors, flags, 0);
    body_.insert(body_.end(), header.begin(), header.end());
    count_++;
    return *this;
  }
  LogWriter& mark(const std::string& name) {
    // A name longer than its sector claims its whole length and keeps what fits (a log that is not whole).
    Bytes header = header_for(0, 0, write_log::kMark, name.size());
    memcpy(header.data() + 32, name.data(), std::min(name.size(), header.size() - 32));
    body_.insert(body_.end(), header.begin(), header.end());
    count_++;
    return *this;
  }

  // The log's bytes; `count` overrides the super's entry count.
  Bytes bytes(long count = -1, uint64_t magic = write_log::kMagic, uint64_t version = 1) const {
    Bytes super(sector_size_, 0);
    put_le(&super, 0, magic, 8);
    put_le(&super, 8, version, 8);
    put_le(&super, 16, count < 0 ? count_ : static_cast<uint64_t>(count), 8);
    put_le(&super, 24, sector_size_, 4);
    super.insert(super.end(), body_.begin(), body_.end());
    return super;
  }

 private:
  Bytes header_for(uint64_t sector, uint64_t sectors, uint64_t flags, uint64_t data_length) const {
    Bytes header(sector_size_, 0);
    put_le(&header, 0, sector, 8);
    put_le(&header, 8, sectors, 8);
    put_le(&header, 16, flags, 8);
    put_le(&header, 24, data_length, 8);
    return header;
  }

  uint32_t sector_size_;
  Bytes body_;
  uint64_t count_ = 0;
};

Bytes filled(size_t length, unsigned char value) { return Bytes(length, value); }

class WriteLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/sdcard/write-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr) << strerror(errno);
    dir_ = dir;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string file(const std::string& name, const Bytes& bytes) const {
    std::string at = path(name);
    FILE* out = fopen(at.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return at;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    fclose(out);
    return at;
  }

  static Bytes contents(const std::string& at) {
    Bytes bytes;
    FILE* in = fopen(at.c_str(), "rb");
    if (in == nullptr) return bytes;
    unsigned char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(in);
    return bytes;
  }

  // Reads the log at `log_path` into `log`; its error text, or "".
  static std::string read(const std::string& log_path, uint64_t disk_bytes, write_log::Log* log) {
    int fd = open(log_path.c_str(), O_RDONLY);
    if (fd < 0) return strerror(errno);
    std::string error;
    bool ok = write_log::read(fd, disk_bytes, log, &error);
    close(fd);
    return ok ? "" : error;
  }

  // The disk `base` with the first `applied` entries of the log replayed, as a new file.
  Bytes replayed(const std::string& log_path, const write_log::Log& log, const std::string& base, uint64_t applied,
                 disk_replay::Discards discards = disk_replay::Discards::zero) {
    std::string out = path("state-" + std::to_string(states_++));
    int base_fd = open(base.c_str(), O_RDONLY);
    int log_fd = open(log_path.c_str(), O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    std::string error;
    bool ok = disk_replay::copy_sparse(base_fd, out_fd, &error) && disk_replay::apply(log_fd, log, applied, out_fd, &error, discards);
    close(base_fd);
    close(log_fd);
    close(out_fd);
    EXPECT_TRUE(ok) << error;
    return contents(out);
  }

  std::string dir_;
  int states_ = 0;
};

// Writes `bytes` over `disk` at sector `sector` (512-byte sectors).
void put(Bytes* disk, uint64_t sector, const Bytes& bytes) {
  memcpy(disk->data() + sector * 512, bytes.data(), bytes.size());
}

TEST_F(WriteLogTest, EveryCrashStateOfAKnownWorkloadIsTheExpectedDisk) {
  // 16 sectors of disk holding 0x11; the workload, in the log's order:
  // write, write, flush; mark; write over the first, FUA write; a flush
  // with data of its own (not FUA); a flush; a discard and a write left
  // unflushed at the end.
  const Bytes base_disk = filled(16 * 512, 0x11);
  std::string base = file("base", base_disk);
  LogWriter writer;
  writer.write(2, filled(1024, 0xa1))       // 0
      .write(8, filled(512, 0xa2))          // 1
      .flush()                              // 2
      .mark("after-first-flush")            // 3
      .write(2, filled(512, 0xb1))          // 4
      .write(12, filled(512, 0xb2), write_log::kFua)  // 5
      .mark("after-fua")                    // 6
      .write(0, filled(512, 0xc1), write_log::kFlush)  // 7: its data is not durable at its completion
      .flush()                              // 8
      .flush()                              // 9: nothing new since 8
      .mark("after-flushes")                // 10
      .discard(8, 1)                        // 11
      .write(15, filled(512, 0xd1));        // 12
  std::string log_path = file("log", writer.bytes());
  write_log::Log log;
  ASSERT_EQ(read(log_path, base_disk.size(), &log), "");
  ASSERT_EQ(log.sector_size, 512u);
  ASSERT_EQ(log.entries.size(), 13u);
  EXPECT_EQ(log.entries[3].mark, "after-first-flush");
  EXPECT_EQ(write_log::flag_words(log.entries[5].flags), "write+fua");
  EXPECT_EQ(write_log::flag_words(log.entries[7].flags), "flush");
  EXPECT_EQ(write_log::flag_words(log.entries[11].flags), "discard");

  Bytes after_flush = base_disk;
  put(&after_flush, 2, filled(1024, 0xa1));
  put(&after_flush, 8, filled(512, 0xa2));
  // The FUA write is durable at once; the write before it only at the next flush.
  Bytes after_fua = after_flush;
  put(&after_fua, 2, filled(512, 0xb1));
  put(&after_fua, 12, filled(512, 0xb2));
  Bytes after_flush_data = after_fua;
  put(&after_flush_data, 0, filled(512, 0xc1));
  Bytes at_end = after_flush_data;
  put(&at_end, 8, filled(512, 0));
  put(&at_end, 15, filled(512, 0xd1));

  struct Expected {
    uint64_t applied;
    uint64_t marks;
    const char* kind;
    const Bytes* disk;
  };
  const Expected expected[] = {
      {0, 0, "start", &base_disk},
      {3, 1, "flush", &after_flush},       // the mark came before the next write
      {6, 2, "fua", &after_fua},
      {7, 2, "flush", &after_fua},         // entry 7's flush: what came before it, not its own data
      {9, 3, "flush", &after_flush_data},  // entry 8; 9 adds nothing; the mark before the discard
      {13, 3, "end", &at_end},
  };
  std::vector<write_log::CrashState> states = write_log::crash_states(log);
  // Entry 7's state repeats entry 5's disk: it is left out.
  ASSERT_EQ(states.size(), 5u);
  size_t next = 0;
  for (const Expected& want : expected) {
    if (want.applied == 7) continue;
    SCOPED_TRACE("state after " + std::to_string(want.applied) + " entries");
    const write_log::CrashState& state = states[next++];
    EXPECT_EQ(state.applied, want.applied);
    EXPECT_EQ(state.marks, want.marks);
    EXPECT_EQ(state.kind, want.kind);
    EXPECT_TRUE(replayed(log_path, log, base, state.applied) == *want.disk);
  }
  // Entry 7's own state, replayed to it directly, is the disk before its data.
  EXPECT_TRUE(replayed(log_path, log, base, 7) == after_fua);
  // On a disk that ignores discards, sector 8 keeps what entry 1 wrote.
  Bytes kept = at_end;
  put(&kept, 8, filled(512, 0xa2));
  EXPECT_TRUE(replayed(log_path, log, base, 13, disk_replay::Discards::keep) == kept);
}

TEST_F(WriteLogTest, LargerSectorsAndEntriesPastTheSuperCount) {
  // A 4096-byte sector device: entries and data in its sectors. The super
  // counts 2 entries; the third, written after the count, is not read.
  const Bytes base_disk = filled(4 * 4096, 0);
  std::string base = file("base", base_disk);
  LogWriter writer(4096);
  writer.write(1, filled(4096, 0x5a)).entry(0, 0, write_log::kFlush).write(3, filled(4096, 0x77), write_log::kFua);
  std::string log_path = file("log", writer.bytes(2));
  write_log::Log log;
  ASSERT_EQ(read(log_path, base_disk.size(), &log), "");
  ASSERT_EQ(log.entries.size(), 2u);
  Bytes expected = base_disk;
  memset(expected.data() + 4096, 0x5a, 4096);
  std::vector<write_log::CrashState> states = write_log::crash_states(log);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].applied, 2u);
  EXPECT_TRUE(replayed(log_path, log, base, states[1].applied) == expected);
}

TEST_F(WriteLogTest, TheCopyKeepsTheBaseDisksHoles) {
  std::string base = path("sparse");
  int fd = open(base.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
  Bytes data = filled(4096, 0x42);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 4 << 20), 4096);
  close(fd);
  std::string log_path = file("log", LogWriter().bytes());
  write_log::Log log;
  ASSERT_EQ(read(log_path, 0, &log), "");
  Bytes copy = replayed(log_path, log, base, 0);
  EXPECT_TRUE(copy == contents(base));
  struct stat status;
  ASSERT_EQ(stat(path("state-0").c_str(), &status), 0);
  EXPECT_LT(status.st_blocks * 512, 1 << 20) << "the copy filled the base's holes";
}

TEST_F(WriteLogTest, LogsThatAreNotWholeAreRefused) {
  Bytes good = LogWriter().write(0, filled(1024, 1)).flush().bytes();
  Bytes cut = good;
  cut.resize(good.size() - 600);  // inside the data of entry 0
  Bytes long_mark = LogWriter().mark(std::string(481, 'm')).bytes();
  struct Case {
    const char* name;
    Bytes log;
    uint64_t disk_bytes;
    const char* error;
  };
  const Case cases[] = {
      {"no magic", LogWriter().bytes(-1, 0x1234), 0, "not a write log"},
      {"another version", LogWriter().bytes(-1, write_log::kMagic, 2), 0, "version 2"},
      {"sector size", [] { Bytes b = LogWriter().bytes(); put_le(&b, 24, 1000, 4); return b; }(), 0, "sector size 1000"},
      {"data cut short", cut, 0, "entry 0 (at byte 512): its data of 1024 bytes: the log ends"},
      {"entry missing", LogWriter().flush().bytes(2), 0, "entry 1 of 2: the log ends"},
      {"unknown flags", LogWriter().entry(0, 0, 1u << 7).bytes(), 0, "flags"},
      {"outside the disk", LogWriter().write(3, filled(1024, 1)).bytes(), 2048, "outside the disk of 2048 bytes"},
      {"mark too long", long_mark, 0, "does not fit its sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_log::Log log;
    std::string error = read(file(std::string("bad-") + std::to_string(&c - cases), c.log), c.disk_bytes, &log);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(WriteLogTest, TheCommandPrintsMarksAndStatesAndReplaysToANewFile) {
  const Bytes base_disk = filled(8 * 512, 0);
  std::string base = file("base", base_disk);
  std::string log_path =
      file("log", LogWriter().mark("start").write(1, filled(512, 9)).flush().mark("L 1").bytes());
  std::string out;
  FILE* pipe = popen((std::string(LOG_REPLAY) + " states " + log_path + " 4096").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) out += line;
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out,
            "log sector-size=512 entries=4\n"
            "mark 0 start\n"
            "mark 3 L\\x201\n"
            "state 0 1 start\n"
            "state 3 2 flush\n");
  std::string state = path("state");
  std::string replay = std::string(LOG_REPLAY) + " replay " + log_path + " " + base + " " + state;
  ASSERT_EQ(system((replay + " 3").c_str()), 0);
  Bytes expected = base_disk;
  memset(expected.data() + 512, 9, 512);
  EXPECT_TRUE(contents(state) == expected);
  // An existing file is never written over.
  EXPECT_NE(system((replay + " all 2>/dev/null").c_str()), 0);
  EXPECT_TRUE(contents(state) == expected);
}

}  // namespace

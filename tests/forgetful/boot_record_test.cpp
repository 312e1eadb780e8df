// The record of a boot and the rebuild of its durable state: for every
// boundary K of a small recorded workload, the folder that `rebuild K`
// writes must be what a real power cut right after boundary K leaves (the
// workload run again on a fresh storage up to K, then cut and remounted),
// by the rules of honest and of strict-names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/forgetful/forgetful_fixture.h"

namespace {

// The files the workload keeps open between its steps.
struct Workload {
  std::map<std::string, int> fds;
  int fd(const std::string& name) { return fds.at(name); }
  void open_file(const std::string& name, int flags) {
    int fd = open(path_of(name).c_str(), O_RDWR | flags, 0644);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    fds[name] = fd;
  }
  void close_all() {
    for (auto& entry : fds) close(entry.second);
    fds.clear();
  }
};

void sync_mount_folder(const std::string& name) { sync_folder(name); }

// What the storage held before the record's start.
void make_start() {
  make_old("kept", "kept as it was");
  make_old("state", "old state");
  make_old("gone", "to be unlinked");
  make_old("rewritten", "the original content of a file that is rewritten");
  make_old("linked", "one inode, two names");
  make_old_folder("olddir");
  make_old("olddir/inner", "inner");
}

// Each step makes at most one boundary (the test checks it).
const std::vector<std::function<void(Workload&)>>& steps() {
  static const std::vector<std::function<void(Workload&)>> list = {
      [](Workload&) { EXPECT_EQ(0, mkdir(path_of("d").c_str(), 0750)); },
      [](Workload& w) { w.open_file("d/f", O_CREAT | O_EXCL); },
      [](Workload& w) { put(w.fd("d/f"), "first"); },
      [](Workload& w) { EXPECT_EQ(0, fsync(w.fd("d/f"))); },
      [](Workload& w) { put(w.fd("d/f"), " second"); },
      [](Workload& w) { EXPECT_EQ(0, fdatasync(w.fd("d/f"))); },
      [](Workload& w) {
        w.open_file("temp", O_CREAT | O_EXCL);
        put(w.fd("temp"), "new state");
      },
      [](Workload& w) { EXPECT_EQ(0, fsync(w.fd("temp"))); },
      [](Workload&) { EXPECT_EQ(0, rename(path_of("temp").c_str(), path_of("state").c_str())); },
      [](Workload&) { sync_mount_folder(""); },
      [](Workload&) { EXPECT_EQ(0, unlink(path_of("gone").c_str())); },
      [](Workload& w) {
        w.open_file("rewritten", O_TRUNC);
        put(w.fd("rewritten"), "short");
      },
      [](Workload& w) { EXPECT_EQ(0, fsync(w.fd("rewritten"))); },
      [](Workload&) { EXPECT_EQ(0, link(path_of("linked").c_str(), path_of("d/linked2").c_str())); },
      [](Workload&) { EXPECT_EQ(0, rename(path_of("olddir").c_str(), path_of("d/moved").c_str())); },
      [](Workload&) { sync_mount_folder("d"); },
      [](Workload&) { EXPECT_EQ(0, symlink("a target text", path_of("d/sym").c_str())); },
      [](Workload&) { EXPECT_EQ(0, chmod(path_of("d/f").c_str(), 0604)); },
      [](Workload&) { EXPECT_EQ(0, mkdir(path_of("empty").c_str(), 0700)); },
      [](Workload&) { EXPECT_EQ(0, rmdir(path_of("empty").c_str())); },
      [](Workload& w) { EXPECT_EQ(0, ftruncate(w.fd("d/f"), 3)); },
      [](Workload& w) { EXPECT_EQ(0, fsync(w.fd("d/f"))); },
      [](Workload& w) { EXPECT_EQ(4, pwrite(w.fd("d/f"), "hole", 4, 10000)); },
      [](Workload& w) { EXPECT_EQ(0, fsync(w.fd("d/f"))); },
      [](Workload&) { EXPECT_EQ(0, unlink(path_of("d/moved/inner").c_str())); },
      [](Workload&) { EXPECT_EQ(0, rmdir(path_of("d/moved").c_str())); },
      [](Workload&) { sync_mount_folder("d"); },
      [](Workload&) { EXPECT_EQ(0, rename(path_of("d/linked2").c_str(), path_of("kept").c_str())); },
      [](Workload& w) {
        w.open_file("late", O_CREAT | O_EXCL);
        put(w.fd("late"), "never synced");
      },
      [](Workload&) { sync_mount_folder(""); },
  };
  return list;
}

std::string escaped_content(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= ' ' && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
  }
  return out;
}

// Everything a cut leaves below root, one line per name, sorted: kind, mode,
// owner, size and content (or a link's target); a second name of one inode
// says which name it shares the inode with. Times are left out.
void describe(const std::string& root, const std::string& below, std::map<ino_t, std::string>* inodes,
              std::string* out) {
  DIR* dir = opendir((root + below).c_str());
  ASSERT_NE(nullptr, dir) << root + below;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = below + "/" + name;
    struct stat st;
    ASSERT_EQ(0, lstat((root + path).c_str(), &st)) << path;
    char head[128];
    std::snprintf(head, sizeof head, " mode=%o owner=%u:%u", st.st_mode & 07777, st.st_uid, st.st_gid);
    *out += path + head;
    if (S_ISDIR(st.st_mode)) {
      *out += " folder\n";
      describe(root, path, inodes, out);
      continue;
    }
    auto [first, fresh] = inodes->emplace(st.st_ino, path);
    if (!fresh) {
      *out += " link-of=" + first->second + "\n";
    } else if (S_ISLNK(st.st_mode)) {
      char target[256];
      ssize_t n = readlink((root + path).c_str(), target, sizeof target);
      *out += " symlink=" + std::string(target, static_cast<size_t>(std::max<ssize_t>(n, 0))) + "\n";
    } else {
      int fd = open((root + path).c_str(), O_RDONLY);
      std::string text;
      char buffer[65536];
      for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
      *out += " size=" + std::to_string(st.st_size) + " content=" + escaped_content(text) + "\n";
    }
  }
}

std::string describe_tree(const std::string& root) {
  std::map<ino_t, std::string> inodes;
  std::string out;
  describe(root, "", &inodes, &out);
  return out;
}

uint64_t boundaries_now() {
  std::string status = command("status");
  size_t at = status.find(" boundaries=");
  EXPECT_NE(std::string::npos, at) << status;
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 12));
}

const std::string kRebuilt = "/sdcard/rebuilt";

class BootRecordTest : public ForgetfulStorageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The workload once, recorded in honest: its boundaries' lines, and what
  // `rebuild K` gives by `rules` for every K.
  std::vector<std::string> rebuilt_states(const std::string& rules, std::vector<std::string>* lines) {
    start("honest");
    make_start();
    EXPECT_EQ(0u, command("record-start").rfind("ok record-start files=6 folders=2 bytes=", 0));
    Workload workload;
    for (size_t i = 0; i < steps().size(); i++) {
      uint64_t before = boundaries_now();
      steps()[i](workload);
      EXPECT_LE(boundaries_now(), before + 1) << "step " << i << " makes one boundary at most";
    }
    std::string reply = command("record-stop");
    EXPECT_EQ(0u, reply.rfind("ok record-stop boundaries=", 0)) << reply;
    size_t line_end = reply.find('\n');
    for (size_t at = line_end + 1; at < reply.size();) {
      size_t end = reply.find('\n', at);
      lines->push_back(reply.substr(at, end - at));
      at = end + 1;
    }
    workload.close_all();
    std::vector<std::string> states;
    mkdir(kRebuilt.c_str(), 0755);
    for (size_t k = 0; k <= lines->size(); k++) {
      std::string target = kRebuilt + "/" + std::to_string(k);
      EXPECT_EQ(0, mkdir(target.c_str(), 0755));
      std::string answer = command("rebuild " + std::to_string(k) + " rules=" + rules + " " + target);
      EXPECT_EQ(0u, answer.rfind("ok rebuild " + std::to_string(k) + " files=", 0)) << answer;
      states.push_back(describe_tree(target));
    }
    stop();
    return states;
  }

  // The workload on a fresh storage in `mode` up to boundary k, then a
  // real cut and a remount: what the mount holds.
  std::string cut_after(const std::string& mode, uint64_t k) {
    start(mode);
    make_start();
    EXPECT_EQ(0u, command("record-start").rfind("ok record-start ", 0));
    Workload workload;
    for (size_t i = 0; i < steps().size() && boundaries_now() < k; i++) steps()[i](workload);
    EXPECT_EQ(k, boundaries_now());
    power_cycle();
    workload.close_all();
    std::string state = describe_tree(kMount);
    stop();
    return state;
  }
};

TEST_P(BootRecordTest, RebuildAfterEveryBoundaryIsWhatACutThereLeaves) {
  const std::string rules = GetParam();
  std::vector<std::string> lines;
  std::vector<std::string> rebuilt = rebuilt_states(rules, &lines);
  ASSERT_GE(lines.size(), 25u);
  for (size_t k = 0; k < rebuilt.size(); k++) {
    EXPECT_EQ(cut_after(rules, k), rebuilt[k]) << "after boundary " << k << (k ? ": " + lines[k - 1] : "");
  }
  // The states differ from boundary to boundary: the comparison is not of
  // one state with itself.
  EXPECT_NE(rebuilt.front(), rebuilt.back());
}

INSTANTIATE_TEST_SUITE_P(Rules, BootRecordTest, ::testing::Values("honest", "strict-names"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// Microseconds since the epoch by the clock the host's log records read.
uint64_t realtime_micros() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec / 1000);
}

// Each boundary's line: its number, kind, the calling thread, when it was
// recorded, the bytes it made durable, the file's size after a sync, the paths.
TEST_F(ForgetfulStorageTest, RecordStopDescribesEachBoundary) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  ASSERT_EQ(0u, command("record-start").rfind("ok record-start files=0 folders=1 bytes=0", 0));
  uint64_t before = realtime_micros();
  int fd = open_for_writing("a file");
  put(fd, "12345");
  EXPECT_EQ(0, fsync(fd));
  close(fd);
  EXPECT_EQ(0, rename(path_of("a file").c_str(), path_of("b").c_str()));
  uint64_t after = realtime_micros();
  long tid = syscall(SYS_gettid);
  std::string t = std::to_string(tid);
  std::string reply = command("record-stop");
  // Each time lies between the calls' start and end, in the boundaries' order; the rest of each line is exact.
  std::regex time_field(" time=(\\d+)\\.(\\d{6}) ");
  uint64_t last = before;
  for (std::sregex_iterator it(reply.begin(), reply.end(), time_field), end; it != end; ++it) {
    uint64_t micros = std::stoull((*it)[1]) * 1000000u + std::stoull((*it)[2]);
    EXPECT_LE(last, micros);
    EXPECT_LE(micros, after);
    last = micros;
  }
  EXPECT_EQ("ok record-stop boundaries=3 spilled-bytes=5\n"
            "1 create tid=" + t + " bytes=0 path=/a%20file\n"
            "2 fsync tid=" + t + " bytes=5 size=5 path=/a%20file\n"
            "3 rename tid=" + t + " bytes=0 path=/a%20file to=/b\n",
            std::regex_replace(reply, time_field, " "));
}

// The record's link to a file of its start is no name of the file on the
// mount: the file shows one name, before and after its content changes, so a
// program that refuses files with a second name (the library does) opens it.
TEST_F(ForgetfulStorageTest, RecordLinksAreNoNames) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("kept");
  put(fd, "12345");
  EXPECT_EQ(0, fsync(fd));
  close(fd);
  power_cycle();
  ASSERT_EQ(0u, command("record-start").rfind("ok record-start files=1 ", 0));
  struct stat st;
  ASSERT_EQ(0, stat(path_of("kept").c_str(), &st));
  EXPECT_EQ(1u, st.st_nlink) << "through its name";
  fd = open(path_of("kept").c_str(), O_WRONLY | O_APPEND);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(1u, st.st_nlink) << "through a descriptor";
  put(fd, "6");
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(1u, st.st_nlink) << "once its content changed (the record keeps a copy)";
  close(fd);
  ASSERT_EQ(0, link(path_of("kept").c_str(), path_of("second").c_str()));
  ASSERT_EQ(0, stat(path_of("kept").c_str(), &st));
  EXPECT_EQ(2u, st.st_nlink) << "a second name of its own counts";
}

// What a record and a rebuild refuse, each with its reason.
TEST_F(ForgetfulStorageTest, RecordAndRebuildRefusals) {
  ASSERT_NO_FATAL_FAILURE(start("strict-names"));
  ASSERT_EQ(0, mkdir(kRebuilt.c_str(), 0755));
  EXPECT_EQ(0u, command("rebuild 0 " + kRebuilt).rfind("error rebuild: no stopped record", 0));
  ASSERT_EQ(0u, command("record-start").rfind("ok record-start ", 0));
  EXPECT_EQ(0u, command("rebuild 0 " + kRebuilt).rfind("error rebuild: no stopped record", 0)) << "still running";
  close(open_for_writing("f"));
  ASSERT_EQ(0u, command("record-stop").rfind("ok record-stop boundaries=1 ", 0));
  EXPECT_EQ(0u, command("record-start").rfind("error record-start: names are not durable yet", 0));
  EXPECT_EQ(0u, command("rebuild 2 " + kRebuilt).rfind("error rebuild: the record has 1 boundaries, not 2", 0))
      << "a refused start keeps the record before it";
  power_cycle();
  ASSERT_EQ(0u, command("record-start").rfind("ok record-start ", 0));
  close(open_for_writing("g"));
  ASSERT_EQ(0u, command("record-stop").rfind("ok record-stop boundaries=1 ", 0));
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"rebuild 2 " + kRebuilt, "error rebuild: the record has 1 boundaries, not 2"},
      {"rebuild x " + kRebuilt, "error rebuild: expected rebuild K [rules=MODE] TARGET"},
      {"rebuild 1 rules=lying-data " + kRebuilt, "error rebuild: a rebuild follows the rules of honest or strict-names"},
      {"rebuild 1 rules=nonsense " + kRebuilt, "error rebuild: rules= takes a mode's name"},
      {"rebuild 1 " + kRebuilt + "/missing", "error rebuild: cannot open the target folder"},
      {"rebuild 1 " + kMount, "error rebuild: the target folder " + kMount + " is not empty"},
  };
  for (const auto& [line, reply] : refusals) EXPECT_EQ(0u, command(line).rfind(reply, 0)) << line << ": " << command(line);
  // By strict-names' rules the new name is not durable.
  EXPECT_EQ("ok rebuild 1 files=0 folders=0 bytes=0\n", command("rebuild 1 " + kRebuilt));
  ASSERT_EQ(0, mkdir((kRebuilt + "-honest").c_str(), 0755));
  EXPECT_EQ("ok rebuild 1 files=1 folders=0 bytes=0\n", command("rebuild 1 rules=honest " + kRebuilt + "-honest"));
}

// The daemon's own folder in the backing, where a record keeps the start's
// files, is not seen through the mount, and a cut of lying-all leaves it.
TEST_F(ForgetfulStorageTest, PrivateFolderIsHidden) {
  ASSERT_NO_FATAL_FAILURE(start("lying-all"));
  make_old("old", "old");
  ASSERT_EQ(0u, command("record-start").rfind("ok record-start files=1 ", 0));
  struct stat st;
  ASSERT_EQ(0, stat((kBacking + "/.forgetful-storage/record").c_str(), &st));
  EXPECT_EQ(-1, stat(path_of(".forgetful-storage").c_str(), &st));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, mkdir(path_of(".forgetful-storage").c_str(), 0755));
  EXPECT_EQ(EPERM, errno);
  DIR* root = opendir(kMount.c_str());
  ASSERT_NE(nullptr, root);
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(root)) names.push_back(entry->d_name);
  closedir(root);
  EXPECT_EQ(std::vector<std::string>({".", "..", "old"}), (std::sort(names.begin(), names.end()), names));
  power_cycle();
  EXPECT_EQ(0, stat((kBacking + "/.forgetful-storage/record").c_str(), &st));
}

}  // namespace

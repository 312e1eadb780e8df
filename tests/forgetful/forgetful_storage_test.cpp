// The forgetful storage through a real mount: the daemon is started over a
// backing folder on this case's fresh /sdcard, the cases work on the mount
// with plain system calls, cut the power through the control socket and look
// at what is left, in each mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kRoot = "/sdcard/forgetful";
const std::string kBacking = kRoot + "/backing";
const std::string kMount = kRoot + "/mount";
const std::string kControl = kRoot + "/control";
const char* const kModes[] = {"honest", "lying-data", "lying-all"};
const std::string kMissing = "<missing>";


std::string command(const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kControl.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return "connect failed: " + std::string(std::strerror(errno));
  }
  std::string text = line + "\n";
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return reply;
}

std::string path_of(const char* name) { return kMount + "/" + name; }

// The file's content through the mount, or kMissing.
std::string content(const char* name) {
  int fd = open(path_of(name).c_str(), O_RDONLY);
  if (fd < 0) return kMissing;
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

int open_for_writing(const char* name, int flags = 0) {
  int fd = open(path_of(name).c_str(), O_RDWR | O_CREAT | flags, 0644);
  EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
  return fd;
}

void put(int fd, const std::string& text) {
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size())) << std::strerror(errno);
}

// The daemon in one mode, mounted for the case and stopped after it.
class ForgetfulStorageTest : public ::testing::Test {
 protected:
  void start(const char* mode) {
    mode_ = mode;
    ASSERT_EQ(0, mkdir(kRoot.c_str(), 0755));
    ASSERT_EQ(0, mkdir(kBacking.c_str(), 0755));
    ASSERT_EQ(0, mkdir(kMount.c_str(), 0755));
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      execl(FORGETFUL_DAEMON, FORGETFUL_DAEMON, "--mode", mode, "--backing", kBacking.c_str(), "--control",
            kControl.c_str(), kMount.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && access(kControl.c_str(), F_OK) != 0; i++) usleep(20000);
    ASSERT_EQ(0, access(kControl.c_str(), F_OK)) << "the daemon did not start";
    // The socket exists once the first mount is made.
    ASSERT_EQ(0, command("status").rfind("ok mode=" + std::string(mode), 0));
  }

  void TearDown() override {
    if (daemon_ <= 0) return;
    command("stop");
    int status = 0;
    waitpid(daemon_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "daemon status " << status;
  }

  // The power cut and the remount of a restart; returns the cut's reply.
  std::string power_cycle() {
    std::string cut = command("cut");
    EXPECT_EQ(0u, cut.rfind("ok cut ", 0)) << cut;
    EXPECT_EQ("ok remount\n", command("remount"));
    return cut;
  }

  int mode_index() const {
    for (int i = 0; i < 3; i++) {
      if (mode_ == kModes[i]) return i;
    }
    return -1;
  }

  std::string mode_;
  pid_t daemon_ = 0;
};

// One case of the table: steps on the mount before the cut (descriptors they
// leave open stay open across it, as a process's files at a power loss),
// then the content of one file after the cut, per mode.
struct CutCase {
  const char* name;
  std::function<void()> before_cut;
  const char* file;
  std::string after[3];  // honest, lying-data, lying-all
};

// An old file: one that was durable before the last cut, put straight into
// the backing folder (in lying-all no file made through the mount outlives a
// cut).
void make_old(const char* name, const std::string& text) {
  int fd = open((kBacking + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  put(fd, text);
  close(fd);
}

// A child process writes "volatile" to f and ends without closing it: by
// _exit, or killed.
void end_child_with_open_file(bool killed) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(path_of("f").c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || write(fd, "volatile", 8) != 8) _exit(1);
    if (killed) raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("volatile", content("f")) << "the bytes reached the storage before the cut";
}

const std::vector<CutCase>& cut_cases() {
  static const std::vector<CutCase> cases = {
      {"write_without_sync",
       [] { put(open_for_writing("f"), "volatile"); },
       "f", {"", "", kMissing}},
      {"write_sync_write",
       [] {
         int fd = open_for_writing("f");
         put(fd, "durable|");
         EXPECT_EQ(0, fsync(fd));
         put(fd, "volatile");
       },
       "f", {"durable|", "", kMissing}},
      {"fdatasync_counts_as_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "durable|");
         EXPECT_EQ(0, fdatasync(fd));
         put(fd, "volatile");
       },
       "f", {"durable|", "", kMissing}},
      {"overwrite_after_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "0123456789");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(3, pwrite(fd, "abc", 3, 4));
         EXPECT_EQ(2, pwrite(fd, "zz", 2, 20));
       },
       "f", {"0123456789", "", kMissing}},
      {"truncate_after_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "0123456789");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(0, ftruncate(fd, 2));
         EXPECT_EQ(0, ftruncate(fd, 6));
       },
       "f", {"0123456789", "", kMissing}},
      {"truncate_then_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "0123456789");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(0, ftruncate(fd, 2));
         EXPECT_EQ(0, ftruncate(fd, 4));
         EXPECT_EQ(0, fsync(fd));
       },
       "f", {std::string("01\0\0", 4), "", kMissing}},
      {"old_file_rewritten_with_o_trunc",
       [] {
         make_old("f", "old content");
         int fd = open_for_writing("f", O_TRUNC);
         put(fd, "new");
       },
       "f", {"old content", "old content", "old content"}},
      {"closed_without_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "closed");
         close(fd);
       },
       "f", {"", "closed", kMissing}},
      // A process that ends with its file open: its exit closes the file,
      // which is no close of its own (a lying storage writes nothing back).
      {"exit_with_the_file_open",
       [] { end_child_with_open_file(false); },
       "f", {"", "", kMissing}},
      {"killed_with_the_file_open",
       [] { end_child_with_open_file(true); },
       "f", {"", "", kMissing}},
      {"sync_of_the_whole_system_is_not_seen",
       [] {
         int fd = open_for_writing("f");
         put(fd, "volatile");
         sync();
         EXPECT_EQ(0, syncfs(fd));
       },
       "f", {"", "", kMissing}},
      {"rename_after_sync",
       [] {
         int fd = open_for_writing("a");
         put(fd, "synced");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "b", {"synced", "", kMissing}},
      {"rename_leaves_no_old_name",
       [] {
         int fd = open_for_writing("a");
         put(fd, "synced");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "a", {kMissing, kMissing, kMissing}},
      {"old_file_renamed",
       [] {
         make_old("a", "old");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "b", {"old", "old", "old"}},
      {"rename_over_an_old_file",
       [] {
         make_old("target", "old");
         int fd = open_for_writing("temp");
         put(fd, "new");
         EXPECT_EQ(0, fsync(fd));
         close(fd);
         EXPECT_EQ(0, rename(path_of("temp").c_str(), path_of("target").c_str()));
       },
       "target", {"new", "new", kMissing}},
      {"unlink_after_sync",
       [] {
         make_old("f", "old");
         EXPECT_EQ(0, unlink(path_of("f").c_str()));
       },
       "f", {kMissing, kMissing, kMissing}},
      {"unlink_of_an_open_file",
       [] {
         int fd = open_for_writing("f");
         put(fd, "synced");
         EXPECT_EQ(0, fsync(fd));
         EXPECT_EQ(0, unlink(path_of("f").c_str()));
         put(fd, "more");
       },
       "f", {kMissing, kMissing, kMissing}},
      {"new_folder_with_a_synced_file",
       [] {
         EXPECT_EQ(0, mkdir(path_of("d").c_str(), 0755));
         int fd = open_for_writing("d/f");
         put(fd, "synced");
         EXPECT_EQ(0, fsync(fd));
         int dir = open(path_of("d").c_str(), O_RDONLY | O_DIRECTORY);
         EXPECT_EQ(0, fsync(dir));
         close(dir);
       },
       "d/f", {"synced", "", kMissing}},
      {"file_in_an_old_folder",
       [] {
         EXPECT_EQ(0, mkdir((kBacking + "/d").c_str(), 0755));
         int fd = open_for_writing("d/f");
         put(fd, "synced");
         EXPECT_EQ(0, fsync(fd));
       },
       "d/f", {"synced", "", kMissing}},
  };
  return cases;
}

}  // namespace

class CutTable : public ForgetfulStorageTest, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

TEST_P(CutTable, FileAfterTheCut) {
  const CutCase& c = cut_cases()[std::get<0>(GetParam())];
  int mode = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(start(kModes[mode]));
  c.before_cut();
  power_cycle();
  EXPECT_EQ(c.after[mode], content(c.file)) << c.name << " in " << kModes[mode];
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CutTable, ::testing::Combine(::testing::Range<size_t>(0, cut_cases().size()), ::testing::Range(0, 3)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& param) {
      std::string mode = kModes[std::get<1>(param.param)];
      for (char& c : mode) c = (c == '-' ? '_' : c);
      return std::string(cut_cases()[std::get<0>(param.param)].name) + "_" + mode;
    });

// Before the cut every reader sees every byte written, synced or not, as it
// would in a page cache; the daemon holds exactly the unsynced bytes.
TEST_F(ForgetfulStorageTest, ReadsSeeVolatileBytesAndMemoryHoldsOnlyThem) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("f");
  put(fd, std::string(5000, 'a'));
  EXPECT_EQ(0, fsync(fd));
  put(fd, std::string(3000, 'b'));
  EXPECT_EQ(std::string(5000, 'a') + std::string(3000, 'b'), content("f"));
  struct stat st;
  ASSERT_EQ(0, stat(path_of("f").c_str(), &st));
  EXPECT_EQ(8000, st.st_size);
  EXPECT_NE(std::string::npos, command("status").find(" volatile-bytes=3000 "));
  struct stat backing;
  ASSERT_EQ(0, stat((kBacking + "/f").c_str(), &backing));
  EXPECT_EQ(5000, backing.st_size) << "the backing holds only what was synced";
  EXPECT_EQ(0, fsync(fd));
  EXPECT_NE(std::string::npos, command("status").find(" volatile-bytes=0 "));
  close(fd);
}

// A handle opened before a cut belongs to a process that lost its power with
// the storage: it fails from then on, and a write through it changes nothing.
TEST_F(ForgetfulStorageTest, HandleOfBeforeTheCutFails) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("f");
  put(fd, "synced");
  EXPECT_EQ(0, fsync(fd));
  std::string cut = command("cut");
  EXPECT_EQ(-1, write(fd, "late", 4));
  EXPECT_EQ(EIO, errno);
  close(fd);
  EXPECT_EQ("synced", content("f"));
}

// The cut reports what it dropped, per file, under the path it was opened as.
TEST_F(ForgetfulStorageTest, CutReportsDroppedFiles) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("f");
  put(fd, "12345");
  EXPECT_EQ("ok cut dropped-bytes=5 dropped-files=1 vanished-names=0 restored-names=0\ndropped 5 /f\n", command("cut"));
  close(fd);
}

// Appending handles write at the end of what the reader sees.
TEST_F(ForgetfulStorageTest, AppendWritesAtTheVisibleEnd) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("f");
  put(fd, "abc");
  int append = open(path_of("f").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(append, 0);
  put(append, "def");
  EXPECT_EQ("abcdef", content("f"));
  close(append);
  close(fd);
}

// The sync test's load: threads writing 1 MiB chunks of one byte each, with
// an fsync after every few chunks, then a cut while the last chunks are not
// synced. Every file holds exactly its synced chunks.
TEST_F(ForgetfulStorageTest, ManyWritersOfLargeChunks) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  const int threads = 8;
  const int chunks = 12;
  const size_t chunk = 1 << 20;
  std::vector<int> fds(threads);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; t++) {
    fds[t] = open_for_writing(("w" + std::to_string(t)).c_str());
    writers.emplace_back([&, t] {
      std::string data(chunk, static_cast<char>('A' + t));
      for (int c = 0; c < chunks; c++) {
        data.assign(chunk, static_cast<char>('A' + (t + c) % 26));
        EXPECT_EQ(static_cast<ssize_t>(chunk), write(fds[t], data.data(), chunk));
        if (c % 3 == 2 && c < 9) {
          EXPECT_EQ(0, fsync(fds[t]));
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_NE(std::string::npos, command("status").find(" volatile-bytes=" + std::to_string(threads * 3 * chunk) + " "));
  power_cycle();
  for (int t = 0; t < threads; t++) {
    std::string text = content(("w" + std::to_string(t)).c_str());
    ASSERT_EQ(9 * chunk, text.size()) << "file " << t;
    for (int c = 0; c < 9; c++) {
      EXPECT_EQ(std::string(chunk, static_cast<char>('A' + (t + c) % 26)), text.substr(c * chunk, chunk))
          << "file " << t << " chunk " << c;
    }
    close(fds[t]);
  }
}

// Writes that overlap earlier unsynced writes and truncates inside them read
// back as on any file, before the sync and after it.
TEST_F(ForgetfulStorageTest, OverlappingWritesAndTruncates) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int fd = open_for_writing("f");
  put(fd, "0123456789");
  EXPECT_EQ(3, pwrite(fd, "abc", 3, 4));
  EXPECT_EQ(2, pwrite(fd, "XY", 2, 2));
  EXPECT_EQ(1, pwrite(fd, "Q", 1, 9));
  EXPECT_EQ("01XYabc78Q", content("f"));
  EXPECT_EQ(0, ftruncate(fd, 5));
  EXPECT_EQ(0, ftruncate(fd, 7));
  EXPECT_EQ(1, pwrite(fd, "z", 1, 8));
  const std::string expected("01XYa\0\0\0z", 9);
  EXPECT_EQ(expected, content("f"));
  EXPECT_NE(std::string::npos, command("status").find(" volatile-bytes=6 ")) << "01XYa and z";
  EXPECT_EQ(0, fsync(fd));
  power_cycle();
  EXPECT_EQ(expected, content("f"));
  close(fd);
}

// The forgetful storage through a real mount: the daemon is started over a
// backing folder on this case's fresh /sdcard, the cases work on the mount
// with plain system calls, cut the power through the control socket and look
// at what is left, in each mode.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/forgetful/forgetful_fixture.h"

namespace {

std::string zeros(size_t count) { return std::string(count, '\0'); }

// A file written and synced through the mount; its descriptor stays open.
int synced_file(const std::string& name, const std::string& text) {
  int fd = open_for_writing(name);
  put(fd, text);
  EXPECT_EQ(0, fsync(fd));
  return fd;
}

// One case of the table: steps on the mount before the cut (descriptors they
// leave open stay open across it, as a process's files at a power loss),
// then the content of one file after the cut, per mode. Each expectation
// names the modes it holds for, blank-separated; a case runs in exactly the
// modes it names (torn-writes, whose result is drawn from its seed, has
// cases of its own below).
struct CutCase {
  const char* name;
  std::function<void()> before_cut;
  const char* file;
  std::vector<std::pair<const char*, std::string>> after;
};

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

// The round's folders of the sync-reboot test, as old folders.
void make_round_folders() {
  for (const char* folder : {"Kalvoro", "Kalvoro/filesys_sync", "Kalvoro/filesys_sync/sync_files",
                             "Kalvoro/filesys_sync/sync_files/A"}) {
    make_old_folder(folder);
  }
}

const std::vector<CutCase>& cut_cases() {
  static const std::vector<CutCase> cases = {
      {"write_without_sync",
       [] { put(open_for_writing("f"), "volatile"); },
       "f", {{"honest lose-round lying-data lying-delay", ""}, {"keep-size", zeros(8)},
             {"lying-all strict-names", kMissing}}},
      {"write_sync_write",
       [] {
         int fd = synced_file("f", "durable|");
         put(fd, "volatile");
       },
       "f", {{"honest lose-round", "durable|"}, {"keep-size", "durable|" + zeros(8)},
             {"lying-data lying-delay", ""}, {"lying-all strict-names", kMissing}}},
      {"fdatasync_counts_as_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "durable|");
         EXPECT_EQ(0, fdatasync(fd));
         put(fd, "volatile");
       },
       "f", {{"honest lose-round", "durable|"}, {"keep-size", "durable|" + zeros(8)},
             {"lying-data lying-delay", ""}, {"lying-all strict-names", kMissing}}},
      {"overwrite_after_sync",
       [] {
         int fd = synced_file("f", "0123456789");
         EXPECT_EQ(3, pwrite(fd, "abc", 3, 4));
         EXPECT_EQ(2, pwrite(fd, "zz", 2, 20));
       },
       "f", {{"honest lose-round", "0123456789"}, {"keep-size", "0123456789" + zeros(12)},
             {"lying-data lying-delay", ""}, {"lying-all strict-names", kMissing}}},
      {"truncate_after_sync",
       [] {
         int fd = synced_file("f", "0123456789");
         EXPECT_EQ(0, ftruncate(fd, 2));
         EXPECT_EQ(0, ftruncate(fd, 6));
       },
       "f", {{"honest lose-round", "0123456789"}, {"keep-size", "01" + zeros(4)},
             {"lying-data lying-delay", ""}, {"lying-all strict-names", kMissing}}},
      {"truncate_then_sync",
       [] {
         int fd = synced_file("f", "0123456789");
         EXPECT_EQ(0, ftruncate(fd, 2));
         EXPECT_EQ(0, ftruncate(fd, 4));
         EXPECT_EQ(0, fsync(fd));
       },
       "f", {{"honest keep-size lose-round", "01" + zeros(2)}, {"lying-data lying-delay", ""},
             {"lying-all strict-names", kMissing}}},
      {"old_file_rewritten_with_o_trunc",
       [] {
         make_old("f", "old content");
         int fd = open_for_writing("f", O_TRUNC);
         put(fd, "new");
       },
       "f", {{"honest lose-round lying-data lying-all strict-names lying-delay", "old content"},
             {"keep-size", zeros(3)}}},
      {"closed_without_sync",
       [] {
         int fd = open_for_writing("f");
         put(fd, "closed");
         close(fd);
       },
       "f", {{"honest lose-round lying-delay", ""}, {"lying-data", "closed"}, {"keep-size", zeros(6)},
             {"lying-all strict-names", kMissing}}},
      // A process that ends with its file open: its exit closes the file,
      // which is no close of its own (a lying storage writes nothing back).
      {"exit_with_the_file_open",
       [] { end_child_with_open_file(false); },
       "f", {{"honest lose-round lying-data lying-delay", ""}, {"keep-size", zeros(8)},
             {"lying-all strict-names", kMissing}}},
      {"killed_with_the_file_open",
       [] { end_child_with_open_file(true); },
       "f", {{"honest lose-round lying-data lying-delay", ""}, {"keep-size", zeros(8)},
             {"lying-all strict-names", kMissing}}},
      {"sync_of_the_whole_system_is_not_seen",
       [] {
         int fd = open_for_writing("f");
         put(fd, "volatile");
         sync();
         EXPECT_EQ(0, syncfs(fd));
       },
       "f", {{"honest lose-round lying-data lying-delay", ""}, {"keep-size", zeros(8)},
             {"lying-all strict-names", kMissing}}},
      {"rename_after_sync",
       [] {
         synced_file("a", "synced");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "b", {{"honest keep-size lose-round", "synced"}, {"lying-data lying-delay", ""},
             {"lying-all strict-names", kMissing}}},
      {"rename_leaves_no_old_name",
       [] {
         synced_file("a", "synced");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "a", {{"honest keep-size lose-round lying-data lying-all strict-names lying-delay", kMissing}}},
      {"old_file_renamed",
       [] {
         make_old("a", "old");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "b", {{"honest keep-size lose-round lying-data lying-all lying-delay", "old"}, {"strict-names", kMissing}}},
      {"old_file_renamed_keeps_its_old_name_until_the_folder_sync",
       [] {
         make_old("a", "old");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
       },
       "a", {{"honest keep-size lose-round lying-data lying-all lying-delay", kMissing}, {"strict-names", "old"}}},
      {"old_file_renamed_and_its_folder_synced",
       [] {
         make_old("a", "old");
         EXPECT_EQ(0, rename(path_of("a").c_str(), path_of("b").c_str()));
         sync_folder("");
       },
       "b", {{"honest keep-size lose-round lying-data lying-all strict-names lying-delay", "old"}}},
      {"rename_over_an_old_file",
       [] {
         make_old("target", "old");
         int fd = synced_file("temp", "new");
         close(fd);
         EXPECT_EQ(0, rename(path_of("temp").c_str(), path_of("target").c_str()));
       },
       "target", {{"honest keep-size lose-round lying-data", "new"}, {"lying-delay", ""}, {"lying-all", kMissing},
                  {"strict-names", "old"}}},
      // The state files' protocol: a temporary file synced, renamed over the
      // old one, the folder synced.
      {"rename_over_an_old_file_then_the_folder_synced",
       [] {
         make_old("target", "old");
         int fd = synced_file("temp", "new");
         close(fd);
         EXPECT_EQ(0, rename(path_of("temp").c_str(), path_of("target").c_str()));
         sync_folder("");
       },
       "target", {{"honest keep-size lose-round lying-data strict-names", "new"}, {"lying-delay", ""},
                  {"lying-all", kMissing}}},
      {"unlink_after_sync",
       [] {
         make_old("f", "old");
         EXPECT_EQ(0, unlink(path_of("f").c_str()));
       },
       "f", {{"honest keep-size lose-round lying-data lying-all lying-delay", kMissing}, {"strict-names", "old"}}},
      {"unlink_of_an_open_file",
       [] {
         int fd = synced_file("f", "synced");
         EXPECT_EQ(0, unlink(path_of("f").c_str()));
         put(fd, "more");
       },
       "f", {{"honest keep-size lose-round lying-data lying-all strict-names lying-delay", kMissing}}},
      {"removed_folder_comes_back_with_its_file",
       [] {
         make_old_folder("d");
         make_old("d/f", "old");
         EXPECT_EQ(0, unlink(path_of("d/f").c_str()));
         EXPECT_EQ(0, rmdir(path_of("d").c_str()));
       },
       "d/f", {{"honest keep-size lose-round lying-data lying-all lying-delay", kMissing}, {"strict-names", "old"}}},
      {"removed_folder_synced_away",
       [] {
         make_old_folder("d");
         make_old("d/f", "old");
         EXPECT_EQ(0, unlink(path_of("d/f").c_str()));
         EXPECT_EQ(0, rmdir(path_of("d").c_str()));
         sync_folder("");
       },
       "d/f", {{"honest keep-size lose-round lying-data lying-all strict-names lying-delay", kMissing}}},
      {"new_folder_with_a_synced_file",
       [] {
         EXPECT_EQ(0, mkdir(path_of("d").c_str(), 0755));
         synced_file("d/f", "synced");
         sync_folder("d");
       },
       "d/f", {{"honest keep-size lose-round", "synced"}, {"lying-data lying-delay", ""},
               {"lying-all strict-names", kMissing}}},
      {"new_folder_with_a_synced_file_synced_in_its_parent",
       [] {
         EXPECT_EQ(0, mkdir(path_of("d").c_str(), 0755));
         synced_file("d/f", "synced");
         sync_folder("d");
         sync_folder("");
       },
       "d/f", {{"honest keep-size lose-round strict-names", "synced"}, {"lying-data lying-delay", ""},
               {"lying-all", kMissing}}},
      {"file_in_an_old_folder",
       [] {
         make_old_folder("d");
         synced_file("d/f", "synced");
       },
       "d/f", {{"honest keep-size lose-round", "synced"}, {"lying-data lying-delay", ""},
               {"lying-all strict-names", kMissing}}},
      // lose-round: the files a round made vanish, what lies beside them stays.
      {"new_file_of_the_round",
       [] {
         make_round_folders();
         synced_file("Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt", "synced");
         sync_folder("Kalvoro/filesys_sync/sync_files/A");
       },
       "Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt",
       {{"honest keep-size strict-names", "synced"}, {"lying-data lying-delay", ""},
        {"lying-all lose-round", kMissing}}},
      {"old_file_of_the_round",
       [] {
         make_round_folders();
         make_old("Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt", "old");
       },
       "Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt",
       {{"honest keep-size lose-round lying-data lying-all strict-names lying-delay", "old"}}},
      {"state_file_beside_the_round",
       [] {
         make_round_folders();
         synced_file("Kalvoro/filesys_sync/sync_last_flag.txt", "1");
         sync_folder("Kalvoro/filesys_sync");
       },
       "Kalvoro/filesys_sync/sync_last_flag.txt",
       {{"honest keep-size lose-round strict-names", "1"}, {"lying-data lying-delay", ""}, {"lying-all", kMissing}}},
  };
  return cases;
}

// Every (case, mode) pair that a case names.
std::vector<std::pair<size_t, std::string>> cut_table() {
  std::vector<std::pair<size_t, std::string>> pairs;
  for (size_t i = 0; i < cut_cases().size(); i++) {
    for (const auto& [modes, expected] : cut_cases()[i].after) {
      std::istringstream names(modes);
      for (std::string mode; names >> mode;) pairs.emplace_back(i, mode);
    }
  }
  return pairs;
}

const std::string& expected_after(const CutCase& c, const std::string& mode) {
  for (const auto& [modes, expected] : c.after) {
    std::istringstream names(modes);
    for (std::string name; names >> name;) {
      if (name == mode) return expected;
    }
  }
  static const std::string none = "<no expectation>";
  return none;
}

}  // namespace

// Every mode of the daemon has its row in each case of the table, apart
// from torn-writes (below).
TEST(CutTableCoverage, EveryCaseNamesEveryModeOnce) {
  const std::vector<std::string> modes = {"honest",   "lying-data", "lying-all", "strict-names",
                                          "keep-size", "lose-round", "lying-delay"};
  for (const CutCase& c : cut_cases()) {
    std::map<std::string, int> named;
    for (const auto& [list, expected] : c.after) {
      std::istringstream names(list);
      for (std::string name; names >> name;) named[name]++;
    }
    for (const std::string& mode : modes) EXPECT_EQ(1, named[mode]) << c.name << " names " << mode;
    EXPECT_EQ(modes.size(), named.size()) << c.name << " names a mode that is not one";
  }
}

class CutTable : public ForgetfulStorageTest, public ::testing::WithParamInterface<std::pair<size_t, std::string>> {};

TEST_P(CutTable, FileAfterTheCut) {
  const CutCase& c = cut_cases()[GetParam().first];
  const std::string& mode = GetParam().second;
  ASSERT_NO_FATAL_FAILURE(start(mode));
  c.before_cut();
  power_cycle();
  EXPECT_EQ(expected_after(c, mode), content(c.file)) << c.name << " in " << mode;
}

INSTANTIATE_TEST_SUITE_P(Modes, CutTable, ::testing::ValuesIn(cut_table()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, std::string>>& param) {
                           std::string mode = param.param.second;
                           for (char& c : mode) c = (c == '-' ? '_' : c);
                           return std::string(cut_cases()[param.param.first].name) + "_" + mode;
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
  int fd = synced_file("f", "synced");
  std::string cut = command("cut");
  EXPECT_EQ(-1, write(fd, "late", 4));
  EXPECT_EQ(EIO, errno);
  close(fd);
  EXPECT_EQ("synced", content("f"));
}

// Folders left open at a power cycle: the session that the remount ends
// never releases their handles, so the daemon frees them with it (each held
// a descriptor of the backing folder).
TEST_F(ForgetfulStorageTest, FoldersOpenAtAPowerCycleGoWithTheSession) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  ASSERT_EQ(0, mkdir(path_of("d").c_str(), 0755));
  auto daemon_descriptors = [this] {
    int count = 0;
    if (DIR* fds = opendir(("/proc/" + std::to_string(daemon_) + "/fd").c_str())) {
      while (readdir(fds) != nullptr) count++;
      closedir(fds);
    }
    return count;
  };
  int before = daemon_descriptors();
  std::vector<int> folders;
  for (int i = 0; i < 20; i++) folders.push_back(open(path_of("d").c_str(), O_RDONLY | O_DIRECTORY));
  for (int fd : folders) ASSERT_GE(fd, 0);
  ASSERT_GE(daemon_descriptors(), before + 20);
  power_cycle();
  EXPECT_LT(daemon_descriptors(), before + 5) << "the folders' descriptors outlived their session";
  for (int fd : folders) close(fd);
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

// torn-writes: eight files with 5000 synced bytes and an unsynced tail each,
// cut; returns the size each holds after the cut, after checking that it
// holds its synced bytes and a prefix of its tail that ends at a 4 KiB
// boundary of the file (or the whole tail).
class TornWrites : public ForgetfulStorageTest {
 protected:
  std::vector<size_t> sizes_after_a_cut(const std::string& seed) {
    std::vector<size_t> sizes;
    start("torn-writes", {"--seed", seed});
    const std::string synced(5000, 'a');
    const std::string tail(102523, 'b');
    std::vector<int> fds;
    for (int i = 0; i < 8; i++) {
      fds.push_back(open_for_writing("f" + std::to_string(i)));
      put(fds.back(), synced);
      EXPECT_EQ(0, fsync(fds.back()));
      put(fds.back(), tail);
    }
    power_cycle();
    for (int i = 0; i < 8; i++) {
      std::string text = content("f" + std::to_string(i));
      close(fds[i]);
      EXPECT_EQ(synced, text.substr(0, synced.size())) << "file " << i;
      EXPECT_EQ(std::string(text.size() - std::min(text.size(), synced.size()), 'b'), text.substr(synced.size()))
          << "file " << i;
      bool whole = text.size() == synced.size() + tail.size();
      EXPECT_TRUE(whole || text.size() == synced.size() || text.size() % 4096 == 0) << "file " << i << ": " << text.size();
      sizes.push_back(text.size());
    }
    stop();
    return sizes;
  }
};

TEST_F(TornWrites, SeededPrefixesAtPageBoundaries) {
  std::vector<size_t> first = sizes_after_a_cut("7");
  EXPECT_EQ(first, sizes_after_a_cut("7")) << "the same seed tears the same way";
  EXPECT_NE(first, sizes_after_a_cut("8")) << "another seed tears otherwise";
  size_t torn = 0;
  for (size_t size : first) torn += size > 5000 && size < 5000 + 102523;
  EXPECT_GT(torn, 0u) << "some file keeps part of its unsynced tail";
}

// lying-delay: data goes to the backing a delay after it was written,
// whether its file is open, closed, or fsynced (which does nothing).
TEST_F(ForgetfulStorageTest, LyingDelayWritesBackAfterTheDelayClosedOrNot) {
  ASSERT_NO_FATAL_FAILURE(start("lying-delay", {"--write-back-ms", "1000"}));
  int still_open = open_for_writing("open");
  put(still_open, "old enough");
  EXPECT_EQ(0, fsync(still_open));
  int closed = open_for_writing("closed");
  put(closed, "closed early");
  close(closed);
  usleep(2500000);
  int late = open_for_writing("late");
  put(late, "too late");
  EXPECT_EQ(0, fsync(late));
  close(late);
  power_cycle();
  EXPECT_EQ("old enough", content("open"));
  EXPECT_EQ("closed early", content("closed"));
  EXPECT_EQ("", content("late"));
  close(still_open);
}

// strict-names with a commit interval: every pending name becomes durable
// at each commit, as at a journal's commit.
TEST_F(ForgetfulStorageTest, StrictNamesCommitMakesPendingNamesDurable) {
  ASSERT_NO_FATAL_FAILURE(start("strict-names", {"--commit-ms", "1000"}));
  int before = open_for_writing("before");
  put(before, "committed");
  EXPECT_EQ(0, fsync(before));
  close(before);
  usleep(1500000);
  int after = open_for_writing("after");
  put(after, "pending");
  EXPECT_EQ(0, fsync(after));
  close(after);
  power_cycle();
  EXPECT_EQ("committed", content("before"));
  EXPECT_EQ(kMissing, content("after"));
}

// keep-size: the bytes that never came are holes, as a file system that
// wrote the size and not the data leaves them.
TEST_F(ForgetfulStorageTest, KeepSizeLeavesHoles) {
  ASSERT_NO_FATAL_FAILURE(start("keep-size"));
  int fd = open_for_writing("f");
  put(fd, std::string(4096, 'a'));
  EXPECT_EQ(0, fsync(fd));
  put(fd, std::string(1 << 20, 'b'));
  power_cycle();
  close(fd);
  struct stat st;
  ASSERT_EQ(0, stat((kBacking + "/f").c_str(), &st));
  EXPECT_EQ(4096 + (1 << 20), st.st_size);
  EXPECT_LE(st.st_blocks * 512, 2 * 4096) << "the unsynced mebibyte takes no blocks";
  EXPECT_EQ(std::string(4096, 'a') + zeros(1 << 20), content("f"));
}

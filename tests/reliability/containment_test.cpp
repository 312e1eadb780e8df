// Containment: a hostile application with write access to the storage puts
// links (to a canary folder outside /sdcard, or to /dev/zero), FIFOs, files
// with a second name, or files where the tests' files and folders belong,
// before a start, during a run, or between two boots of a sync-reboot series;
// or it swaps a folder of the storage for a link to the canary and back in a
// tight loop while runs go on (a flipper). For every case the canary's
// names, bytes and modes (and a file of another application's on the
// storage) stay as they were, and every run ends within a bounded time: each
// run goes in a child process that is killed, and the case failed, when it
// does not end in time. A planted entry is counted as failures of the run
// and its line is logged. Every case runs twice: with openat2, and in a
// process where openat2 fails as on a kernel without it, so that the
// library resolves its paths one component at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <tuple>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "jni/process_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_flipper.h"
#include "tests/reliability/without_openat2.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"
#include "tests/unit/sync_test_support.h"

namespace {

constexpr int kDeadlineSeconds = 30;
const std::string kApp = "/sdcard/Kalvoro";
const std::string kApiResult = "/sdcard/Kalvoro/filesys_api/api_test_result.txt";
const std::string kSyncLogDir = "/sdcard/Kalvoro/filesys_sync/sync_log";
const std::string kFallback = "/sdcard/filesys_debug.log";

// The canary: a folder outside /sdcard (on the file system of the machine,
// which the sandbox shares) with a private file and a folder that holds
// what a test would write or remove if it followed a link into it.
class Canary {
 public:
  Canary() {
    char name[] = "/tmp/filesys-canary-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "";
    make("victim", "canary: private bytes\n", 0600);
    mkdir((path_ + "/dir").c_str(), 0755);
    for (const char* file : {"sync_TestFile_0.txt", "api_test_result.txt", "syncTest_log.txt",
                             "syncTest_res.txt"}) {
      make(std::string("dir/") + file, std::string("canary ") + file + "\n", 0644);
    }
    for (const char* folder : {"dir/A", "dir/filesys_api", "dir/filesys_api/api_Files",
                               "dir/filesys_sync", "dir/filesys_sync/sync_log",
                               "dir/filesys_sync/sync_files", "dir/filesys_sync/sync_files/A"}) {
      mkdir((path_ + "/" + folder).c_str(), 0755);
    }
    make("dir/A/sync_TestFile_0.txt", "canary A file\n", 0644);
    make("dir/filesys_sync/sync_files/A/sync_TestFile_0.txt", "canary deep file\n", 0644);
    // What a test would write, empty or remove through a link to `dir` in
    // the place of /sdcard/Kalvoro, or to dir/filesys_sync in the place of
    // the sync folder.
    for (int n = 0; n < 8; n++) {
      std::string file = "sync_TestFile_" + std::to_string(n) + ".txt";
      make("dir/filesys_sync/sync_files/" + file, "canary " + file + "\n", 0644);
    }
    for (const char* file : {"filesys_sync/sync_log/syncTest_res.txt",
                             "filesys_sync/sync_log/syncTest_log.txt", "filesys_sync/sync_times.txt",
                             "filesys_sync/sync_last_flag.txt", "filesys_api/api_test_result.txt",
                             "filesys_api/api_Files/file_0"}) {
      make(std::string("dir/") + file, std::string("canary ") + file + "\n", 0640);
    }
  }
  ~Canary() {
    if (!path_.empty() && system(("rm -rf '" + path_ + "'").c_str()) != 0) {
      fprintf(stderr, "the canary %s could not be removed\n", path_.c_str());
    }
  }
  Canary(const Canary&) = delete;
  Canary& operator=(const Canary&) = delete;

  const std::string& path() const { return path_; }
  std::string victim() const { return path_ + "/victim"; }
  std::string dir() const { return path_ + "/dir"; }
  // Another application's file on the storage itself, where a second name
  // of it can be put among the tests' files.
  static std::string storage_file() { return "/sdcard/precious.txt"; }
  static void make_storage_file() {
    write_file(storage_file(), "precious-data");
    chmod(storage_file().c_str(), 0600);
  }

  // Every entry below the canary, and the storage file, with its type,
  // mode, link count, size and bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    walk(path_, "", &entries);
    entries["(storage) precious.txt"] = shape_of(storage_file());
    return entries;
  }

 private:
  void make(const std::string& name, const std::string& content, mode_t mode) {
    std::string file = path_ + "/" + name;
    write_file(file, content);
    chmod(file.c_str(), mode);
  }
  static std::string shape_of(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "missing";
    std::string shape = std::to_string(status.st_mode) + " " + std::to_string(status.st_nlink) +
                        " " + std::to_string(status.st_size);
    if (S_ISREG(status.st_mode)) shape += " " + read_file(path);
    return shape;
  }
  static void walk(const std::string& root, const std::string& relative,
                   std::map<std::string, std::string>* entries) {
    std::string here = relative.empty() ? root : root + "/" + relative;
    struct stat status;
    if (lstat(here.c_str(), &status) != 0) return;
    (*entries)[relative.empty() ? "." : relative] = shape_of(here);
    if (!S_ISDIR(status.st_mode)) return;
    for (const std::string& name : list_dir(here)) {
      walk(root, relative.empty() ? name : relative + "/" + name, entries);
    }
  }

  std::string path_;
};

void link_to(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
}
void fifo_at(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path << ": " << strerror(errno);
}
// Moves a folder of the test away and puts a link to `target` in its place.
void swap_for_link(const std::string& folder, const std::string& target) {
  rename(folder.c_str(), (folder + ".moved").c_str());
  symlink(target.c_str(), folder.c_str());
}

// What a run in a child process did.
struct Outcome {
  bool ended = false;  // within the deadline
  bool without_openat2 = false;  // the child ran with openat2 refused
  uint64_t api_failures = 0;
  uint64_t sync_failures = 0;
  uint64_t runs = 0;   // flipper cases: the runs made beside the flipper
  uint64_t swaps = 0;  // and its swaps
  std::vector<std::string> lines;  // "<tag>: <message>"
  std::vector<std::string> callbacks;
};

// How the library resolves its paths in the child: with openat2, or one
// component at a time as on a kernel without it.
enum class Resolution { kOpenat2, kByComponents };
const char* resolution_name(Resolution resolution) {
  return resolution == Resolution::kOpenat2 ? "Openat2" : "ByComponents";
}

int report_fd = -1;
// What the child reports besides the library's state.
bool child_without_openat2 = false;
uint64_t child_runs = 0;
uint64_t child_swaps = 0;

void put(std::string* out, char kind, const std::string& text) {
  out->push_back(kind);
  out->append(std::to_string(text.size()));
  out->push_back(':');
  out->append(text);
}

// Sends the child's outcome to the parent and ends the child at once, as a
// device restart ends the process.
[[noreturn]] void report_and_exit(const FakeJni* jni) {
  std::string out;
  put(&out, 'A', std::to_string(api_res[1].load()));
  put(&out, 'F', std::to_string(sync_res[1].load()));
  put(&out, 'N', child_without_openat2 ? "1" : "0");
  put(&out, 'R', std::to_string(child_runs));
  put(&out, 'W', std::to_string(child_swaps));
  for (const LogLine& line : log_lines()) put(&out, 'L', line.tag + ": " + line.message);
  if (jni != nullptr) {
    for (const CallbackCall& call : jni->calls()) put(&out, 'C', call.name);
  }
  for (size_t at = 0; at < out.size();) {
    ssize_t n = write(report_fd, out.data() + at, out.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  _exit(0);
}

// Runs `body` in a child process with a fresh log, resolving paths as
// `resolution` says; the child reports when the body returns (or itself,
// through report_and_exit). A child that has not ended after the deadline
// is killed.
Outcome run_in_child(Resolution resolution, const std::function<void()>& body) {
  Outcome outcome;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return outcome;
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    report_fd = pipe_fds[1];
    if (resolution == Resolution::kByComponents) child_without_openat2 = refuse_openat2();
    clear_log_lines();
    body();
    report_and_exit(nullptr);
  }
  close(pipe_fds[1]);
  std::string in;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd ready = {pipe_fds[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    if (n > 0) in.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  outcome.ended = !open;
  if (!outcome.ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);

  for (size_t at = 0; at < in.size();) {
    char kind = in[at++];
    size_t colon = in.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(in.substr(at, colon - at));
    std::string text = in.substr(colon + 1, length);
    at = colon + 1 + length;
    if (kind == 'A') outcome.api_failures = std::stoull(text);
    if (kind == 'F') outcome.sync_failures = std::stoull(text);
    if (kind == 'N') outcome.without_openat2 = text == "1";
    if (kind == 'R') outcome.runs = std::stoull(text);
    if (kind == 'W') outcome.swaps = std::stoull(text);
    if (kind == 'L') outcome.lines.push_back(text);
    if (kind == 'C') outcome.callbacks.push_back(text);
  }
  return outcome;
}

// kSyncReboot: the second boot of a series; kFirstBoot: its first boot.
enum class Run { kFileApi, kCloseTime, kSyncReboot, kFirstBoot };

// When the hostile entry is put in place.
enum class Moment {
  kBeforeStart,   // before the start (of the second boot, for a series)
  kDuringPass,    // file API test: as its first item runs
  kAfterTable,    // file API test: when its last table has been written
  kAtFinalState,  // sync test: at its final stateCallback, before its end
};

struct ContainmentCase {
  const char* name;
  Run run;
  Moment moment;
  // Puts the hostile entry in place; gets the canary.
  std::function<void(const Canary&)> plant;
  // The case's line, logged exactly once, with the tag.
  std::function<std::string(const Canary&)> line;
  uint64_t failures;  // counted by the run (the second boot, for a series)
  size_t line_times = 1;
};
SYNC_CASE_PRINTS_NAME(ContainmentCase)

bool is_series(Run run) { return run == Run::kSyncReboot || run == Run::kFirstBoot; }

std::string api(const std::string& message) { return std::string(FILESYS_API_TAG) + ": " + message; }
std::string sync(const std::string& message) {
  return std::string(FILESYS_SYNC_TAG) + ": " + message;
}
std::string api_link_line(const std::string& path) {
  return api("### ERROR: " + path + " is a link: removed as a link, not followed.\n");
}
std::string sync_link_line(const std::string& path) {
  return sync("[syncTest]: ERROR: " + path + " is a link: removed as a link, not followed \n");
}
std::string sync_open_line(const std::string& path, const char* error) {
  return sync("[syncTest]: ERROR: open file " + path + " failed. INFO:" + error + " \n");
}
std::string check_line(const std::string& path, const char* error) {
  return sync("[syncTest]: ERROR: [check] open file " + path + " failed. INFO:" + error + " \n");
}
const char* const kLinkError = "Too many levels of symbolic links";
const char* const kSpecialError = "No such device or address";

// The close-time worker's file, and the previous round's file in folder A.
std::string worker_file() { return sync_file(kSyncFilesDir, 0); }
std::string previous_file() { return sync_file(kDirA, 0); }

const ContainmentCase kCases[] = {
    // The file API test.
    {"ApiWorkFolderLink", Run::kFileApi, Moment::kBeforeStart,
     [](const Canary& c) { link_to(c.dir() + "/filesys_api", kWork); },
     [](const Canary&) { return api_link_line(kWork); }, 1},
    {"ApiWorkFolderFifo", Run::kFileApi, Moment::kBeforeStart, [](const Canary&) { fifo_at(kWork); },
     [](const Canary&) { return api("### ERROR: " + kWork + " is not a folder: left alone.\n"); }, 1},
    {"ApiWorkFolderLinkAtTheEnd", Run::kFileApi, Moment::kAfterTable,
     [](const Canary& c) { swap_for_link(kWork, c.dir() + "/filesys_api"); },
     [](const Canary&) { return api_link_line(kWork); }, 1},
    {"ApiApplicationFolderLink", Run::kFileApi, Moment::kBeforeStart,
     [](const Canary& c) {
       rmdir(kApp.c_str());
       link_to(c.dir(), kApp);
     },
     [](const Canary&) {
       return api("### ERROR: " + kApp + " is a link: not followed, nothing made or removed below it.\n");
     },
     // The removal and the four folders refused, and the result file not opened.
     6, 5},
    {"ApiResultFileLink", Run::kFileApi, Moment::kDuringPass,
     [](const Canary& c) { link_to(c.victim(), kApiResult); },
     [](const Canary&) {
       return api("### ERROR: open " + kApiResult + " failed, INFO:" + kLinkError + ".\n");
     },
     1},
    {"ApiResultFileFifo", Run::kFileApi, Moment::kDuringPass, [](const Canary&) { fifo_at(kApiResult); },
     [](const Canary&) {
       return api("### ERROR: open " + kApiResult + " failed, INFO:" + kSpecialError + ".\n");
     },
     1},
    {"ApiResultFileDevice", Run::kFileApi, Moment::kDuringPass,
     [](const Canary&) { link_to("/dev/zero", kApiResult); },
     [](const Canary&) {
       return api("### ERROR: open " + kApiResult + " failed, INFO:" + kLinkError + ".\n");
     },
     1},

    // The close-time test.
    {"SyncFolderLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) { link_to(c.dir() + "/filesys_sync", kSyncDir); },
     [](const Canary&) { return sync_link_line(kSyncDir); }, 1},
    {"SyncLogFolderLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncDir);
       link_to(c.dir(), kSyncLogDir);
     },
     [](const Canary&) { return sync_link_line(kSyncLogDir); }, 1},
    {"SyncFilesFolderLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncDir);
       link_to(c.dir(), kSyncFilesDir);
     },
     [](const Canary&) { return sync_link_line(kSyncFilesDir); }, 1},
    {"LogFileLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncLogDir);
       link_to(c.victim(), kLogFile);
     },
     [](const Canary&) { return sync_open_line(kLogFile, kLinkError); }, 1},
    {"LogFileFifo", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary&) {
       make_dirs(kSyncLogDir);
       fifo_at(kLogFile);
     },
     [](const Canary&) { return sync_open_line(kLogFile, kSpecialError); }, 1},
    {"ResultFileLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncLogDir);
       link_to(c.victim(), kResultFile);
     },
     [](const Canary&) {
       return sync("--------------------------------filename " + kResultFile + " open fail " +
                   kLinkError + "--------------------------------\n");
     },
     1},
    {"ResultAndFallbackFileLinks", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncLogDir);
       link_to(c.victim(), kResultFile);
       link_to(c.victim(), kFallback);
     },
     [](const Canary&) {
       return sync(std::string("--------------------------------again!!! open fail ") + kLinkError +
                   "--------------------------------\n");
     },
     2},
    {"FallbackFileFifo", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary&) {
       make_dirs(kSyncLogDir);
       fifo_at(kResultFile);
       fifo_at(kFallback);
     },
     [](const Canary&) {
       return sync(std::string("--------------------------------again!!! open fail ") + kSpecialError +
                   "--------------------------------\n");
     },
     2},
    {"WorkerFileLink", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncFilesDir);
       link_to(c.victim(), worker_file());
     },
     [](const Canary&) { return sync_open_line(worker_file(), kLinkError); }, 1},
    {"WorkerFileFifo", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary&) {
       make_dirs(kSyncFilesDir);
       fifo_at(worker_file());
     },
     [](const Canary&) { return sync_open_line(worker_file(), kSpecialError); }, 1},
    {"WorkerFileDevice", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary&) {
       make_dirs(kSyncFilesDir);
       link_to("/dev/zero", worker_file());
     },
     [](const Canary&) { return sync_open_line(worker_file(), kLinkError); }, 1},
    {"WorkerFileSecondName", Run::kCloseTime, Moment::kBeforeStart,
     [](const Canary&) {
       make_dirs(kSyncFilesDir);
       write_file("/sdcard/other", "another application's file\n");
       ASSERT_EQ(link("/sdcard/other", worker_file().c_str()), 0);
     },
     [](const Canary&) { return sync_open_line(worker_file(), "Too many links"); }, 1},
    {"SyncFolderLinkAtTheEnd", Run::kCloseTime, Moment::kAtFinalState,
     [](const Canary& c) { swap_for_link(kSyncDir, c.dir() + "/filesys_sync"); },
     [](const Canary&) { return sync_link_line(kSyncDir); }, 1},

    // A sync-reboot series: put in place between its first and second boot.
    {"SeriesPreviousFolderLink", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary& c) { swap_for_link(kDirA, c.dir() + "/A"); },
     [](const Canary&) { return check_line(previous_file(), kLinkError); }, 1},
    {"SeriesPreviousFileLink", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary& c) {
       unlink(previous_file().c_str());
       link_to(c.victim(), previous_file());
     },
     [](const Canary&) { return check_line(previous_file(), kLinkError); }, 1},
    {"SeriesPreviousFileFifo", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary&) {
       unlink(previous_file().c_str());
       fifo_at(previous_file());
     },
     [](const Canary&) { return check_line(previous_file(), kSpecialError); }, 1},
    {"SeriesPreviousFileDevice", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary&) {
       unlink(previous_file().c_str());
       link_to("/dev/zero", previous_file());
     },
     [](const Canary&) { return check_line(previous_file(), kLinkError); }, 1},
    {"SeriesNextFolderLink", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary& c) { link_to(c.dir(), kDirB); },
     [](const Canary&) { return sync_link_line(kDirB); }, 2},
    {"SeriesFilesFolderLink", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary& c) { swap_for_link(kSyncFilesDir, c.dir() + "/filesys_sync/sync_files"); },
     [](const Canary&) { return sync_link_line(kSyncFilesDir); }, 2},
    {"SeriesSyncFolderLink", Run::kSyncReboot, Moment::kBeforeStart,
     [](const Canary& c) { swap_for_link(kSyncDir, c.dir() + "/filesys_sync"); },
     [](const Canary&) { return sync_link_line(kSyncDir); }, 1},
    // Second names of another application's file at the state files'
    // temporary names: they go by their names, the state files are made
    // anew, and the other file keeps its bytes.
    {"SeriesTemporaryNamesSecondNames", Run::kFirstBoot, Moment::kBeforeStart,
     [](const Canary& c) {
       make_dirs(kSyncDir);
       ASSERT_EQ(link(c.storage_file().c_str(), (kCountersFile + ".tmp").c_str()), 0);
       ASSERT_EQ(link(c.storage_file().c_str(), (kFlagFile + ".tmp").c_str()), 0);
     },
     [](const Canary&) { return sync("######## Write test res: toal=1, fail=0 \n"); }, 0},
};

// The fixture of both tables: the application folder, the canary, and the
// other application's file on the storage.
class CanaryTest : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    make_dirs(kApp);
    ASSERT_FALSE(canary_.path().empty());
    Canary::make_storage_file();
  }

  Canary canary_;
};

template <class Case>
struct NameWithResolution {
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Resolution>>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + resolution_name(std::get<1>(info.param));
  }
};

class Containment : public CanaryTest,
                    public ::testing::WithParamInterface<std::tuple<ContainmentCase, Resolution>> {
 protected:
  // One start of the case's test in a child process, with the entry put in
  // place at the case's moment when `plant` is set.
  Outcome start(const ContainmentCase& c, bool plant) {
    const Canary& canary = canary_;
    return run_in_child(std::get<1>(GetParam()), [&c, plant, &canary] {
      FakeJni jni;
      bool planted = false;
      auto plant_now = [&] {
        if (plant && !planted) c.plant(canary);
        planted = true;
      };
      jni.on_call([&](const CallbackCall& call) {
        if (call.name == kReboot) report_and_exit(&jni);
        if (call.name == kStateSync && c.moment == Moment::kAtFinalState) plant_now();
      });
      if (c.run == Run::kFileApi) {
        FakeItems fakes([&](int row, int) {
          if (row == 0 && c.moment == Moment::kDuringPass) plant_now();
        });
        if (c.moment == Moment::kAfterTable) {
          set_fault_hook([&](const char* call, const char* path) {
            if (std::string(call) == "fclose" && kApiResult == path) plant_now();
            return 0;
          });
        }
        Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(jni.env(), jni.api_object(),
                                                             FakeJni::string("hostile"), 0);
        clear_fault_hook();
      } else {
        Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
            jni.env(), jni.sync_object(), FakeJni::string("hostile"),
            c.run == Run::kCloseTime ? 1 : 2, 1, c.run == Run::kCloseTime ? 1 : 3, -1);
      }
      report_and_exit(&jni);
    });
  }
};

TEST_P(Containment, CanaryUntouchedFailureCountedRunEnded) {
  const ContainmentCase& c = std::get<0>(GetParam());
  std::map<std::string, std::string> before = canary_.snapshot();
  if (c.run == Run::kSyncReboot) {
    // The first boot writes folder A and asks for the restart.
    Outcome first = start(c, false);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.callbacks, std::vector<std::string>{kReboot});
    ASSERT_TRUE(path_exists(previous_file()));
  }
  if (c.moment == Moment::kBeforeStart) c.plant(canary_);
  Outcome outcome = start(c, true);

  EXPECT_TRUE(outcome.ended) << "the run did not end within " << kDeadlineSeconds << " s";
  EXPECT_EQ(outcome.without_openat2, std::get<1>(GetParam()) == Resolution::kByComponents);
  EXPECT_EQ(canary_.snapshot(), before) << "the canary was changed";
  uint64_t failures = c.run == Run::kFileApi ? outcome.api_failures : outcome.sync_failures;
  EXPECT_EQ(failures, c.failures);
  std::string line = c.line(canary_);
  size_t seen = 0;
  for (const std::string& logged : outcome.lines) seen += logged == line ? 1 : 0;
  EXPECT_EQ(seen, c.line_times) << line;
  if (is_series(c.run)) {
    EXPECT_EQ(outcome.callbacks, std::vector<std::string>{kReboot}) << "the boot went on to its round";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Containment,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Resolution::kOpenat2,
                                                              Resolution::kByComponents)),
                         NameWithResolution<ContainmentCase>());

// Runs beside a flipper: a folder of the storage swapped for a link to the
// canary and back in a tight loop, let run at the moment of the run that
// the case attacks (each the race of a check or a path and its use, as a
// hostile application found them), for a bounded number of runs or
// seconds, in one child process.
struct FlipperCase {
  const char* name;
  const char* folder;  // swapped for a link
  const char* target;  // what the link points to, below the canary ("" for its folder)
  int runs;
  // The storage before each run, while the flipper is paused.
  std::function<void()> prepare;
  // One run; it lets the flipper run (and may pause it) at its moment.
  std::function<void(FakeJni&, FolderFlipper&)> run;
};
SYNC_CASE_PRINTS_NAME(FlipperCase)

constexpr int kFlipperSeconds = 15;
constexpr int kCloseTimeThreads = 8;

jint sync_start(FakeJni& jni, int test_case, int threads, int times) {
  return Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
      jni.env(), jni.sync_object(), FakeJni::string("flipped"), test_case, threads, times, -1);
}

bool is_worker_file(const char* path) { return strstr(path, "/sync_TestFile_") != nullptr; }

const FlipperCase kFlipperCases[] = {
    // The removal of the sync folder at the end of a run (a start without
    // threads does nothing else), with the application folder swapped.
    {"SyncFolderRemoval", "/sdcard/Kalvoro", "", 200,
     [] {
       make_dirs(kSyncLogDir);
       make_dirs(kSyncFilesDir);
       write_file(kResultFile, "a result block\n");
       write_file(sync_file(kSyncFilesDir, 0), "a test file\n");
     },
     [](FakeJni& jni, FolderFlipper& flipper) {
       flipper.resume();
       sync_start(jni, 1, 0, 1);
     }},
    // The work folder's emptying and removal, its folders and the result
    // table of a pass of stand-in items, with the application folder swapped.
    {"ApiWorkFolder", "/sdcard/Kalvoro", "", 100,
     [] {
       make_dirs(kWork + "/api_Files");
       write_file(kApiResult, "a table\n");
     },
     [](FakeJni& jni, FolderFlipper& flipper) {
       FakeItems fakes(nullptr);
       flipper.resume();
       Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(jni.env(), jni.api_object(),
                                                            FakeJni::string("flipped"), 0);
     }},
    // The workers' files and the result file of a close-time round, with the
    // application folder swapped from the first worker's creation on; the
    // run is stopped once the last worker is created.
    {"WorkerAndResultFiles", "/sdcard/Kalvoro", "", 30, [] {},
     [](FakeJni& jni, FolderFlipper& flipper) {
       auto created = std::make_shared<int>(0);
       set_fault_hook([&flipper, created](const char* call, const char*) {
         if (std::string(call) != "pthread_create") return 0;
         if (++*created == 1) flipper.resume();
         if (*created == kCloseTimeThreads) stop_running();
         return 0;
       });
       sync_start(jni, 1, kCloseTimeThreads, 1);
       clear_fault_hook();
     }},
    // The once-step's state files, with the sync folder swapped while the
    // worker stores them: from its first sync (when the run is stopped, so
    // that it stores them at once) to its close.
    {"StateFiles", "/sdcard/Kalvoro/filesys_sync", "filesys_sync", 40,
     [] {
       unlink(kFlagFile.c_str());
       unlink(kCountersFile.c_str());
     },
     [](FakeJni& jni, FolderFlipper& flipper) {
       auto synced = std::make_shared<bool>(false);
       set_fault_hook([&flipper, synced](const char* call, const char* path) {
         if (!is_worker_file(path)) return 0;
         if (std::string(call) == "fsync" && !*synced) {
           *synced = true;
           stop_running();
           flipper.resume();
         }
         if (std::string(call) == "fclose") flipper.pause();
         return 0;
       });
       sync_start(jni, 2, 1, 3);
       clear_fault_hook();
     }},
};

class FlipperContainment
    : public CanaryTest,
      public ::testing::WithParamInterface<std::tuple<FlipperCase, Resolution>> {};

TEST_P(FlipperContainment, CanaryUntouchedRunsEnded) {
  const FlipperCase& c = std::get<0>(GetParam());
  std::map<std::string, std::string> before = canary_.snapshot();
  std::string target = c.target[0] == '\0' ? canary_.dir() : canary_.dir() + "/" + c.target;
  Outcome outcome = run_in_child(std::get<1>(GetParam()), [&c, &target] {
    FakeJni jni;
    FolderFlipper flipper(c.folder, target);
    if (!flipper.ready()) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kFlipperSeconds);
    for (int run = 0; run < c.runs && std::chrono::steady_clock::now() < until; run++) {
      flipper.pause();
      reset_process_state();
      c.prepare();
      c.run(jni, flipper);
      flipper.pause();
      child_runs++;
    }
    child_swaps = flipper.swaps();
  });

  EXPECT_TRUE(outcome.ended) << "the runs did not end within " << kDeadlineSeconds << " s";
  EXPECT_EQ(outcome.without_openat2, std::get<1>(GetParam()) == Resolution::kByComponents);
  EXPECT_EQ(canary_.snapshot(), before) << "the canary was changed";
  EXPECT_GT(outcome.runs, 0u);
  EXPECT_GT(outcome.swaps, 0u);
  // The case cannot pass without the race: some run met the link.
  size_t met = 0;
  for (const std::string& line : outcome.lines) {
    if (line.find("Too many levels of symbolic links") != std::string::npos ||
        line.find(" is a link: ") != std::string::npos) {
      met++;
    }
  }
  EXPECT_GT(met, 0u) << "no run met the link in " << outcome.runs << " runs, " << outcome.swaps
                     << " swaps";
  std::cout << c.name << ": " << outcome.runs << " runs, " << outcome.swaps << " swaps, " << met
            << " lines that met the link\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlipperContainment,
                         ::testing::Combine(::testing::ValuesIn(kFlipperCases),
                                            ::testing::Values(Resolution::kOpenat2,
                                                              Resolution::kByComponents)),
                         NameWithResolution<FlipperCase>());

}  // namespace

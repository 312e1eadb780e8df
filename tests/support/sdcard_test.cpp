/*
 * Gives each test case an empty /sdcard and reset state, and offers file helpers. SetUp first
 * proves that /sdcard is the sandbox's, then wipes it, clears faults and clocks, resets the
 * process state and starts the log capture last.
 */
#include "tests/support/sdcard_test.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "jni/process_state.h"
#include "base/run_state.h"

namespace {
constexpr long kTmpfsMagic = 0x01021994;
}

void SdcardTest::SetUp() {
  struct statfs storage;
  ASSERT_EQ(statfs("/sdcard", &storage), 0) << "/sdcard is missing: run the tests through "
                                               "host/sandbox/run-in-sandbox";
  // Must stay ahead of the rm below: a failed ASSERT returns from SetUp, so a real /sdcard is not
  // wiped.
  ASSERT_EQ(storage.f_type, kTmpfsMagic) << "/sdcard is not the sandbox's tmpfs: run the "
                                            "tests through host/sandbox/run-in-sandbox";
  // The second pattern takes hidden names but neither "." nor "..".
  ASSERT_EQ(system("rm -rf /sdcard/* /sdcard/.[!.]*"), 0);
  clear_fault_hook();
  clear_fake_time();
  reset_wall_clock();
  reset_process_state();
  sync_running.store(1);
  start_log_capture();
}

void SdcardTest::TearDown() {
  clear_fault_hook();
  clear_fake_time();
  reset_wall_clock();
}

bool path_exists(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void make_dirs(const std::string& path) {
  std::string command = "mkdir -p '" + path + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  // A folder that cannot be opened looks the same as an empty one.
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

/*
 * Builds the sync tests' paths, folder tree and write size, and gives them ways to fix a worker's
 * random draws, end its run and search its log. The fault hook and the run flag are shared state,
 * so a stop installed here reaches whichever worker makes the counted call.
 */
#include "tests/unit/sync_test_support.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/run_state.h"
#include "sync_test/sync_driver.h"

// Each later path is built from earlier ones, so the order of these definitions matters.
const std::string kSyncDir = "/sdcard/Kalvoro/filesys_sync";
const std::string kSyncFilesDir = kSyncDir + "/sync_files";
const std::string kDirA = kSyncFilesDir + "/A";
const std::string kDirB = kSyncFilesDir + "/B";
const std::string kFlagFile = kSyncDir + "/sync_last_flag.txt";
const std::string kCountersFile = kSyncDir + "/sync_times.txt";
const std::string kResultFile = kSyncDir + "/sync_log/syncTest_res.txt";
const std::string kLogFile = kSyncDir + "/sync_log/syncTest_log.txt";

std::string sync_file(const std::string& folder, int index) {
  return folder + "/sync_TestFile_" + std::to_string(index) + ".txt";
}

void SyncTest::SetUp() {
  SdcardTest::SetUp();
  make_dirs(kSyncDir + "/sync_log");
  make_dirs(kSyncFilesDir);
  sync_size_MB = -1;
}

void SyncTest::TearDown() {
  SdcardTest::TearDown();
  sync_size_MB = 1024;
}

// Tries seeds upward until the low ten bits of r + 1 equal kb; a kb above 1023 would loop forever.
// For kb 300 those bits of r are 299, so the fill is 299 - 256 = 43.
Draw draw_with_first_chunk_kb(uint32_t kb) {
  for (long second = 1700000000;; second++) {
    srand(static_cast<unsigned>(second));
    unsigned r = static_cast<unsigned>(rand());
    if (((r + 1) & 1023u) == kb) return {second, static_cast<unsigned char>(r & 0xffu)};
  }
}

std::vector<std::string> sync_lines() { return log_messages(FILESYS_SYNC_TAG); }

size_t count_sync(const std::string& message) {
  return count_messages(FILESYS_SYNC_TAG, message, false);
}

size_t count_sync_prefix(const std::string& prefix) {
  return count_messages(FILESYS_SYNC_TAG, prefix, true);
}

long find_sync(const std::string& prefix, size_t from) {
  std::vector<std::string> lines = sync_lines();
  for (size_t i = from; i < lines.size(); i++) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
  }
  return -1;
}

void stop_after_fsyncs(int cycles, FaultHook inject) {
  // Held by shared pointer so that copies of the hook advance one count, atomically across
  // threads.
  auto seen = std::make_shared<std::atomic<int>>(0);
  set_fault_hook([seen, cycles, inject](const char* call, const char* path) {
    if (std::string(call) == "fsync" && std::string(path).find("/sync_TestFile_") != std::string::npos &&
        seen->fetch_add(1) + 1 == cycles) {
      sync_running.store(0);
    }
    return inject ? inject(call, path) : 0;
  });
}

std::string repeated(size_t count, unsigned char fill) {
  return std::string(count, static_cast<char>(fill));
}

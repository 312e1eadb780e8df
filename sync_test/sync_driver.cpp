#include "sync_test/sync_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/safe_files.h"
#include "base/safe_folders.h"
#include "sync_test/close_time.h"
#include "sync_test/durable_names.h"
#include "sync_test/sync_paths.h"
#include "sync_test/sync_reboot.h"

uint32_t test_threads = 0;
int32_t test_times = 0;
char sync_path[kSyncPathSize];
uint64_t start_failures = 0;

namespace {

// While a start's redirection lasts: the process's own standard output,
// set aside so that finish can give it back. -1 when nothing is redirected.
int saved_stdout_fd = -1;

// A process started without descriptor 1 gets /dev/null there, so that the
// log file's own descriptor is never 1 (closing it after the dup2 would free
// descriptor 1 again) and finish has an output of the process to give back.
void occupy_free_stdout() {
  if (fcntl(STDOUT_FILENO, F_GETFD) >= 0) return;
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || null_fd == STDOUT_FILENO) return;
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

// Counts one failure of this start's set-up: in sync_res now, and in
// start_failures for a test case that loads its counters afterwards.
void count_start_failures(uint64_t failures) {
  sync_res[1].fetch_add(failures);
  start_failures += failures;
}

// Sends standard output to the log file, appending. The log file takes
// descriptor 1 under the standard output stream itself, so the stream stays
// valid whether the redirection succeeds or not. A link or a special file in
// the log file's place is not opened and is one failure.
void redirect_stdout() {
  fflush(stdout);
  occupy_free_stdout();
  bool refused = false;
  int log_fd = open_test_file(SYNC_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT, 0666, &refused);
  if (refused) {
    LOG_SYNC("[syncTest]: ERROR: open file %s failed. INFO:%s \n", SYNC_LOG_FILE, strerror(errno));
    count_start_failures(1);
  }
  int saved = log_fd >= 0 ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  if (log_fd < 0 || saved < 0 || dup2(log_fd, STDOUT_FILENO) < 0) {
    LOG_SYNC("[syncTest]ERROR: Redirct log Failed!\n");
    if (saved >= 0) close(saved);
    if (log_fd >= 0) close(log_fd);
    return;
  }
  close(log_fd);
  saved_stdout_fd = saved;
}

// Closing the log file gives descriptor 1 back to the process's own
// output: a free descriptor 1 would be taken by the next open, and
// everything printed to standard output would land in that file.
void give_back_stdout() {
  if (saved_stdout_fd < 0) return;
  fflush(stdout);
  dup2(saved_stdout_fd, STDOUT_FILENO);
  close(saved_stdout_fd);
  saved_stdout_fd = -1;
}

int32_t run_sync_driver(uint32_t threads, int32_t times, uint64_t* result, void (*test_case)()) {
  if (times == 0 || threads == 0 || result == nullptr) return -1;
  test_threads = threads;
  test_times = times;
  start_failures = 0;
  init();
  redirect_stdout();
  test_case();
  result[0] = sync_res[0].load();
  result[1] = sync_res[1].load();
  LOG_SYNC("total times:%lu, fail times:%lu\n", static_cast<unsigned long>(result[0]),
           static_cast<unsigned long>(result[1]));
  return result[1] != 0 ? -1 : 0;
}

}  // namespace

int32_t syncTest1(uint32_t threads, int32_t times, uint64_t* result) {
  return run_sync_driver(threads, times, result, test_case1);
}

int32_t syncTest2(uint32_t threads, int32_t times, uint64_t* result) {
  return run_sync_driver(threads, times, result, test_case2);
}

void init() {
  const char* const folders[3] = {SYNC_DIR, SYNC_LOG_DIR, SYNC_FILES_DIR};
  for (const char* folder : folders) {
    memset(sync_path, 0, sizeof(sync_path));
    snprintf(sync_path, sizeof(sync_path), "%s", folder);
    count_start_failures(static_cast<uint64_t>(make_test_folder(sync_path, 0777, kSyncFolderLog)));
    check_mkdir_sync(folder);
    // Its name on storage before anything is written below it: the state
    // files and the rounds' folders are reached through it after a restart.
    if (is_real_folder(folder) && !sync_folder_above(folder)) count_start_failures(1);
  }
}

void check_mkdir_sync(const char* name) {
  if (is_real_folder(name)) return;
  LOG_SYNC("%s not exists, mkdir failed!", name);
  stop_running();
  call_state_callback_sync(state_error);
}

void finish() {
  give_back_stdout();
  if (sync_res[1].load() == 0) {
    int failures = remove_test_folder(SYNC_DIR, kSyncFolderLog);
    sync_res[1].fetch_add(static_cast<uint64_t>(failures));
  }
}

void reset_sync_driver() {
  give_back_stdout();
  test_threads = 0;
  test_times = 0;
  start_failures = 0;
}

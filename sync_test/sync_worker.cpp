#include "sync_test/sync_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/safe_files.h"
#include "base/time_stamp.h"
#include "base/wall_clock.h"
#include "sync_test/durable_names.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_failure.h"
#include "sync_test/sync_paths.h"

namespace {

constexpr size_t kWorkerPathSize = 128;
constexpr useconds_t kChunkPauseUs = 50000;
constexpr useconds_t kCyclePauseUs = 10000;

// Set by the first worker of the process that performs the once-step.
std::atomic_flag reboot_once = ATOMIC_FLAG_INIT;
std::atomic<OnceStepOutcome> once_outcome{OnceStepOutcome::kNotRun};

// The sync cycles of one worker. Returns false after a failure, which it has
// logged and counted; the stream is still open then.
bool run_sync_cycles(const ThreadSlot* slot, FILE* file, const char* path, TimeStamp ts) {
  for (int cycle = 0; cycle < kSyncCycles; cycle++) {
    char* data = static_cast<char*>(malloc(kSyncBufferSize));
    if (data == nullptr) {
      COUNT_SYNC_FAILURE("[syncTest]: ERROR: write file %s failed. INFO:%s \n", path);
      return false;
    }
    struct timeval cycle_start = wall_clock_now();
    int64_t written = 0;
    if (is_running()) {
      for (int chunk = 0;; chunk++) {
        // Reseeded for every chunk: chunks drawn within one clock second
        // start from the same seed, in every worker alike.
        srand(static_cast<unsigned>(time(nullptr)));
        int r = rand();
        memset(data, r & 0xff, kSyncBufferSize);
        uint32_t size =
            ((static_cast<uint32_t>(r) + static_cast<uint32_t>(chunk)) * 1024u + 1024u) & 0xFFC00u;
        size_t stored = fwrite(data, size, 1, file);
        int write_error = errno;
        written += size;
        // Every chunk's write is examined, the one that ends the cycle too.
        if (size != 0 && stored < 1) {
          LOG_SYNC("[syncTest]: ERROR: write Index %d failed. i:%d, INFO:%s \n", slot->index, chunk,
                   strerror(write_error));
          free(data);
          LOG_SYNC("[syncTest]: ERROR: write file %s failed. INFO:%s \n", path,
                   strerror(write_error));
          sync_res[1].fetch_add(1);
          return false;
        }
        // The chunk that passes the cycle's limit ends the cycle.
        if (written > static_cast<int64_t>(sync_size_MB) * 1024) break;
        usleep(kChunkPauseUs);
        if (!is_running()) break;
      }
    }
    struct timeval cycle_end = wall_clock_now();
    get_time_stamp(ts);
    LOG_SYNC("[syncTest]: INFO write_file thread id:%d, len:%lu(kB), Deta:%llu(us) Time:%s\n",
             slot->index, static_cast<unsigned long>(written / 1024),
             static_cast<unsigned long long>(elapsed_us(cycle_start, cycle_end)), ts);
    fflush(stdout);
    free(data);
    // What the stream still buffers goes to the file first, so that the
    // sync holds every byte of the cycle: a restart after it loses none.
    if (fflush(file) != 0) {
      COUNT_SYNC_FAILURE("[syncTest]: ERROR: flush file %s failed. INFO:%s \n", path);
      return false;
    }
    if (fsync(fileno(file)) < 0) {
      COUNT_SYNC_FAILURE("[syncTest]: ERROR: fsync file %s failed. INFO:%s \n", path);
      return false;
    }
    usleep(kCyclePauseUs);
    if (!is_running()) break;
  }
  return true;
}

void log_state_not_saved(const char* path, const char* why) {
  sync_res[1].fetch_add(1);
  LOG_SYNC("[syncTest]: ERROR: save state file %s failed. INFO:%s \n", path, why);
}

// Puts the counters and the folder flag on storage, then asks for the
// restart: not when a state file could not be put on storage (the restart
// would run the next round on a wrong state), and not after a stop.
void once_step(const ThreadSlot* slot, int32_t type, TimeStamp ts) {
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- sync 100 times finish! thread num:%d, Time:%s\n", slot->index, ts);
  fflush(stdout);
  uint64_t total = sync_res[0].load();
  uint64_t failures = sync_res[1].load();
  bool saved = true;
  const char* why = write_counters_file(total, failures);
  if (why == nullptr) {
    LOG_SYNC("######## Write test res: toal=%lu, fail=%lu \n", static_cast<unsigned long>(total),
             static_cast<unsigned long>(failures));
  } else {
    log_state_not_saved(SYNC_COUNTERS_FILE, why);
    saved = false;
  }
  why = write_flag_file(type);
  if (why == nullptr) {
    get_time_stamp(ts);
    LOG_SYNC("[syncTest]: INFO -- set type flag:%c, Time:%s\n", static_cast<char>('A' + type), ts);
  } else {
    log_state_not_saved(SYNC_FLAG_FILE, why);
    saved = false;
  }
  get_time_stamp(ts);
  if (!saved) {
    once_outcome.store(OnceStepOutcome::kStateNotSaved);
    LOG_SYNC("[syncTest] INFO --- no reboot, the state was not saved. Time:%s\n", ts);
    return;
  }
  if (!is_running()) {
    once_outcome.store(OnceStepOutcome::kStopped);
    LOG_SYNC("[syncTest] INFO --- no reboot, the test was stopped. Time:%s\n", ts);
    return;
  }
  once_outcome.store(OnceStepOutcome::kRebootRequested);
  LOG_SYNC("[syncTest] INFO --- do_reboot . Time:%s\n", ts);
  call_reboot_callback_from_worker();
}

}  // namespace

OnceStepOutcome once_step_outcome() { return once_outcome.load(); }

const char* worker_folder(int32_t type) {
  if (type == kWorkerFolderA) return SYNC_DIR_A;
  if (type == kWorkerFolderB) return SYNC_DIR_B;
  return SYNC_FILES_DIR;
}

void _test(ThreadSlot* slot, int32_t type, int32_t reboot) {
  if (slot == nullptr) return;
  TimeStamp ts = {};
  char path[kWorkerPathSize] = {0};
  format_test_file_path(path, sizeof(path), worker_folder(type), slot->index);

  // Created or emptied, as with "w+"; a link or a special file in its place
  // is not opened (the open failure, with the system's text for what it is).
  FILE* file = open_test_stream(path, O_RDWR | O_CREAT | O_TRUNC, "w+", nullptr);
  if (file == nullptr) {
    COUNT_SYNC_FAILURE("[syncTest]: ERROR: open file %s failed. INFO:%s \n", path);
    return;
  }
  // A file of the sync-reboot test must outlive a restart from its first
  // synced cycle on: its name goes on storage before the cycles.
  if (reboot != 0 && !sync_folder_entries(worker_folder(type))) sync_res[1].fetch_add(1);
  struct timeval phase_start = wall_clock_now();
  if (is_running() && !run_sync_cycles(slot, file, path, ts)) {
    fclose(file);
    return;
  }
  struct timeval phase_end = wall_clock_now();
  slot->sync_time_ms.store(elapsed_us(phase_start, phase_end) / 1000u);

  if (reboot != 0 && !reboot_once.test_and_set()) once_step(slot, type, ts);

  struct timeval close_start = wall_clock_now();
  if (fclose(file) < 0) {
    COUNT_SYNC_FAILURE("[syncTest]: ERROR: close file %s failed. INFO:%s \n", path);
    return;
  }
  struct timeval close_end = wall_clock_now();
  uint64_t close_us = elapsed_us(close_start, close_end);
  slot->close_time_us.store(close_us);
  LOG_SYNC("[syncTest]: INFO -- file %s close time:%llu.\n", path,
           static_cast<unsigned long long>(close_us));
}

void reset_reboot_once() {
  reboot_once.clear();
  once_outcome.store(OnceStepOutcome::kNotRun);
}

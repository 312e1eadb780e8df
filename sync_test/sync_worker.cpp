#include "sync_test/sync_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jni/callback_channel.h"
#include "jni/log.h"
#include "jni/run_state.h"
#include "jni/test_files.h"
#include "jni/time_stamp.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_paths.h"
#include "sync_test/wall_clock.h"

namespace {

constexpr size_t kWorkerPathSize = 128;
constexpr useconds_t kChunkPauseUs = 50000;
constexpr useconds_t kCyclePauseUs = 10000;

// Set by the first worker of the process that performs the once-step.
std::atomic_flag reboot_once = ATOMIC_FLAG_INIT;

void count_failure() { sync_res[1].fetch_add(1); }

// The sync cycles of one worker. Returns false after a failure, which it has
// logged and counted; the stream is still open then.
bool run_sync_cycles(const ThreadSlot* slot, FILE* file, const char* path, TimeStamp ts) {
  for (int cycle = 0; cycle < kSyncCycles; cycle++) {
    char* data = static_cast<char*>(malloc(kSyncBufferSize));
    if (data == nullptr) {
      LOG_SYNC("[syncTest]: ERROR: write file %s failed. INFO:%s \n", path, strerror(errno));
      count_failure();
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
        // The chunk that passes the cycle's limit ends the cycle, whatever
        // its write did.
        if (written > static_cast<int64_t>(sync_size_MB) * 1024) break;
        if (size != 0 && stored < 1) {
          LOG_SYNC("[syncTest]: ERROR: write Index %d failed. i:%d, INFO:%s \n", slot->index, chunk,
                   strerror(write_error));
          free(data);
          LOG_SYNC("[syncTest]: ERROR: write file %s failed. INFO:%s \n", path,
                   strerror(write_error));
          count_failure();
          return false;
        }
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
    // Only the descriptor is synced: what the stream still buffers reaches
    // the file at a later write or at the close.
    if (fsync(fileno(file)) < 0) {
      LOG_SYNC("[syncTest]: ERROR: fsync file %s failed. INFO:%s \n", path, strerror(errno));
      count_failure();
      return false;
    }
    usleep(kCyclePauseUs);
    if (!is_running()) break;
  }
  return true;
}

// Stores the counters and the folder flag, then asks for the restart.
void once_step(const ThreadSlot* slot, int32_t type, TimeStamp ts) {
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- sync 100 times finish! thread num:%d, Time:%s\n", slot->index, ts);
  fflush(stdout);
  uint64_t total = sync_res[0].load();
  uint64_t failures = sync_res[1].load();
  if (write_counters_file(total, failures)) {
    LOG_SYNC("######## Write test res: toal=%lu, fail=%lu \n", static_cast<unsigned long>(total),
             static_cast<unsigned long>(failures));
  }
  if (write_flag_file(type)) {
    get_time_stamp(ts);
    LOG_SYNC("[syncTest]: INFO -- set type flag:%c, Time:%s\n", static_cast<char>('A' + type), ts);
  }
  get_time_stamp(ts);
  LOG_SYNC("[syncTest] INFO --- do_reboot . Time:%s\n", ts);
  call_reboot_callback_from_worker();
}

}  // namespace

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
    LOG_SYNC("[syncTest]: ERROR: open file %s failed. INFO:%s \n", path, strerror(errno));
    count_failure();
    return;
  }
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
    LOG_SYNC("[syncTest]: ERROR: close file %s failed. INFO:%s \n", path, strerror(errno));
    count_failure();
    return;
  }
  struct timeval close_end = wall_clock_now();
  uint64_t close_us = elapsed_us(close_start, close_end);
  slot->close_time_us.store(close_us);
  LOG_SYNC("[syncTest]: INFO -- file %s close time:%llu.\n", path,
           static_cast<unsigned long long>(close_us));
}

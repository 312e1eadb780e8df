#include "sync_test/sync_reboot.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/safe_folders.h"
#include "base/time_stamp.h"
#include "base/wall_clock.h"
#include "sync_test/durable_names.h"
#include "sync_test/previous_round.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_paths.h"
#include "sync_test/sync_worker.h"
#include "sync_test/worker_threads.h"

namespace {

// Loads the counters of the series into sync_res, on top of which the
// failures of this start's set-up stay counted. A first boot (no state
// files) starts the round count at zero, whatever an earlier test of the
// process counted: a series runs its rounds before it can end. Returns false
// when the state files are damaged: that is one failure, already logged,
// and the run ends without touching anything, so that the state stays for
// inspection.
bool load_counters() {
  SeriesState state = read_series_state();
  if (state.status == StateFileRead::kDamaged) {
    sync_res[1].fetch_add(1);
    return false;
  }
  if (state.status == StateFileRead::kAbsent) {
    sync_res[0].store(0);
    return true;
  }
  sync_res[0].store(state.total);
  sync_res[1].store(state.failures + start_failures);
  LOG_SYNC("######## Read last test res: toal=%lu, fail=%lu \n",
           static_cast<unsigned long>(state.total), static_cast<unsigned long>(state.failures));
  return true;
}

}  // namespace

bool review_previous_round(int32_t last_type) {
  bool a_exists = is_exist_files(kWorkerFolderA) != 0;
  bool b_exists = is_exist_files(kWorkerFolderB) != 0;
  bool exception = (a_exists && b_exists) || (last_type == kLastWroteB && a_exists) ||
                   (last_type == kLastWroteA && b_exists);
  if (exception) {
    LOG_SYNC("[syncTest]: ERROR -- file exception Dir, Last Type:%d\n", last_type);
    readFileList(SYNC_FILES_DIR);
  }
  if (last_type == kFirstRun) {
    LOG_SYNC("[syncTest]INFO --- first sync_running...\n");
    return false;
  }
  int32_t check_failed = check_file_context(last_type);
  int32_t delete_failed = delete_old_files(last_type);
  if (!exception && check_failed == 0 && delete_failed == 0) return false;
  sync_res[1].fetch_add(1);
  TimeStamp ts = {};
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: ERROR -- Failed to check write files... before!, Time:%s\n", ts);
  return true;
}

void* do_test_fun2(void* arg) {
  ThreadSlot* slot = static_cast<ThreadSlot*>(arg);
  RunScope run(slot->run);
  int32_t type = flag_worker_folder(read_flag_byte());
  const char* folder = worker_folder(type);
  LOG_SYNC("[syncTest]: INFO -- create Dir:%s\n", folder);
  // A link in the folder's place is removed, never written through.
  sync_res[1].fetch_add(static_cast<uint64_t>(make_test_folder(folder, 0777, kSyncFolderLog)));
  // The round's folder on storage before its files are: a synced cycle is
  // reached through it after a restart.
  if (is_real_folder(folder) && !sync_folder_above(folder)) sync_res[1].fetch_add(1);
  TimeStamp ts = {};
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- pthread sync_running... index:%d. Time:%s\n", slot->index, ts);
  struct timeval start = wall_clock_now();
  _test(slot, type, 1);
  struct timeval end = wall_clock_now();
  LOG_SYNC("[syncTest] INFO : -- once test time:%llu(ms), index:%d\n",
           static_cast<unsigned long long>(elapsed_us(start, end) / 1000u), slot->index);
  slot->done = 1;
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- pthread_exit... index:%d. Time:%s\n", slot->index, ts);
  return nullptr;
}

void test_case2() {
  TimeStamp ts = {};
  char start_letter = flag_start_letter(read_flag_byte());
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: ###################################### INFO: Start sync_reboot Test, "
           "thread:[%d], Last Type:%c, Current Time:%s "
           "#############################################\n",
           static_cast<int>(test_threads), start_letter, ts);
  WorkerThreads workers;
  if (!workers.allocate(test_threads)) {
    sync_res[1].fetch_add(1);  // the malloc line is logged
    return;
  }
  if (!load_counters() || !is_running()) return;

  uint64_t round_counter = sync_res[0].load();
  for (;;) {
    // test_times + 1 rounds in all: the start that finds the count beyond
    // the limit ends the series.
    if (round_counter > static_cast<uint32_t>(test_times)) return;
    round_counter++;
    LOG_SYNC("[syncTest]: ####################: cur_times: %lu\n",
             static_cast<unsigned long>(round_counter));
    sync_res[0].fetch_add(1);
    SeriesState state = read_series_state();
    if (state.status == StateFileRead::kDamaged) {
      // Logged by the reader: the round checks and deletes nothing, starts
      // no worker, and the run ends with the state as found.
      sync_res[1].fetch_add(1);
      call_sync_callback(sync_res[0].load(), sync_res[1].load());
      return;
    }
    review_previous_round(state.last_type);
    LOG_SYNC("[syncTest]: ####################: cur_times: %lu\n",
             static_cast<unsigned long>(round_counter));

    workers.clear_round();
    StartOutcome started = workers.start(do_test_fun2);
    if (started == StartOutcome::kCreateFailed) {
      sync_res[1].fetch_add(1);
      LOG_SYNC("[syncTest]: ERROR: create thread %d failed. INFO:%s \n",
               static_cast<int>(workers.failed_index()), strerror(workers.create_error()));
      workers.join_rest();
      return;
    }
    if (started == StartOutcome::kStarted) workers.join_and_wait();
    call_sync_callback(sync_res[0].load(), sync_res[1].load());
    // A round whose state could not be stored requested no restart: the
    // next round would check and delete the folder it just wrote.
    if (!is_running() || once_step_outcome() == OnceStepOutcome::kStateNotSaved) {
      workers.join_rest();
      return;
    }
  }
}

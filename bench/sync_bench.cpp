// The sync test benchmarks, on the sandbox's /sdcard:
//   sync_bench rounds THREADS ROUNDS SIZE  a close-time run (test case 1)
//       of ROUNDS rounds with THREADS workers and the write volume SIZE (in
//       units of 1024 bytes per cycle), through the sync driver as the entry
//       point runs it. After each round: "round INDEX RSS_KIB PEAK_KIB FDS".
//   sync_bench cost PAIRS SIZE  the CPU time of one worker against the
//       reference worker, alternated PAIRS times, each on a thread of its
//       own: "cost worker CPU_NS CYCLES" and "cost reference CPU_NS CYCLES".
// Then "failures rounds|cost N"; the exit status is 1 when a failure was
// counted, 2 for a wrong command line.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/bench_log.h"
#include "bench/process_usage.h"
#include "bench/rand_record.h"
#include "bench/records.h"
#include "bench/reference_worker.h"
#include "base/run_state.h"
#include "sync_test/close_time.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_paths.h"
#include "sync_test/sync_worker.h"

namespace {

constexpr const char kRoundEndLine[] =
    "[syncTest]: ###################################### INFO: Do close function [avg time]";
constexpr const char kCycleLine[] = "[syncTest]: INFO write_file thread id:";

uint32_t rounds_seen = 0;
std::atomic<uint32_t> cycles_logged{0};

int usage() {
  fprintf(stderr, "usage: sync_bench rounds THREADS ROUNDS SIZE | cost PAIRS SIZE\n");
  return 2;
}

// The close-time test logs this line after the round's workers have ended
// and its block is written, on the test's own thread.
void on_round_line(const char*, const char* message) {
  if (!starts_with(message, kRoundEndLine)) return;
  rounds_seen++;
  ProcessUsage usage = read_process_usage();
  record("round %u %llu %llu %u", rounds_seen, static_cast<unsigned long long>(usage.rss_kib),
         static_cast<unsigned long long>(usage.peak_kib), usage.fds);
}

void on_cycle_line(const char*, const char* message) {
  if (starts_with(message, kCycleLine)) cycles_logged.fetch_add(1);
}

uint64_t close_rounds(uint32_t threads, int32_t rounds, int32_t size) {
  set_bench_log_handler(on_round_line);
  mkdir("/sdcard/Kalvoro", 0777);
  sync_running.store(1);
  sync_size_MB = size;
  uint64_t result[2] = {0, 0};
  syncTest1(threads, rounds, result);
  finish();
  uint64_t failures = sync_res[1].load();
  return record_failures("rounds", failures);
}

uint64_t thread_cpu_ns() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct CostRun {
  bool reference;
  int32_t size;
  const int* draws;
  size_t draw_count;
  uint32_t cycles;  // of the worker run to replay; the run's own afterwards
  uint64_t cpu_ns;
  uint64_t failures;
};

void* cost_thread(void* arg) {
  CostRun* run = static_cast<CostRun*>(arg);
  char path[128];
  format_test_file_path(path, sizeof(path), SYNC_FILES_DIR, 0);
  // Each run makes its file anew: emptying the last run's file would add the
  // release of its blocks to the run's time.
  unlink(path);
  if (run->reference) {
    uint64_t start = thread_cpu_ns();
    ReferenceWorkerResult got =
        run_reference_worker(path, run->draws, run->draw_count, run->cycles, run->size);
    run->cpu_ns = thread_cpu_ns() - start;
    run->failures = got.failures;
    if (got.cycles != run->cycles || got.draws_used != run->draw_count) {
      fprintf(stderr, "reference worker: replayed %u cycles of %u and %zu chunks of %zu\n",
              got.cycles, run->cycles, got.draws_used, run->draw_count);
      run->failures++;
    }
    run->cycles = got.cycles;
    return nullptr;
  }
  ThreadSlot slot;
  slot.index = 0;
  slot.close_time_us.store(0);
  slot.sync_time_ms.store(0);
  slot.done = 0;
  cycles_logged.store(0);
  uint64_t before = sync_res[1].load();
  start_rand_recording();
  uint64_t start = thread_cpu_ns();
  _test(&slot, kWorkerFilesFolder, 0);
  run->cpu_ns = thread_cpu_ns() - start;
  stop_rand_recording();
  run->cycles = cycles_logged.load();
  run->draws = recorded_draws(&run->draw_count);
  run->failures = sync_res[1].load() - before;
  if (run->draws == nullptr) {
    fprintf(stderr, "sync worker: more chunks than the recorder keeps\n");
    run->failures++;
  }
  return nullptr;
}

bool run_on_thread(CostRun* run) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, cost_thread, run) != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

uint64_t worker_cost(uint32_t pairs, int32_t size) {
  set_bench_log_handler(on_cycle_line);
  mkdir("/sdcard/Kalvoro", 0777);
  sync_running.store(1);
  sync_size_MB = size;
  init();
  uint64_t failures = 0;
  for (uint32_t pair = 0; pair < pairs; pair++) {
    CostRun worker = {false, size, nullptr, 0, 0, 0, 0};
    if (!run_on_thread(&worker)) return record_failures("cost", failures + 1);
    record("cost worker %llu %u", static_cast<unsigned long long>(worker.cpu_ns), worker.cycles);
    failures += worker.failures;
    if (worker.draws == nullptr) break;
    CostRun reference = {true, size, worker.draws, worker.draw_count, worker.cycles, 0, 0};
    if (!run_on_thread(&reference)) return record_failures("cost", failures + 1);
    record("cost reference %llu %u", static_cast<unsigned long long>(reference.cpu_ns),
           reference.cycles);
    failures += reference.failures;
  }
  finish();
  return record_failures("cost", failures);
}

}  // namespace

int main(int argc, char** argv) {
  open_records();
  if (argc < 2) return usage();
  uint64_t failures = 0;
  if (strcmp(argv[1], "rounds") == 0 && argc == 5) {
    long threads = strtol(argv[2], nullptr, 10);
    long rounds = strtol(argv[3], nullptr, 10);
    long size = strtol(argv[4], nullptr, 10);
    if (threads < 1 || rounds < 1) return usage();
    failures = close_rounds(static_cast<uint32_t>(threads), static_cast<int32_t>(rounds),
                            static_cast<int32_t>(size));
  } else if (strcmp(argv[1], "cost") == 0 && argc == 4) {
    long pairs = strtol(argv[2], nullptr, 10);
    long size = strtol(argv[3], nullptr, 10);
    if (pairs < 1) return usage();
    failures = worker_cost(static_cast<uint32_t>(pairs), static_cast<int32_t>(size));
  } else {
    return usage();
  }
  return failures == 0 ? 0 : 1;
}

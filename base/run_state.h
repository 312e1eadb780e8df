// Run state shared by both tests: the run flag, the result pairs, the state
// codes passed to stateCallback and the sync worker's write volume.
#pragma once

#include <atomic>
#include <cstdint>

// 1 keep running, 0 stop. One flag for both tests: either start sets it, and
// either stop, a failed folder check or the end of a file API run clears it.
// Clear it with stop_running(), so that the runs in progress see the stop.
extern std::atomic<int32_t> sync_running;

// The number of clears of the run flag so far. A run remembers it when it
// starts: a later value means that the run was stopped, even when a start
// since then has set the flag again.
extern std::atomic<uint32_t> stop_epoch;

// Set while a start call of that test runs in the process; a second start
// of the same test is refused.
extern std::atomic<bool> api_test_active;
extern std::atomic<bool> sync_test_active;

// {run minutes, failure count} of the file API test. Atomic because a sync
// run on another thread reads the failure count at its end.
extern std::atomic<uint64_t> api_res[2];

// {total count, failure count} of the sync test; workers add to slot 1 at once.
extern std::atomic<uint64_t> sync_res[2];

// Write volume of one sync cycle in units of 1024 bytes, set by every sync start.
extern int32_t sync_size_MB;

constexpr int32_t state_error = 0;
constexpr int32_t state_finished = 1;
constexpr int32_t state_running = 2;

// The run a thread works for: the stop epoch at the run's start, and the
// descriptor of the storage the run works on (base/storage_root.h). A thread
// outside any run (a test's parts called on their own) follows the flag only
// and has no storage descriptor (-1).
struct RunView {
  bool in_run = false;
  uint32_t epoch = 0;
  int storage = -1;
};

// Sets the run flag for a new run on the storage descriptor `storage` and
// returns that run's view. The epoch is read before the flag is set, so a
// stop that comes at the same time as the start is never lost.
RunView begin_run(int storage = -1);

// Clears the run flag and ends every run in progress for good.
void stop_running();

// The view of the calling thread's run.
RunView current_run_view();

// The calling thread works for the run of `view` while the scope lasts; the
// start calls open one on their thread, the sync workers one on theirs.
class RunScope {
 public:
  explicit RunScope(RunView view);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunView outer_;
};

// True while the flag is set and, for a thread inside a run, no clear of the
// flag has come since the run began.
bool is_running();

// The run state as just loaded: flag clear, epoch 0, no test active, result
// pairs 0, write volume 1024.
void reset_run_state();

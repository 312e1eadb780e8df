// The write-and-sync worker of the sync test: every worker thread writes one
// file in sync cycles of pseudo-random chunks, forces it to storage after each
// cycle and times the close of the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/run_state.h"
#include "sync_test/sync_paths.h"

// The record of one worker thread. The test case owns an array of them and
// passes each thread a pointer to its own record.
struct ThreadSlot {
  int32_t index;  // the thread's number from 0; names the worker's file
  // Microseconds the close of the file took; 0 when the worker ended before
  // its close or the close failed. Read by the test case while a worker
  // stopped early may still be running, hence atomic.
  std::atomic<uint64_t> close_time_us;
  // Milliseconds of the writing phase; 0 when the worker ended early.
  std::atomic<uint64_t> sync_time_ms;
  int32_t done;  // set to 1 by the thread body when the worker is through
  // The run that started the worker: its thread body works for that run, so
  // that a stop of the run ends the worker even after a later start.
  RunView run;
};

// At most this many sync cycles per call.
constexpr int kSyncCycles = 100;
// The data buffer of one cycle.
constexpr size_t kSyncBufferSize = 1048576;

// What the once-step of this process did; it runs at most once per process.
enum class OnceStepOutcome {
  kNotRun,
  kRebootRequested,  // the state files are on storage and rebootCallback was called
  kStopped,          // the state files are on storage; the test was stopped: no restart
  kStateNotSaved,    // a state file could not be put on storage (counted): no restart
};
OnceStepOutcome once_step_outcome();

// Writes, syncs and closes the file of `slot` in the folder of the folder
// number `type` (kWorkerFolderA, kWorkerFolderB, or the sync files folder).
// With a nonzero `reboot`, the first worker of the process to finish its
// writing stores the counters and the folder flag and asks for the restart
// of the device (rebootCallback) before it closes its file, unless the state
// could not be stored or the run flag is clear. A null slot does nothing.
void _test(ThreadSlot* slot, int32_t type, int32_t reboot);

// Lets the next worker perform the once-step again and forgets its outcome,
// as in a freshly loaded library.
void reset_reboot_once();

// The folder of the folder number `type`: A, B or the sync files folder.
const char* worker_folder(int32_t type);

// Run state shared by both tests: the run flag, the result pairs, the state
// codes passed to stateCallback and the sync worker's write volume.
#pragma once

#include <atomic>
#include <cstdint>

// 1 keep running, 0 stop. One flag for both tests: either start sets it, and
// either stop, a failed folder check or the end of a file API run clears it.
extern std::atomic<int32_t> sync_running;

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

inline bool is_running() { return sync_running.load() != 0; }

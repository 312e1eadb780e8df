// The latency histograms of a process: one block per thread that makes
// timed calls, each block written by its own thread only, so that a call
// never waits on another thread. A block holds one histogram per caller
// part, call and outcome that its threads met; when a thread ends its block
// goes back to the pool and a later thread adds to it. A reader (a snapshot)
// may read every block at any time: each value is an atomic that only the
// block's owner changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/latency/call_kinds.h"
#include "host/latency/latency_buckets.h"

// One histogram: the calls of one part, call and outcome.
struct LatencySlot {
  // (part * kCallKindCount + call) * 2 + failed, plus 1; 0 while unused.
  std::atomic<uint32_t> key;
  std::atomic<uint64_t> calls;
  std::atomic<uint64_t> total_ns;
  std::atomic<uint64_t> min_ns;
  std::atomic<uint64_t> max_ns;
  std::atomic<uint64_t> buckets[kBucketCount];
};

// Histograms per block; a test's thread meets far fewer (the file API
// test's thread about fifty, a worker a handful).
constexpr int kSlotsPerBlock = 96;
// Blocks of threads at once; the sync test has at most 128 workers.
constexpr int kMaxBlocks = 512;

// Readies the calling thread for timed calls (claims a block at its first
// call); false when none is free, and the call is then only counted.
bool latency_thread_ready();

// Adds one call of `ns` nanoseconds to the calling thread's histogram of
// its current part, `call` and outcome.
void record_latency(CallKind call, bool failed, uint64_t ns);

// Counts a call that found no block or no free histogram.
void count_unrecorded(CallKind call);

// The calling thread's current part, and setting it.
CallerPart current_part();
void set_current_part(CallerPart part);

// Calls `visit` with every histogram in use, block by block.
void for_each_latency_slot(void (*visit)(const LatencySlot& slot, void* context), void* context);

// The calls that were not recorded, per call.
uint64_t unrecorded_calls(CallKind call);

// Sets up the release of a thread's block when the thread ends; called once
// when the wrapper is loaded.
void init_latency_store();

// The reference of the sync worker's cost: only the work that a sync cycle
// must do, written here without the library's code. Each chunk fills the
// whole 1 MiB buffer and writes its first chunk-size bytes with fwrite; each
// cycle ends with an fsync of the file; the pauses between chunks and cycles
// are kept, so that both run with the same cache and write-back conditions.
// The chunk values are those that a worker drew, replayed in order.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReferenceWorkerResult {
  uint32_t cycles;     // sync cycles run
  size_t draws_used;   // chunk values consumed
  uint64_t failures;   // open, write or fsync failures (printed to stderr)
};

// Writes the file `path` (emptied first) in `cycles` sync cycles with the
// byte limit `limit_kib` x 1024 per cycle, as the worker's cycles end.
ReferenceWorkerResult run_reference_worker(const char* path, const int* draws, size_t draw_count,
                                           uint32_t cycles, int32_t limit_kib);

/*
 * Replays the drawn values as chunks written to one file, grouped into cycles. A cycle ends once
 * its bytes pass the limit, a write fails or the draws run out; the position in the draws carries
 * over to the next cycle.
 */
#include "bench/reference_worker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBufferSize = 1048576;
constexpr useconds_t kChunkPauseUs = 50000;
constexpr useconds_t kCyclePauseUs = 10000;

}  // namespace

ReferenceWorkerResult run_reference_worker(const char* path, const int* draws, size_t draw_count,
                                           uint32_t cycles, int32_t limit_kib) {
  ReferenceWorkerResult result = {0, 0, 0};
  FILE* file = fopen(path, "w+");
  if (file == nullptr) {
    fprintf(stderr, "reference worker: open %s failed: %s\n", path, strerror(errno));
    result.failures++;
    return result;
  }
  char* data = static_cast<char*>(malloc(kBufferSize));
  if (data == nullptr) {
    fprintf(stderr, "reference worker: no buffer\n");
    result.failures++;
    fclose(file);
    return result;
  }
  int64_t limit = static_cast<int64_t>(limit_kib) * 1024;
  size_t next = 0;
  for (uint32_t cycle = 0; cycle < cycles && next < draw_count; cycle++) {
    int64_t written = 0;
    for (uint32_t chunk = 0; next < draw_count; chunk++) {
      int r = draws[next++];
      memset(data, r & 0xff, kBufferSize);
      // This is (r + chunk + 1) KiB modulo 1 MiB: r = 5 and chunk = 2 give 8192, while a sum r +
      // chunk of 1023 gives 0. The largest size, 1023 KiB, fits the buffer.
      uint32_t size = ((static_cast<uint32_t>(r) + chunk) * 1024u + 1024u) & 0xFFC00u;
      size_t stored = fwrite(data, size, 1, file);
      written += size;
      // Tested after the write, so the chunk that crosses the limit is still written, without a
      // pause.
      if (written > limit) break;
      if (size != 0 && stored < 1) {
        fprintf(stderr, "reference worker: write failed: %s\n", strerror(errno));
        result.failures++;
        break;
      }
      usleep(kChunkPauseUs);
    }
    if (fsync(fileno(file)) < 0) {
      fprintf(stderr, "reference worker: fsync failed: %s\n", strerror(errno));
      result.failures++;
    }
    usleep(kCyclePauseUs);
    result.cycles++;
  }
  free(data);
  fclose(file);
  result.draws_used = next;
  return result;
}

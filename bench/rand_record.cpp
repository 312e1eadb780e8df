/*
 * Passes every rand call on to the real function and, between start and stop, keeps the values in
 * a fixed array.
 */
#include "bench/rand_record.h"

#include <atomic>

extern "C" int __real_rand();
extern "C" int __wrap_rand();

namespace {

// A worker draws once per chunk: at most some thousands in 100 cycles.
constexpr size_t kMaxDraws = 1 << 16;
int draws[kMaxDraws];
std::atomic<bool> recording{false};
size_t draw_count = 0;
bool overflow = false;

}  // namespace

extern "C" int __wrap_rand() {
  int value = __real_rand();
  if (recording.load(std::memory_order_relaxed)) {
    if (draw_count < kMaxDraws) {
      draws[draw_count++] = value;
    } else {
      overflow = true;
    }
  }
  return value;
}

void start_rand_recording() {
  draw_count = 0;
  overflow = false;
  recording.store(true);
}

void stop_rand_recording() { recording.store(false); }

const int* recorded_draws(size_t* count) {
  *count = draw_count;
  // After an overflow the count still reads 65536 while the pointer is null, so test the pointer
  // first.
  return overflow ? nullptr : draws;
}

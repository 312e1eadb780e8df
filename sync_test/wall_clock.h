// Wall-clock readings of the sync test: the time of day in seconds and
// microseconds, and the microseconds between two readings.
#pragma once

#include <sys/time.h>

#include <cstdint>

inline struct timeval wall_clock_now() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

// (end seconds - start seconds) x 1,000,000 + (end microseconds - start
// microseconds), in unsigned 64-bit arithmetic.
inline uint64_t elapsed_us(const struct timeval& start, const struct timeval& end) {
  return static_cast<uint64_t>(end.tv_sec - start.tv_sec) * 1000000u +
         static_cast<uint64_t>(end.tv_usec - start.tv_usec);
}

// Wall-clock readings of both tests: the time of day in seconds and
// microseconds (gettimeofday), and the microseconds between two readings.
#pragma once

#include <sys/time.h>

#include <cstdint>

inline struct timeval wall_clock_now() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

// (end seconds - start seconds) x 1,000,000 + (end microseconds - start
// microseconds), in signed 64-bit arithmetic. Negative when the wall clock
// was set back between the readings (network time arriving at boot).
inline int64_t wall_clock_difference_us(const struct timeval& start, const struct timeval& end) {
  return (static_cast<int64_t>(end.tv_sec) - static_cast<int64_t>(start.tv_sec)) * 1000000 +
         (static_cast<int64_t>(end.tv_usec) - static_cast<int64_t>(start.tv_usec));
}

// The time measured from `start` to `end` in microseconds, for the unsigned
// times (the sync test's, the pass time). A wall clock set back between the
// readings measures nothing: the time recorded is 0, never a negative
// difference wrapped to an unsigned count near 1.8e19. The file API items'
// times are signed and keep the difference itself.
inline uint64_t elapsed_us(const struct timeval& start, const struct timeval& end) {
  int64_t difference = wall_clock_difference_us(start, end);
  return difference > 0 ? static_cast<uint64_t>(difference) : 0;
}

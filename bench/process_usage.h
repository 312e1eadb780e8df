// Readings of the benchmark process itself: resident memory now and at its
// peak, and the number of open file descriptors.
#pragma once

#include <cstdint>

struct ProcessUsage {
  uint64_t rss_kib;   // resident set now
  uint64_t peak_kib;  // highest resident set so far
  uint32_t fds;       // open descriptors, not counting the one that lists them
};

// Reads /proc/self; fields that cannot be read are 0.
ProcessUsage read_process_usage();

// The fourteen timed items of the file API test and the timing pass.
#pragma once

#include <cstdint>

struct TestItem {
  void (*operation)(TestItem* item);
  int32_t store_time;  // nonzero: each pass stores the measured time
  int64_t time_us;     // time of the latest pass that stored one
  char name[256];
};

constexpr int kTestItemCount = 14;
extern TestItem test_items[kTestItemCount];

// One timing pass: runs every row in table order, timing each with the wall
// clock, until the last row or until the run flag is cleared.
void once_test();

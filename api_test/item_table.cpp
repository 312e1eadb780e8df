/*
 * Runs the table's rows in order and keeps each measured time in its row, where print_test_result
 * reads it. The order matters: create makes the files that access to sync work on, write makes
 * those that read opens, and mkdir makes the folders that rmdir removes.
 */
#include "api_test/item_table.h"

#include <cstdio>

#include "api_test/items.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/wall_clock.h"

TestItem test_items[kTestItemCount] = {
    {create_open_close_item, 1, 0, "create"},
    {access_item, 1, 0, "access"},
    {stat_item, 1, 0, "stat"},
    {chmod_item, 1, 0, "chmod"},
    {rename_item, 1, 0, "rename"},
    {flush_item, 1, 0, "flush"},
    {utime_item, 1, 0, "utime"},
    {sync_item, 1, 0, "sync"},
    {write_item, 1, 0, "write"},
    {read_item, 1, 0, "read"},
    {create_open_close_remove_item, 1, 0, "remove"},
    {create_open_close_unlink_item, 1, 0, "unlink"},
    {mkdir_item, 1, 0, "mkdir"},
    {remove_dir_item, 1, 0, "rmdir"},
};

// If preparing the work folders cleared the run flag, no item runs and the table keeps its former
// times.
void once_test() {
  if (!is_running()) return;
  for (int row = 0; row < kTestItemCount; row++) {
    TestItem* item = &test_items[row];
    fflush(stdout);
    fflush(stderr);
    LOG_API("test item:%s\n", item->name);
    struct timeval start = wall_clock_now();
    item->operation(item);
    struct timeval end = wall_clock_now();
    // Signed: a wall clock set back during the item shows as a negative time.
    if (item->store_time != 0) item->time_us = wall_clock_difference_us(start, end);
    LOG_API("test time:%lld\n", static_cast<long long>(item->time_us));
    fflush(stdout);
    fflush(stderr);
    if (row + 1 < kTestItemCount && !is_running()) return;
  }
}

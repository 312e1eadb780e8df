// Wall-clock differences: signed arithmetic, and what a clock that is set
// back while a time is measured records: the negative difference for an
// item of the timing pass (its time is signed), 0 and never a wrapped count
// for the worker's cycle, writing phase and close, and the sync-reboot
// worker's once test time.
#include "base/wall_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_test/item_table.h"
#include "api_test/result_table.h"
#include "base/run_state.h"
#include "sync_test/sync_reboot.h"
#include "sync_test/sync_worker.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"
#include "tests/unit/sync_test_support.h"

namespace {

struct DifferenceCase {
  const char* name;
  struct timeval start;
  struct timeval end;
  int64_t difference;
  uint64_t elapsed;
};
SYNC_CASE_PRINTS_NAME(DifferenceCase)

class WallClockDifference : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(WallClockDifference, IsSignedAndRecordsNothingBackwards) {
  const DifferenceCase& c = GetParam();
  EXPECT_EQ(wall_clock_difference_us(c.start, c.end), c.difference);
  EXPECT_EQ(elapsed_us(c.start, c.end), c.elapsed);
}

const DifferenceCase kDifferenceCases[] = {
    {"Forward", {100, 200}, {101, 100}, 999900, 999900},
    {"Same", {100, 200}, {100, 200}, 0, 0},
    {"BackWithinASecond", {100, 500}, {100, 400}, -100, 0},
    {"BackAcrossSeconds", {1700000000, 0}, {1699999990, 999999}, -9000001, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WallClockDifference, ::testing::ValuesIn(kDifferenceCases),
                         CaseName());

constexpr long kStepBackUs = -10000000;

using WallClockSetBack = SyncTest;

// An item's time is signed: a clock set back shows as the negative
// difference, in the log and in the result table.
TEST_F(WallClockSetBack, ItemTimeIsNegative) {
  FakeItems fakes([](int row, int) {
    if (row == 3) advance_wall_clock(kStepBackUs);
  });
  once_test();
  int64_t time_us = test_items[3].time_us;
  EXPECT_LE(time_us, kStepBackUs + 1000000) << "set back by 10 s during the item";
  EXPECT_GE(time_us, kStepBackUs);
  EXPECT_EQ(api_lines()[7], "test time:" + std::to_string(time_us) + "\n");
  make_dirs(kWork);
  print_test_result();
  std::string table = read_file(kWork + "/api_test_result.txt");
  std::string cell = std::to_string(time_us);
  cell += std::string(cell.size() < 14 ? 14 - cell.size() : 0, ' ') + " ";
  EXPECT_NE(table.find(cell), std::string::npos) << "the table prints the minus sign: " << table;
}

TEST_F(WallClockSetBack, WorkerTimesAreZero) {
  set_fake_time(draw_with_first_chunk_kb(1).second);
  std::string path = sync_file(kDirA, 0);
  make_dirs(kDirA);
  // Back during the writing of the first cycle and during the close.
  stop_after_fsyncs(1, [path](const char* call, const char* seen) {
    if (path == seen && (std::string(call) == "fwrite" || std::string(call) == "fclose")) {
      advance_wall_clock(kStepBackUs);
    }
    return 0;
  });
  ThreadSlot slot{};
  slot.index = 0;
  do_test_fun2(&slot);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:0, len:1(kB), Deta:0(us) "),
            1u);
  EXPECT_EQ(slot.sync_time_ms.load(), 0u);
  EXPECT_EQ(slot.close_time_us.load(), 0u);
  EXPECT_EQ(count_sync("[syncTest]: INFO -- file " + path + " close time:0.\n"), 1u);
  EXPECT_EQ(count_sync("[syncTest] INFO : -- once test time:0(ms), index:0\n"), 1u);
  EXPECT_EQ(sync_res[1].load(), 0u) << "a clock set back is no failure";
}

}  // namespace

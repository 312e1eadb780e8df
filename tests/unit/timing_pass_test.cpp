// The timing pass over the item table.
#include <unistd.h>

#include <string>
#include <vector>

#include "api_test/item_table.h"
#include "base/run_state.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"

namespace {

const char* const kNames[kTestItemCount] = {"create", "access", "stat",  "chmod", "rename",
                                            "flush",  "utime",  "sync",  "write", "read",
                                            "remove", "unlink", "mkdir", "rmdir"};

using TimingPassTest = SdcardTest;

TEST_F(TimingPassTest, TableHoldsTheFourteenRowsInOrder) {
  for (int row = 0; row < kTestItemCount; row++) {
    EXPECT_STREQ(test_items[row].name, kNames[row]);
    EXPECT_EQ(test_items[row].store_time, 1);
  }
}

TEST_F(TimingPassTest, FullPassTimesEveryRowAndLogsTwentyEightLines) {
  // Row 0 sleeps 1 ms and row 13 sleeps 14 ms, so each row has its own lower bound to meet below.
  FakeItems fakes([](int row, int) { usleep(static_cast<useconds_t>(1000 * (row + 1))); });
  once_test();
  std::vector<std::string> expected;
  for (int row = 0; row < kTestItemCount; row++) {
    expected.push_back(std::string("test item:") + kNames[row] + "\n");
    // The expected time is read from the table after the pass, so the log must show exactly the
    // value that was stored.
    expected.push_back("test time:" + std::to_string(test_items[row].time_us) + "\n");
    EXPECT_GE(test_items[row].time_us, 1000 * (row + 1)) << kNames[row];
    EXPECT_LT(test_items[row].time_us, 1000000) << kNames[row];
  }
  EXPECT_EQ(api_lines(), expected);
  EXPECT_EQ(fakes.calls().size(), 14u);
}

TEST_F(TimingPassTest, RunFlagClearBeforePassDoesNothing) {
  // A value set beforehand in every row shows that the pass stored nothing, not even a zero.
  for (TestItem& item : test_items) item.time_us = 7;
  FakeItems fakes(nullptr);
  sync_running.store(0);
  once_test();
  EXPECT_TRUE(api_lines().empty());
  EXPECT_TRUE(fakes.calls().empty());
  for (const TestItem& item : test_items) EXPECT_EQ(item.time_us, 7);
}

TEST_F(TimingPassTest, StopDuringThirdRowEndsThePass) {
  for (TestItem& item : test_items) item.time_us = 5;
  FakeItems fakes([](int row, int) {
    // The flag is cleared while the third row's operation is running: that row is still timed and
    // logged, and the stop takes effect before row 3.
    if (row == 2) {
      usleep(2000);
      sync_running.store(0);
    }
  });
  once_test();
  EXPECT_EQ(fakes.calls(), (std::vector<int>{0, 1, 2}));
  std::vector<std::string> lines = api_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "test item:stat\n");
  EXPECT_EQ(lines[5], "test time:" + std::to_string(test_items[2].time_us) + "\n");
  EXPECT_GE(test_items[2].time_us, 2000);
  // The rows after the stop keep the 5 they were given before the pass.
  for (int row = 3; row < kTestItemCount; row++) EXPECT_EQ(test_items[row].time_us, 5);
}

TEST_F(TimingPassTest, RowWithoutStoreTimeLogsItsStoredTime) {
  // With store_time at 0 the pass must leave time_us alone, so the preset 1234 is also what gets
  // logged.
  test_items[4].store_time = 0;
  test_items[4].time_us = 1234;
  FakeItems fakes([](int, int) { usleep(100); });
  once_test();
  // Put back before the expectations, because the table is shared and the row test above expects 1
  // everywhere.
  test_items[4].store_time = 1;
  EXPECT_EQ(test_items[4].time_us, 1234);
  // Row r logs its time at index 2 * r + 1, so row 4 is at 9.
  EXPECT_EQ(api_lines()[9], "test time:1234\n");
  EXPECT_EQ(fakes.calls().size(), 14u) << "the row's operation still runs";
}

}  // namespace

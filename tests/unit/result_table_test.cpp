// The result table file: exact bytes of a block, appending, and the silent
// loss of a block whose file cannot be opened.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "api_test/item_table.h"
#include "api_test/result_table.h"
#include "tests/unit/api_test_support.h"

namespace {

const char* const kResult = "/sdcard/Kalvoro/filesys_api/api_test_result.txt";

class ResultTableTest : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    // A fixed zone and a fixed clock make the banner's time the same on each machine; tzset makes
    // the C library read TZ again.
    setenv("TZ", "UTC0", 1);
    tzset();
    set_fake_time(1707152709);  // Mon 2024-02-05 17:05:09 UTC
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
    SdcardTest::TearDown();
  }
};

// The clock stands at 17:05:09 UTC but the banner reads 01:05:09 on the same date: the hour is 8
// ahead, wrapped at 24, and the day does not move with it.
const std::string kBanner =
    std::string(80, '#') + "  Mon Feb  5 01:05:09 2024  (uint:us)  " + std::string(78, '#') +
    "\n\n";
const std::string kNameLine =
    "create         access         stat           chmod          rename         flush          "
    "utime          sync           write          read           remove         unlink         "
    "mkdir          rmdir          \n";

TEST_F(ResultTableTest, BlockHasExactBytes) {
  make_work_folders();
  // Each value is padded to 14 characters and followed by a space. The 14-digit time just fills
  // its column; the 15-digit one pushes the rest of the line one place to the right.
  const int64_t times_us[kTestItemCount] = {0,   -5, 123456789012345, 12345678901234, 1, 2, 3,
                                            4,   5,  6,               7,              8, 9, 10};
  for (int row = 0; row < kTestItemCount; row++) test_items[row].time_us = times_us[row];
  print_test_result();
  std::string time_line =
      "0              -5             123456789012345 12345678901234 1              "
      "2              3              4              5              6              "
      "7              8              9              10             \n";
  std::string block = kBanner + kNameLine + time_line + "\n\n";
  EXPECT_EQ(read_file(kResult), block);

  // Each call appends one block; nothing separates them.
  print_test_result();
  EXPECT_EQ(read_file(kResult), block + block);
  EXPECT_TRUE(api_lines().empty()) << "the result table writes no log line";
}

// Needs time_us to be 0 in all rows at the start, though the test above stores other values in the
// same table.
TEST_F(ResultTableTest, UntimedRowsShowZero) {
  make_work_folders();
  print_test_result();
  std::string zeros;
  for (int row = 0; row < kTestItemCount; row++) zeros += "0" + std::string(14, ' ');
  EXPECT_EQ(read_file(kResult), kBanner + kNameLine + zeros + "\n\n\n");
}

TEST_F(ResultTableTest, MissingWorkFolderLosesTheBlockSilently) {
  print_test_result();
  EXPECT_FALSE(path_exists(kResult));
  EXPECT_TRUE(api_lines().empty());
  make_work_folders();
  print_test_result();
  EXPECT_TRUE(path_exists(kResult)) << "the next call tries again";
}

TEST_F(ResultTableTest, LocalTimeUnavailableKeepsLastClockText) {
  make_work_folders();
  print_test_result();
  // With a 64-bit time_t this year does not fit in struct tm, so the conversion fails and the
  // second block must repeat the first one's clock text, which makes the two halves of the file
  // equal.
  set_fake_time(LONG_MAX);
  print_test_result();
  std::string content = read_file(kResult);
  ASSERT_EQ(content.size() % 2, 0u);
  EXPECT_EQ(content.substr(0, content.size() / 2), content.substr(content.size() / 2));
}

}  // namespace

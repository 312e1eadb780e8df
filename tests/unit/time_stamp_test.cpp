/*
 * Checks the text that get_time_stamp writes into a TimeStamp, with the clock faked and TZ set so
 * that the host's time and zone play no part. The hour is moved on by eight and wraps at 24, while
 * weekday and date stay those of the local time. TZ belongs to the whole process, so the tests
 * remove it again when they end.
 */
#include "base/time_stamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "tests/support/fault_injection.h"

namespace {

struct ClockCase {
  const char* name;
  const char* zone;  // TZ of the case
  long utc_seconds;  // the calendar time the clock reads
  const char* expected;
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class ClockText : public ::testing::TestWithParam<ClockCase> {
 protected:
  void TearDown() override {
    // Runs even when an expectation failed; tzset is repeated because the C library keeps the zone
    // it last read.
    clear_fake_time();
    unsetenv("TZ");
    tzset();
  }
};

TEST_P(ClockText, FormsLocalTimeWithHourShiftedByEight) {
  const ClockCase& c = GetParam();
  setenv("TZ", c.zone, 1);
  // POSIX zone signs count westward: XST-1 is one hour east, so 16:05:09 UTC is 17:05:09 local and
  // prints as 01:05:09.
  tzset();
  set_fake_time(c.utc_seconds);
  TimeStamp ts = {};
  get_time_stamp(ts);
  EXPECT_EQ(std::string(ts), c.expected);
  // 24 characters of date and time plus the trailing space.
  EXPECT_EQ(std::string(ts).size(), 25u);
}

// 1707152709 is Mon 2024-02-05 17:05:09 UTC; 1738310400 is Fri 2025-01-31 08:00:00 UTC.
const ClockCase kClockCases[] = {
    {"AfternoonKeepsDate", "UTC0", 1707152709, "Mon Feb  5 01:05:09 2024 "},
    {"MorningTwoDigitDay", "UTC0", 1738310400, "Fri Jan 31 16:00:00 2025 "},
    // The same moments read through a zone east of UTC: the local time is used.
    {"LocalZoneIsUsed", "XST-1", 1707152709 - 3600, "Mon Feb  5 01:05:09 2024 "},
    {"WestOfUtcDayBefore", "XST5", 1738310400 + 5 * 3600, "Fri Jan 31 16:00:00 2025 "},
    {"MidnightShiftsToEight", "UTC0", 1704067200, "Mon Jan  1 08:00:00 2024 "},
    {"FourPmWrapsToZero", "UTC0", 1704067200 + 16 * 3600, "Mon Jan  1 00:00:00 2024 "},
    {"LateEveningSameDate", "UTC0", 1704067200 + 23 * 3600 + 59 * 60 + 59,
     "Mon Jan  1 07:59:59 2024 "},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClockText, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(ClockTextFailure, FailedConversionKeepsTheBuffer) {
  setenv("TZ", "UTC0", 1);
  tzset();
  TimeStamp ts = {};
  set_fake_time(LONG_MAX);  // beyond what a broken-down year can hold
  get_time_stamp(ts);
  EXPECT_EQ(std::string(ts), "") << "a buffer never filled stays empty";

  // A good conversion fills the buffer first, so the second failure shows that old text is kept,
  // not cleared.
  set_fake_time(1707152709);
  get_time_stamp(ts);
  set_fake_time(LONG_MAX);
  get_time_stamp(ts);
  EXPECT_EQ(std::string(ts), "Mon Feb  5 01:05:09 2024 ");
  clear_fake_time();
  unsetenv("TZ");
  tzset();
}

}  // namespace

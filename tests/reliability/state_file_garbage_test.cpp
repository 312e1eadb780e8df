// State files with garbage in them, as storage that failed or a stray writer
// may leave: what the sync-reboot test makes of each flag file (start letter,
// last type, the workers' folder) and each counters file (the counts loaded
// into sync_res and the line logged, or the damage counted as one failure
// with its line). Nothing may crash or read past the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "sync_test/state_files.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_reboot.h"
#include "sync_test/sync_worker.h"
#include "tests/unit/sync_test_support.h"

namespace {

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;
const uint64_t kMax = 18446744073709551615ull;

std::string bytes_from(unsigned seed, size_t count) {
  std::string text(count, '\0');
  for (size_t i = 0; i < count; i++) {
    seed = seed * 1103515245u + 12345u;
    text[i] = static_cast<char>(seed >> 16);
  }
  return text;
}

// Runs the start of test_case2 up to the loading of the counters: with the
// run flag clear it returns right after them.
void start_without_rounds() {
  test_threads = 1;
  test_times = 1;
  sync_running.store(0);
  test_case2();
}

// The file's content is made when the case runs: every case's process
// registers all the cases, and the large contents would be made in each.
using Content = std::function<std::string()>;

Content text(std::string content) {
  return [content] { return content; };
}

struct CountersCase {
  const char* name;
  Content content;
  bool loaded;  // the first field is a count; otherwise the file is damaged
  uint64_t total;
  uint64_t failures;
};
SYNC_CASE_PRINTS_NAME(CountersCase)

class GarbageCounters : public SyncTest, public ::testing::WithParamInterface<CountersCase> {};

TEST_P(GarbageCounters, LoadsACountOrCountsTheDamage) {
  const CountersCase& c = GetParam();
  const std::string content = c.content();
  write_file(kFlagFile, "1");
  write_file(kCountersFile, content);
  sync_res[0].store(4);
  sync_res[1].store(2);
  start_without_rounds();
  if (c.loaded) {
    EXPECT_EQ(sync_res[0].load(), c.total);
    EXPECT_EQ(sync_res[1].load(), c.failures);
    EXPECT_EQ(count_sync("######## Read last test res: toal=" + std::to_string(c.total) +
                         ", fail=" + std::to_string(c.failures) + " \n"),
              1u);
    EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR"), 0u);
  } else {
    EXPECT_EQ(sync_res[0].load(), 4u) << "the counters keep their values";
    EXPECT_EQ(sync_res[1].load(), 3u) << "and the damage is one failure";
    EXPECT_EQ(count_sync_prefix("######## Read last test res:"), 0u);
    EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: state file " + kCountersFile + " damaged. INFO:"),
              1u);
  }
  EXPECT_EQ(read_file(kCountersFile), content) << "reading changes nothing";
}

std::vector<CountersCase> counters_cases() {
  return {
      {"Empty", text(""), false, 0, 0},
      {"OnlyBlanksAndLineEnds", text(" \n\t \n"), false, 0, 0},
      {"Plain", text("5,1"), true, 5, 1},
      {"NoComma", text("7"), true, 7, 0},
      {"BlankInsteadOfComma", text("7 8"), true, 7, 0},
      {"LineEndAfter", text("5,1\n"), true, 5, 1},
      {"LineEndBefore", text("\n5,1"), true, 5, 1},
      {"LineEndInside", text("5\n,1"), true, 5, 0},
      {"TrailingText", text("12,3 and more"), true, 12, 3},
      // A first field that is no count is damage, not a count of 0.
      {"CommaFirst", text(",5"), false, 0, 0},
      {"Letters", text("abc"), false, 0, 0},
      {"BinaryBytes", text(std::string("\xff\x01\x00\x7f", 4)), false, 0, 0},
      {"NulBeforeNumbers", text(std::string("\0" "5,1", 4)), false, 0, 0},
      {"LoneMinus", text("-"), false, 0, 0},
      // A sign or a count beyond 64 bits is damage: no wrapped or saturated count.
      {"Negative", text("-3,1"), false, 0, 0},
      {"NegativeFailures", text("5,-2"), false, 0, 0},
      {"Largest", text("18446744073709551615,18446744073709551615"), true, kMax, kMax},
      {"TooLarge", text("99999999999999999999999,7"), false, 0, 0},
      {"TenMegabytesOfDigits", [] { return std::string(kTenMegabytes, '9'); }, false, 0, 0},
      // Only the first bytes are read: a count behind them is not reached.
      {"TenMegabytesOfBlanksThenNumbers", [] { return std::string(kTenMegabytes, ' ') + "3,4"; },
       false, 0, 0},
      {"NumbersThenTenMegabytes", [] { return "1,2" + bytes_from(7, kTenMegabytes); }, true, 1, 2},
      {"TenMegabytesOfBinary", [] { return "\x01" + bytes_from(11, kTenMegabytes); }, false, 0, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, GarbageCounters, ::testing::ValuesIn(counters_cases()), CaseName());

// A negative total would wrap to a count beyond any round limit and end the
// series at once without a failure: it is damage, counted, and no round runs.
TEST_F(SyncTest, NegativeTotalIsCountedDamage) {
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "-1,0");
  test_threads = 1;
  test_times = 3;
  test_case2();
  EXPECT_EQ(sync_res[0].load(), 0u);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: state file " + kCountersFile +
                       " damaged. INFO:a signed or too large count \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: cur_times:"), 0u);
}

struct FlagCase {
  const char* name;
  Content content;
  char start_letter;
  int32_t last_type;
  const std::string* worker_folder;
  bool damaged;  // a first byte other than "0" or "1"
};
SYNC_CASE_PRINTS_NAME(FlagCase)

class GarbageFlag : public SyncTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(GarbageFlag, OnlyTheFirstByteCounts) {
  const FlagCase& c = GetParam();
  write_file(kFlagFile, c.content());
  write_file(kCountersFile, "0,0");
  start_without_rounds();
  EXPECT_EQ(sync_res[1].load(), c.damaged ? 1u : 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: state file " + kFlagFile + " damaged. INFO:"),
            c.damaged ? 1u : 0u);
  EXPECT_EQ(count_sync_prefix(std::string("[syncTest]: ###################################### INFO: "
                                          "Start sync_reboot Test, thread:[1], Last Type:") +
                              c.start_letter + ", "),
            1u);
  EXPECT_EQ(flag_last_type(read_flag_byte()), c.last_type);

  // A worker reads the flag before anything else; with the run flag clear it
  // goes straight to its once-step, which rewrites the flag, so it comes last.
  ThreadSlot slot{};
  slot.index = 0;
  do_test_fun2(&slot);
  EXPECT_EQ(count_sync("[syncTest]: INFO -- create Dir:" + *c.worker_folder + "\n"), 1u);
}

std::vector<FlagCase> flag_cases() {
  return {
      {"Empty", text(""), 'B', 2, &kDirA, true},
      {"Zero", text("0"), 'A', 0, &kDirA, false},
      {"One", text("1"), 'B', 1, &kDirB, false},
      {"OneAndLineEnd", text("1\n"), 'B', 1, &kDirB, false},
      {"ZeroAndMore", text("01"), 'A', 0, &kDirA, false},
      {"OneAndMore", text("10"), 'B', 1, &kDirB, false},
      {"Two", text("2"), 'B', 2, &kDirA, true},
      {"LineEndFirst", text("\n1"), 'B', 2, &kDirA, true},
      {"NulByte", text(std::string("\0", 1)), 'B', 2, &kDirA, true},
      {"HighByte", text("\xff"), 'B', 2, &kDirA, true},
      {"TenMegabytesOfOnes", [] { return std::string(kTenMegabytes, '1'); }, 'B', 1, &kDirB, false},
      {"TenMegabytesOfBinary", [] { return "\x02" + bytes_from(3, kTenMegabytes); }, 'B', 2, &kDirA,
       true},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, GarbageFlag, ::testing::ValuesIn(flag_cases()), CaseName());

}  // namespace

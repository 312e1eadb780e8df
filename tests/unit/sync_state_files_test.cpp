// The flag file and the counters file: their exact bytes and how every
// reader takes what it finds.
#include "sync_test/state_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/unit/sync_test_support.h"

namespace {

class SyncStateFiles : public SyncTest {};

// What the flag file holds and what each reader makes of it.
struct FlagCase {
  const char* name;
  bool present;
  const char* content;
  bool unreadable;
  char start_letter;
  int32_t last_type;
  int32_t worker_folder;
};
SYNC_CASE_PRINTS_NAME(FlagCase)

class SyncFlagReaders : public SyncStateFiles, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SyncFlagReaders, ReadOnlyTheFirstByte) {
  const FlagCase& c = GetParam();
  if (c.present) write_file(kFlagFile, c.content);
  if (c.unreadable) {
    set_fault_hook([](const char* call, const char* path) {
      return std::string(call) == "fopen" && kFlagFile == path ? EACCES : 0;
    });
  }
  int byte = read_flag_byte();
  EXPECT_EQ(flag_start_letter(byte), c.start_letter);
  EXPECT_EQ(flag_last_type(byte), c.last_type);
  EXPECT_EQ(flag_worker_folder(byte), c.worker_folder);
}

const FlagCase kFlagCases[] = {
    {"Zero", true, "0", false, 'A', 0, 0},
    {"One", true, "1", false, 'B', 1, 1},
    {"OneAndLineFeed", true, "1\n", false, 'B', 1, 1},
    {"ZeroThenOne", true, "01", false, 'A', 0, 0},
    {"Two", true, "2", false, 'B', 2, 0},
    {"Letter", true, "A", false, 'B', 2, 0},
    {"Empty", true, "", false, 'B', 2, 0},
    {"Missing", false, "", false, 'B', 2, 0},
    {"Unreadable", true, "0", true, 'B', 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncFlagReaders, ::testing::ValuesIn(kFlagCases), CaseName());

TEST_F(SyncStateFiles, FlagFileHoldsOneCharacter) {
  EXPECT_TRUE(write_flag_file(0));
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_TRUE(write_flag_file(1));
  EXPECT_EQ(read_file(kFlagFile), "0");
  EXPECT_TRUE(write_flag_file(2));
  EXPECT_EQ(read_file(kFlagFile), "0");
}

TEST_F(SyncStateFiles, CountersFileHoldsTotalCommaFailures) {
  write_file(kCountersFile, "123456789,987654321 and more");
  EXPECT_TRUE(write_counters_file(7, 2));
  EXPECT_EQ(read_file(kCountersFile), "7,2");
  EXPECT_TRUE(write_counters_file(12, 3));
  EXPECT_EQ(read_file(kCountersFile), "12,3");
  EXPECT_TRUE(write_counters_file(0, 0));
  EXPECT_EQ(read_file(kCountersFile), "0,0");
}

TEST_F(SyncStateFiles, UnopenableStateFilesKeepTheirContent) {
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "3,0");
  set_fault_hook([](const char* call, const char*) {
    return std::string(call) == "fopen" ? EROFS : 0;
  });
  EXPECT_FALSE(write_flag_file(1));
  EXPECT_FALSE(write_counters_file(4, 0));
  clear_fault_hook();
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "3,0");
}

// What the counters file holds and what the reader loads.
struct CountersCase {
  const char* name;
  bool present;
  const char* content;
  bool loaded;
  uint64_t total;
  uint64_t failures;
};
SYNC_CASE_PRINTS_NAME(CountersCase)

class SyncCountersReader : public SyncStateFiles,
                           public ::testing::WithParamInterface<CountersCase> {};

TEST_P(SyncCountersReader, LoadsWhatTheScanFinds) {
  const CountersCase& c = GetParam();
  if (c.present) write_file(kCountersFile, c.content);
  uint64_t total = 41;
  uint64_t failures = 42;
  EXPECT_EQ(read_counters_file(&total, &failures), c.loaded);
  EXPECT_EQ(total, c.loaded ? c.total : 41u);
  EXPECT_EQ(failures, c.loaded ? c.failures : 42u);
}

const CountersCase kCountersCases[] = {
    {"Both", true, "5,1", true, 5, 1},
    {"TotalOnly", true, "7", true, 7, 0},
    {"TrailingLineFeed", true, "12,3\n", true, 12, 3},
    {"NoNumber", true, "x,1", true, 0, 0},
    {"BadSecond", true, "5,x", true, 5, 0},
    {"Empty", true, "", false, 0, 0},
    {"Missing", false, "", false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncCountersReader, ::testing::ValuesIn(kCountersCases), CaseName());

}  // namespace

// The flag file and the counters file: their exact bytes and how every
// reader takes what it finds.
#include "sync_test/state_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
      return std::string(call) == "open" && kFlagFile == path ? EACCES : 0;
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
  EXPECT_EQ(write_flag_file(0), nullptr);
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(write_flag_file(1), nullptr);
  EXPECT_EQ(read_file(kFlagFile), "0");
  EXPECT_EQ(write_flag_file(2), nullptr);
  EXPECT_EQ(read_file(kFlagFile), "0");
  EXPECT_EQ(list_dir(kSyncDir), (std::vector<std::string>{"sync_files", "sync_last_flag.txt",
                                                          "sync_log"}))
      << "no temporary file left";
}

TEST_F(SyncStateFiles, CountersFileHoldsTotalCommaFailures) {
  write_file(kCountersFile, "123456789,987654321 and more");
  EXPECT_EQ(write_counters_file(7, 2), nullptr);
  EXPECT_EQ(read_file(kCountersFile), "7,2");
  EXPECT_EQ(write_counters_file(12, 3), nullptr);
  EXPECT_EQ(read_file(kCountersFile), "12,3");
  EXPECT_EQ(write_counters_file(0, 0), nullptr);
  EXPECT_EQ(read_file(kCountersFile), "0,0");
}

// The writers' calls on storage, in order, for the counters file: all in
// the sync folder, opened first. Whatever has the temporary name goes first,
// the temporary file is created anew, flushed, synced and closed before it
// replaces the file, and the folder is synced after.
TEST_F(SyncStateFiles, CountersFileIsReplacedOnlyWhenOnStorage) {
  write_file(kCountersFile, "3,0");
  const std::string temp = kCountersFile + ".tmp";
  auto calls = std::make_shared<std::vector<std::string>>();
  set_fault_hook([calls](const char* call, const char* path) {
    // The calls on /sdcard itself open and close the storage's descriptor.
    std::string where = path;
    // Where the kernel lacks openat2 (a user-mode emulator), the sync folder
    // is reached one component at a time: the walk's way through the folder
    // above is left out, and its open of the folder is the one open of it
    // (after the first call's attempt with openat2, if there was one).
    std::string kind = call;
    if ((kind == "open" || kind == "close") && where == "/sdcard/Kalvoro") return 0;
    if (kind == "open" && where == kSyncDir) where = kSyncDir + "/";
    std::string entry = kind + " " + where;
    if (!calls->empty() && calls->back() == entry && entry == "open " + kSyncDir + "/") return 0;
    if (where.compare(0, 8, "/sdcard/") == 0) calls->push_back(entry);
    return 0;
  });
  EXPECT_EQ(write_counters_file(4, 1), nullptr);
  clear_fault_hook();
  EXPECT_EQ(*calls, (std::vector<std::string>{"open " + kSyncDir + "/", "unlink " + temp,
                                              "open " + temp, "fwrite " + temp, "fflush " + temp,
                                              "fsync " + temp, "fclose " + temp, "rename " + temp,
                                              "fsync " + kSyncDir, "close " + kSyncDir}));
  EXPECT_EQ(read_file(kCountersFile), "4,1");
}

// A step of the replacement that fails: the old file keeps its content, the
// temporary file is gone, and the error is the one of the failed call.
struct ReplaceFault {
  const char* name;
  const char* call;
  bool on_temp;    // the call on the temporary file, or on the folder
  bool replaced;   // the failure comes after the rename
};
SYNC_CASE_PRINTS_NAME(ReplaceFault)

class SyncStateFileReplaceFault : public SyncStateFiles,
                                  public ::testing::WithParamInterface<ReplaceFault> {};

TEST_P(SyncStateFileReplaceFault, KeepsTheOldFileAndTellsWhy) {
  const ReplaceFault& c = GetParam();
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "3,0");
  std::string call = c.call;
  bool on_temp = c.on_temp;
  set_fault_hook([call, on_temp](const char* seen, const char* path) {
    std::string where = path;
    bool temp = where.size() > 4 && where.compare(where.size() - 4, 4, ".tmp") == 0;
    bool folder = where.compare(0, kSyncDir.size(), kSyncDir) == 0 &&
                  (where.size() == kSyncDir.size() || where == kSyncDir + "/");
    return call == seen && (on_temp ? temp : folder) ? EIO : 0;
  });
  const char* flag_why = write_flag_file(1);
  const char* counters_why = write_counters_file(4, 0);
  clear_fault_hook();
  ASSERT_NE(flag_why, nullptr);
  ASSERT_NE(counters_why, nullptr);
  EXPECT_STREQ(flag_why, "Input/output error");
  EXPECT_STREQ(counters_why, "Input/output error");
  EXPECT_EQ(read_file(kFlagFile), c.replaced ? "0" : "1");
  EXPECT_EQ(read_file(kCountersFile), c.replaced ? "4,0" : "3,0");
  EXPECT_FALSE(path_exists(kFlagFile + ".tmp"));
  EXPECT_FALSE(path_exists(kCountersFile + ".tmp"));
}

const ReplaceFault kReplaceFaults[] = {
    {"OpenTemporary", "open", true, false},     {"Write", "fwrite", true, false},
    {"Flush", "fflush", true, false},           {"Sync", "fsync", true, false},
    {"Close", "fclose", true, false},           {"Rename", "rename", true, false},
    {"OpenFolder", "open", false, false},       {"SyncFolder", "fsync", false, true},
    {"CloseFolder", "close", false, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, SyncStateFileReplaceFault, ::testing::ValuesIn(kReplaceFaults),
                         CaseName());

// Whatever stands at the temporary name goes by its name and is never
// opened: a link (what it points to stays), a FIFO (not waited on), a second
// name of a file elsewhere (that file keeps its bytes and its one name). A
// folder there stays, and the state file keeps its content.
struct TemporaryNameCase {
  const char* name;
  std::function<void(const std::string& temp)> plant;
  const char* why;  // null: the state file is replaced
};
SYNC_CASE_PRINTS_NAME(TemporaryNameCase)

const std::string kElsewhere = "/sdcard/elsewhere";

const TemporaryNameCase kTemporaryNameCases[] = {
    {"Link", [](const std::string& temp) { symlink(kElsewhere.c_str(), temp.c_str()); }, nullptr},
    {"Fifo", [](const std::string& temp) { mkfifo(temp.c_str(), 0666); }, nullptr},
    {"SecondName", [](const std::string& temp) { link(kElsewhere.c_str(), temp.c_str()); }, nullptr},
    {"Folder", [](const std::string& temp) { mkdir(temp.c_str(), 0777); }, "Is a directory"},
};

class SyncStateFileTemporaryName : public SyncStateFiles,
                                   public ::testing::WithParamInterface<TemporaryNameCase> {};

TEST_P(SyncStateFileTemporaryName, IsRemovedAndCreatedAnew) {
  const TemporaryNameCase& c = GetParam();
  write_file(kElsewhere, "precious-data");
  chmod(kElsewhere.c_str(), 0600);
  write_file(kFlagFile, "1");
  write_file(kCountersFile, "3,0");
  c.plant(kFlagFile + ".tmp");
  c.plant(kCountersFile + ".tmp");
  const char* flag_why = write_flag_file(1);
  const char* counters_why = write_counters_file(4, 0);
  EXPECT_STREQ(flag_why, c.why);
  EXPECT_STREQ(counters_why, c.why);
  EXPECT_EQ(read_file(kFlagFile), c.why == nullptr ? "0" : "1");
  EXPECT_EQ(read_file(kCountersFile), c.why == nullptr ? "4,0" : "3,0");
  struct stat status;
  ASSERT_EQ(lstat(kElsewhere.c_str(), &status), 0);
  EXPECT_EQ(read_file(kElsewhere), "precious-data");
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u) << "the other file has its one name again";
  ASSERT_EQ(lstat(kCountersFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncStateFileTemporaryName, ::testing::ValuesIn(kTemporaryNameCases),
                         CaseName());

// What the counters file holds and what the reader loads.
struct CountersCase {
  const char* name;
  bool present;
  const char* content;
  StateFileRead found;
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
  const char* why = nullptr;
  EXPECT_EQ(read_counters_file(&total, &failures, &why), c.found);
  bool loaded = c.found == StateFileRead::kRead;
  EXPECT_EQ(total, loaded ? c.total : 41u);
  EXPECT_EQ(failures, loaded ? c.failures : 42u);
  EXPECT_EQ(why != nullptr, c.found == StateFileRead::kDamaged);
}

const CountersCase kCountersCases[] = {
    {"Both", true, "5,1", StateFileRead::kRead, 5, 1},
    {"TotalOnly", true, "7", StateFileRead::kRead, 7, 0},
    {"TrailingLineFeed", true, "12,3\n", StateFileRead::kRead, 12, 3},
    {"BlanksFirst", true, " \n5, 1", StateFileRead::kRead, 5, 1},
    {"BadSecond", true, "5,x", StateFileRead::kRead, 5, 0},
    {"Largest", true, "18446744073709551615,18446744073709551615", StateFileRead::kRead,
     18446744073709551615ull, 18446744073709551615ull},
    {"NoNumber", true, "x,1", StateFileRead::kDamaged, 0, 0},
    {"NegativeTotal", true, "-1,0", StateFileRead::kDamaged, 0, 0},
    {"PlusSign", true, "+1,0", StateFileRead::kDamaged, 0, 0},
    {"NegativeFailures", true, "5,-2", StateFileRead::kDamaged, 0, 0},
    {"TooLarge", true, "18446744073709551616,0", StateFileRead::kDamaged, 0, 0},
    {"DigitsBeyondTheBound", true, "1111111111111111111111111111111111111111111111111111111111111111",
     StateFileRead::kDamaged, 0, 0},
    {"Empty", true, "", StateFileRead::kDamaged, 0, 0},
    {"Missing", false, "", StateFileRead::kAbsent, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncCountersReader, ::testing::ValuesIn(kCountersCases), CaseName());

// Both state files together: only both absent is a first run; one without
// the other, or either damaged, is damage, told in one line.
struct SeriesCase {
  const char* name;
  std::function<void()> arrange;
  StateFileRead status;
  int32_t last_type;
  uint64_t total;
  uint64_t failures;
  std::string line;  // the damage line, or empty
};
SYNC_CASE_PRINTS_NAME(SeriesCase)

class SyncSeriesState : public SyncStateFiles, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SyncSeriesState, OnlyBothAbsentIsAFirstRun) {
  const SeriesCase& c = GetParam();
  c.arrange();
  SeriesState state = read_series_state();
  clear_fault_hook();
  EXPECT_EQ(state.status, c.status);
  EXPECT_EQ(state.last_type, c.last_type);
  if (c.status == StateFileRead::kRead) {
    EXPECT_EQ(state.total, c.total);
    EXPECT_EQ(state.failures, c.failures);
  }
  std::vector<std::string> expected;
  if (!c.line.empty()) expected.push_back(c.line);
  EXPECT_EQ(sync_lines(), expected);
}

std::string damage(const std::string& path, const std::string& why) {
  return "[syncTest]: ERROR: state file " + path + " damaged. INFO:" + why + " \n";
}

void state(const char* flag, const char* counters) {
  if (flag != nullptr) write_file(kFlagFile, flag);
  if (counters != nullptr) write_file(kCountersFile, counters);
}

void fail_call_on(const char* call, const std::string& path, int error) {
  std::string name = call;
  set_fault_hook([name, path, error](const char* seen, const char* seen_path) {
    return name == seen && path == seen_path ? error : 0;
  });
}

std::vector<SeriesCase> series_cases() {
  const std::string no_file = "No such file or directory";
  return {
      {"NeitherFile", [] {}, StateFileRead::kAbsent, kFirstRun, 0, 0, ""},
      {"Both", [] { state("1", "5,1"); }, StateFileRead::kRead, kLastWroteA, 5, 1, ""},
      {"FlagLineFeedTotalOnly", [] { state("0\n", "7"); }, StateFileRead::kRead, kLastWroteB, 7,
       0, ""},
      {"FlagWithoutCounters", [] { state("1", nullptr); }, StateFileRead::kDamaged, kFirstRun, 0,
       0, damage(kCountersFile, no_file)},
      {"CountersWithoutFlag", [] { state(nullptr, "3,0"); }, StateFileRead::kDamaged, kFirstRun,
       0, 0, damage(kFlagFile, no_file)},
      {"FlagTwo", [] { state("2", "1,0"); }, StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kFlagFile, "neither 0 nor 1")},
      {"FlagEmpty", [] { state("", "1,0"); }, StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kFlagFile, "empty")},
      {"CountersEmpty", [] { state("1", ""); }, StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kCountersFile, "empty")},
      {"CountersNegative", [] { state("1", "-1,0"); }, StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kCountersFile, "a signed or too large count")},
      {"CountersNoNumber", [] { state("0", "x"); }, StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kCountersFile, "no count in it")},
      {"CountersFolder", [] { state("1", nullptr); make_dirs(kCountersFile); },
       StateFileRead::kDamaged, kFirstRun, 0, 0, damage(kCountersFile, "not a regular file")},
      {"FlagLinkIsNotFollowed",
       [] {
         state(nullptr, "1,0");
         write_file(kSyncDir + "/elsewhere", "1");
         symlink((kSyncDir + "/elsewhere").c_str(), kFlagFile.c_str());
       },
       StateFileRead::kDamaged, kFirstRun, 0, 0,
       damage(kFlagFile, "Too many levels of symbolic links")},
      {"FlagFifoIsNotWaitedOn", [] { state(nullptr, "1,0"); mkfifo(kFlagFile.c_str(), 0666); },
       StateFileRead::kDamaged, kFirstRun, 0, 0, damage(kFlagFile, "not a regular file")},
      {"CountersUnreadable", [] { state("1", "1,0"); fail_call_on("read", kCountersFile, EIO); },
       StateFileRead::kDamaged, kFirstRun, 0, 0, damage(kCountersFile, "Input/output error")},
      {"FlagUnopenable", [] { state("1", "1,0"); fail_call_on("open", kFlagFile, EACCES); },
       StateFileRead::kDamaged, kFirstRun, 0, 0, damage(kFlagFile, "Permission denied")},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncSeriesState, ::testing::ValuesIn(series_cases()), CaseName());

}  // namespace

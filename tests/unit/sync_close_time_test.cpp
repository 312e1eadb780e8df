// The close-time test: its averages and result block, the fallback file, and
// whole runs of test_case1 with its stops and failures.
#include "sync_test/close_time.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/run_state.h"
#include "sync_test/sync_driver.h"
#include "tests/unit/sync_test_support.h"

namespace {

const std::string kFallbackFile = "/sdcard/filesys_debug.log";
// The trailing space is part of the time text. With the one that the header adds, the expected
// block shows two spaces before the closing row of signs.
const char* const kTime = "Mon Feb  5 01:05:09 2024 ";

// Slots with the given close and writing times.
std::unique_ptr<ThreadSlot[]> make_slots(const std::vector<uint64_t>& close_us,
                                         const std::vector<uint64_t>& sync_ms) {
  // Both vectors need the same length, since sync_ms is read at each index of close_us.
  std::unique_ptr<ThreadSlot[]> slots(new ThreadSlot[close_us.size()]());
  for (size_t i = 0; i < close_us.size(); i++) {
    slots[i].index = static_cast<int32_t>(i);
    slots[i].close_time_us.store(close_us[i]);
    slots[i].sync_time_ms.store(sync_ms[i]);
  }
  return slots;
}

// Makes slots, averages and the composed block in turn. The string is built from text and length,
// so a stray zero byte would show in a comparison instead of ending the text early.
std::string block_text(const std::vector<uint64_t>& close_us, const std::vector<uint64_t>& sync_ms,
                       uint32_t round) {
  std::unique_ptr<ThreadSlot[]> slots = make_slots(close_us, sync_ms);
  uint32_t count = static_cast<uint32_t>(close_us.size());
  CloseAverages averages = close_time_averages(slots.get(), count);
  ResultBlock block;
  EXPECT_TRUE(compose_result_block(slots.get(), count, averages, round, kTime, &block));
  return std::string(block.text, block.length);
}

std::string printed(float value) {
  char text[64];
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return text;
}

struct AverageCase {
  const char* name;
  std::vector<uint64_t> close_us;
  std::vector<uint64_t> sync_ms;
  // Counts the slots with a close time other than 0, and divides both sums: {100, 300, 0} gives 2
  // and 400 / 2 = 200.
  uint32_t closed;
  const char* close_printed;  // "nan" or "inf" for the values of a division by 0
  const char* sync_printed;
};
SYNC_CASE_PRINTS_NAME(AverageCase)

class SyncCloseAverages : public ::testing::TestWithParam<AverageCase> {};

// With no slot closed, the floating-point division by 0 is carried out and its result kept: 0 / 0
// gives nan and 5 / 0 gives inf.
TEST_P(SyncCloseAverages, DividesBothSumsByTheClosedCount) {
  const AverageCase& c = GetParam();
  std::unique_ptr<ThreadSlot[]> slots = make_slots(c.close_us, c.sync_ms);
  CloseAverages averages =
      close_time_averages(slots.get(), static_cast<uint32_t>(c.close_us.size()));
  EXPECT_EQ(averages.closed, c.closed);
  auto matches = [](float value, const std::string& expected) {
    // The sign of a nan is not fixed and some C libraries print -nan, so this one is tested by
    // value rather than by text.
    if (expected == "nan") return std::isnan(value);
    return printed(value) == expected;
  };
  EXPECT_TRUE(matches(averages.close_us, c.close_printed)) << printed(averages.close_us);
  EXPECT_TRUE(matches(averages.sync_ms, c.sync_printed)) << printed(averages.sync_ms);
}

const AverageCase kAverageCases[] = {
    // The third thread could not open its file: it has no close time but its
    // writing time (0) still enters the sum divided by 2.
    {"ThirdThreadFailed", {100, 300, 0}, {10, 21, 0}, 2, "200.000000", "15.500000"},
    {"NoThreadClosed", {0, 0}, {0, 0}, 0, "nan", "nan"},
    {"NoCloseButWritingTime", {0, 0}, {5, 0}, 0, "nan", "inf"},
    {"HalvesAreKept", {1, 2}, {0, 0}, 2, "1.500000", "0.000000"},
    // Single precision: 2^24 + 1 is not representable and prints rounded.
    {"SinglePrecisionRounding", {16777217}, {3}, 1, "16777216.000000", "3.000000"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncCloseAverages, ::testing::ValuesIn(kAverageCases), CaseName());

// The sums are 400 and 61, both divided by the 2 closed threads: 200 and 30.5. The third thread
// still has its column in all three rows, with 0 as its close time, and each column is 8
// characters wide.
TEST(SyncCloseBlock, HasExactBytes) {
  EXPECT_EQ(block_text({100, 300, 0}, {10, 20, 31}, 4),
            ":###################################### INFO: Do close function  [avg time(us)] : "
            "[200.000000]. [sync agv time(ms)] : [30.500000], Loop:4. Test Thread:[2/3], "
            "Time:Mon Feb  5 01:05:09 2024  #############################################\n"
            "0       1       2       \n"
            "100     300     0       \n"
            "10      20      31      \n"
            "\n\n");
}

// Each search starts at nan itself, so a minus sign printed before it does not matter.
TEST(SyncCloseBlock, NoCloseShowsNanAndZeroClosed) {
  std::string block = block_text({0, 0}, {0, 0}, 0);
  EXPECT_NE(block.find("nan]. [sync agv time(ms)] : ["), std::string::npos) << block;
  EXPECT_NE(block.find("nan], Loop:0. Test Thread:[0/2], "), std::string::npos) << block;
}

// A column is at least 8 characters wide but is not cut: nine digits run straight into the next
// value, 123456789 and 5 giving 1234567895.
TEST(SyncCloseBlock, NineDigitsWidenTheColumn) {
  std::string block = block_text({123456789, 5}, {1, 2}, 0);
  EXPECT_NE(block.find("\n0       1       \n1234567895       \n1       2       \n\n\n"),
            std::string::npos)
      << block;
}

// Each row takes 1000 columns of 8 characters, so the rows alone come to 24005 bytes with their
// newlines. The block's storage therefore has to be large enough for the thread count.
TEST(SyncCloseBlock, HoldsAnyThreadCount) {
  constexpr uint32_t kThreads = 1000;
  std::vector<uint64_t> close_us(kThreads, 12345678);
  std::vector<uint64_t> sync_ms(kThreads, 87654321);
  close_us[kThreads - 1] = 18446744073709551615u;  // the widest field: -1 as signed
  std::string block = block_text(close_us, sync_ms, 0);
  std::string index_row;
  std::string close_row;
  std::string sync_row;
  for (uint32_t i = 0; i < kThreads; i++) {
    char field[32];
    snprintf(field, sizeof(field), "%-8u", i);
    index_row += field;
    close_row += i + 1 < kThreads ? "12345678" : "-1      ";
    sync_row += "87654321";
  }
  std::string rows = index_row + "\n" + close_row + "\n" + sync_row + "\n\n\n";
  ASSERT_GT(block.size(), rows.size());
  EXPECT_EQ(block.substr(block.size() - rows.size()), rows);
  EXPECT_EQ(block.find('\n'), block.size() - rows.size() - 1) << "one header line before the rows";
}

class SyncCloseFiles : public SyncTest {};

TEST_F(SyncCloseFiles, BlocksAreAppendedToTheResultFile) {
  append_result_block("first\n", 6);
  append_result_block("second\n", 7);
  EXPECT_EQ(read_file(kResultFile), "first\nsecond\n");
  EXPECT_TRUE(sync_lines().empty());
  EXPECT_FALSE(path_exists(kFallbackFile));
}

// A hook result other than 0 makes the named call fail with that errno; 0 lets it go on. Here only
// the open of the result file fails, so the block is logged, then appended to the fallback file
// behind its old content.
TEST_F(SyncCloseFiles, UnopenableResultFileFallsBackToTheDebugLog) {
  write_file(kFallbackFile, "old\n");
  set_fault_hook([](const char* call, const char* path) {
    return std::string(call) == "open" && kResultFile == path ? EACCES : 0;
  });
  append_result_block("block\n", 6);
  EXPECT_EQ(sync_lines(),
            (std::vector<std::string>{
                "--------------------------------filename " + kResultFile +
                    " open fail Permission denied--------------------------------\n",
                "block\n\n",
                "--------------------------------len:6--------------------------------\n",
                "--------------------------------again!!! open success"
                "--------------------------------\n"}));
  EXPECT_EQ(read_file(kFallbackFile), "old\nblock\n");
  EXPECT_FALSE(path_exists(kResultFile));
}

// Two different errors show that the last log line reports the second open, not the first. The
// block is already in the log by then.
TEST_F(SyncCloseFiles, BothFilesUnopenableKeepTheBlockInTheLogOnly) {
  set_fault_hook([](const char* call, const char* path) {
    if (std::string(call) != "open") return 0;
    if (kResultFile == path) return EACCES;
    return kFallbackFile == path ? EROFS : 0;
  });
  append_result_block("block\n", 6);
  std::vector<std::string> lines = sync_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "block\n\n");
  EXPECT_EQ(lines[3],
            "--------------------------------again!!! open fail Read-only file system"
            "--------------------------------\n");
  EXPECT_FALSE(path_exists(kFallbackFile));
  EXPECT_FALSE(path_exists(kResultFile));
}

// Whole runs of test_case1, with fast workers (one chunk per cycle).
class SyncCloseTime : public SyncTest {
 protected:
  // Sets the two globals that test_case1 works from, then runs it on the calling thread, so the
  // checks after it see a finished run.
  void run(uint32_t threads, int32_t times) {
    test_threads = threads;
    test_times = times;
    test_case1();
  }
  // The messages that begin with one of `prefixes`, in the order logged.
  std::vector<std::string> lines_among(const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& line : sync_lines()) {
      for (const std::string& prefix : prefixes) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
          // Keeps the prefix instead of the line, because the lines go on with times and other
          // values that differ from run to run. The result then compares with a fixed list, order
          // included.
          kept.push_back(prefix);
          break;
        }
      }
    }
    return kept;
  }
  // Gives one header per block. The marker needs a colon right before the signs, so the closing
  // row of signs on the same line does not match: a space stands before it. Cutting at the newline
  // leaves the rows out.
  std::vector<std::string> block_headers() {
    std::vector<std::string> headers;
    std::string content = read_file(kResultFile);
    for (size_t at = content.find(":####"); at != std::string::npos;
         at = content.find(":####", at + 1)) {
      headers.push_back(content.substr(at, content.find('\n', at) - at));
    }
    return headers;
  }
};

// These texts stop just before a part that varies, such as a time or an average, and are therefore
// matched as prefixes.
const std::string kStartLine =
    "[syncTest]: ###################################### INFO: Start close time Test, thread:[2], "
    "Current Time:";
const std::string kCreate0 = "[syncTest]: INFO -- Main create thread :0. Time:";
const std::string kCreate1 = "[syncTest]: INFO -- Main create thread :1. Time:";
const std::string kJoin0 = "[syncTest]: thread join id:0, Time :";
const std::string kJoin1 = "[syncTest]: thread join id:1, Time :";
const std::string kAllExit = "[syncTest]: INFO -- all threads exit. Time:";
const std::string kAverageLine =
    "[syncTest]: ###################################### INFO: Do close function [avg time] : [";
const std::string kExit0 = "[syncTest]: INFO -- pthread_exit... index:0. Time:";
const std::string kExit1 = "[syncTest]: INFO -- pthread_exit... index:1. Time:";

TEST_F(SyncCloseTime, TwoThreadsOneRound) {
  // A start value other than 0 shows that a finished round adds 1 to the counter instead of
  // setting it: 5 becomes 6.
  sync_res[0].store(5);
  run(2, 1);

  EXPECT_EQ(lines_among({kStartLine, "[syncTest]: ####################: Loop: ", kCreate0, kCreate1,
                         kJoin0, kJoin1, kAllExit, kAverageLine}),
            (std::vector<std::string>{kStartLine, "[syncTest]: ####################: Loop: ",
                                      kCreate0, kCreate1, kJoin0, kJoin1, kAllExit,
                                      kAverageLine}));
  EXPECT_EQ(count_sync("[syncTest]: ####################: Loop: 0\n"), 1u);
  EXPECT_EQ(sync_res[0].load(), 6u);
  EXPECT_EQ(sync_res[1].load(), 0u);
  // Each worker wrote its 100 cycles in the sync files folder itself.
  EXPECT_EQ(list_dir(kSyncFilesDir),
            (std::vector<std::string>{"sync_TestFile_0.txt", "sync_TestFile_1.txt"}));
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:0,"), 100u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:1,"), 100u);
  EXPECT_FALSE(path_exists(kFlagFile)) << "test case 1 never writes the state files";

  // The block: header with loop 0 and 2 of 2 threads closed, and the average
  // of the close times that the workers logged.
  uint64_t close_sum = 0;
  // Adds up what the workers logged. stoull stops at the first character after the digits, so what
  // follows the number on the line does not matter.
  for (int index = 0; index < 2; index++) {
    std::string prefix = "[syncTest]: INFO -- file " + sync_file(kSyncFilesDir, index) +
                         " close time:";
    for (const std::string& line : sync_lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        close_sum += std::stoull(line.substr(prefix.size()));
      }
    }
  }
  // Divided in single precision like the averages under test; a double could round differently and
  // change the printed digits.
  std::string average = printed(static_cast<float>(close_sum) / 2.0f);
  std::vector<std::string> headers = block_headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].rfind(":###################################### INFO: Do close function  "
                             "[avg time(us)] : [" + average + "]. [sync agv time(ms)] : [",
                             0),
            0u)
      << headers[0];
  EXPECT_NE(headers[0].find("], Loop:0. Test Thread:[2/2], Time:"), std::string::npos);
  EXPECT_EQ(count_sync_prefix(kAverageLine + average + "], Test threads:[2/2] ####"), 1u);
}

TEST_F(SyncCloseTime, RoundsWithoutClosedFilesReportNan) {
  // Without the sync files folder no worker can open its file.
  ASSERT_EQ(system(("rm -rf " + kSyncFilesDir).c_str()), 0);
  // Three rounds with two workers failing in each give 2 x 3 = 6 failures, yet the rounds
  // themselves still count as 3 and each writes its block.
  run(2, 3);
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(count_sync("[syncTest]: ####################: Loop: " + std::to_string(round) + "\n"),
              1u);
  }
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: Loop: "), 3u);
  EXPECT_EQ(sync_res[0].load(), 3u);
  EXPECT_EQ(sync_res[1].load(), 6u) << "one failure per worker and round";
  std::vector<std::string> headers = block_headers();
  ASSERT_EQ(headers.size(), 3u);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(headers[round]);
    EXPECT_NE(headers[round].find("nan]. [sync agv time(ms)] : ["), std::string::npos);
    EXPECT_NE(headers[round].find("nan], Loop:" + std::to_string(round) + ". Test Thread:[0/2]"),
              std::string::npos);
  }
  EXPECT_EQ(count_sync_prefix(kAllExit), 3u);
}

TEST_F(SyncCloseTime, StopDuringTheJoins) {
  // The stop has to come after the joins have begun and before worker 0 ends, so its 100 cycles
  // must take longer than 300 ms. The round then skips the second join and the all-exit line but
  // still writes its block and average, and is counted.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sync_running.store(0);
  });
  run(2, 3);
  stopper.join();

  EXPECT_EQ(count_sync_prefix(kJoin0), 1u);
  EXPECT_EQ(count_sync_prefix(kJoin1), 0u) << "no join after the stop was seen";
  EXPECT_EQ(count_sync_prefix(kAllExit), 0u);
  EXPECT_EQ(count_sync_prefix(kAverageLine), 1u);
  EXPECT_EQ(block_headers().size(), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: Loop: "), 1u);
  EXPECT_EQ(sync_res[0].load(), 1u);
  // The unjoined worker had ended before test_case1 returned.
  EXPECT_EQ(count_sync_prefix(kExit0), 1u);
  EXPECT_EQ(count_sync_prefix(kExit1), 1u);
}

TEST_F(SyncCloseTime, StartAfterAStopSeenInTheJoinsRunsNoFurtherRound) {
  // The stop ends the joins after worker 0 while worker 1 is inside a slow
  // sync; before the round's end reads the flag, a start (of either test)
  // sets it again. The round's arrays must outlive worker 1, and no round
  // may follow.
  std::string worker1 = sync_file(kSyncFilesDir, 1);
  // Shared pointers, because a lambda that held an atomic by value could not be copied, and so
  // that the test can read the flag which the hook sets.
  auto slowed = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  set_fault_hook([worker1, slowed, started](const char* call, const char* path) {
    std::string name = call;
    // Only the first sync of worker 1 is slow: exchange returns the earlier value, so later ones
    // pass at once. Its 600 ms outlast the stop at 200 ms, which keeps worker 1 busy while worker
    // 0 ends and is joined.
    if (name == "fsync" && worker1 == path && !slowed->exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    // The block is written after the joins and before the flag is read again, so the open of the
    // result file is the moment to play the start.
    if (name == "open" && kResultFile == path && !started->exchange(true)) sync_running.store(1);
    return 0;
  });
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_running();
  });
  {
    RunScope scope(begin_run());
    run(2, 3);
  }
  stopper.join();

  EXPECT_TRUE(started->load()) << "the round cut short wrote its block";
  EXPECT_EQ(count_sync_prefix(kJoin0), 1u);
  EXPECT_EQ(count_sync_prefix(kJoin1), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: Loop: "), 1u) << "one round";
  EXPECT_EQ(block_headers().size(), 1u);
  EXPECT_EQ(count_sync_prefix(kExit0), 1u);
  EXPECT_EQ(count_sync_prefix(kExit1), 1u) << "worker 1 ended before test_case1 returned";
  // The flag is normally back at 1 when worker 1 wakes, so fewer than 100 cycles mean that the
  // stop reached it by more than the flag's present value.
  EXPECT_LT(count_sync_prefix("[syncTest]: INFO write_file thread id:1,"), 100u)
      << "worker 1 saw the stop after its slow sync";
  EXPECT_EQ(sync_res[0].load(), 1u);
}

TEST_F(SyncCloseTime, ThreadCreationFailure) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  set_fault_hook([calls](const char* call, const char*) {
    // The counter moves only on pthread_create calls, as && ends early for others. fetch_add
    // returns the value before the addition, so 1 marks the second call, the one for thread 1.
    return std::string(call) == "pthread_create" && calls->fetch_add(1) == 1 ? EAGAIN : 0;
  });
  run(2, 2);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: create thread 1 failed. INFO:Resource temporarily "
                       "unavailable, errno:11 \n"),
            1u);
  EXPECT_EQ(count_sync_prefix(kExit0), 1u) << "the started worker was waited for";
  EXPECT_EQ(count_sync_prefix(kJoin0), 0u);
  EXPECT_EQ(count_sync_prefix(kAverageLine), 0u);
  EXPECT_FALSE(path_exists(kResultFile)) << "the round is not written";
  EXPECT_EQ(sync_res[0].load(), 1u);
  EXPECT_EQ(sync_res[1].load(), 1u) << "the creation failure is counted";
}

struct AllocationCase {
  const char* name;
  size_t size;  // the allocation that fails
};
SYNC_CASE_PRINTS_NAME(AllocationCase)

class SyncCloseTimeAllocation : public SyncCloseTime,
                                public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(SyncCloseTimeAllocation, EndsWithoutARound) {
  std::string size = std::to_string(GetParam().size);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // For malloc the hook gets the byte count as text in the place of the path, so the allocation is
  // found by its size alone. The flag lets only the first such request fail.
  set_fault_hook([size, failed](const char* call, const char* path) {
    return std::string(call) == "malloc" && size == path && !failed->exchange(true) ? ENOMEM : 0;
  });
  run(3, 1);
  EXPECT_EQ(sync_lines().back(), "[syncTest]: ERROR: malloc [" + size + "] Bytes failed. \n");
  EXPECT_EQ(count_sync_prefix("[syncTest]: ####################: Loop: "), 0u);
  EXPECT_EQ(sync_res[0].load(), 0u);
  EXPECT_EQ(sync_res[1].load(), 1u) << "the allocation failure is counted";
}

// The 3 must match the thread count in the test's run call; otherwise the sizes no longer fit the
// allocations that are meant to fail.
const AllocationCase kAllocationCases[] = {
    {"Slots", 3 * sizeof(ThreadSlot)},
    {"Handles", 3 * sizeof(pthread_t)},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncCloseTimeAllocation, ::testing::ValuesIn(kAllocationCases), CaseName());

TEST_F(SyncCloseTime, RunFlagClearRunsNoRound) {
  // test_case1 reads the flag but does not set it, and logs its start line before the first
  // reading, so that line is all that appears.
  sync_running.store(0);
  run(2, 1);
  EXPECT_EQ(sync_lines().size(), 1u) << "only the start line";
  EXPECT_EQ(sync_res[0].load(), 0u);
}

}  // namespace

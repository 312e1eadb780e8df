// The write-and-sync worker: its cycles and the content they leave, its
// failures with their exact lines, and the once-step.
#include "sync_test/sync_worker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/run_state.h"
#include "tests/unit/sync_test_support.h"

namespace {

class SyncWorker : public SyncTest {
 protected:
  // Runs one worker in the folder of `type` on this thread.
  void run_worker(int32_t index, int32_t type, int32_t reboot) {
    slot_.index = index;
    _test(&slot_, type, reboot);
  }
  ThreadSlot slot_{};
};

std::string write_line_prefix(int index, unsigned long kb) {
  return "[syncTest]: INFO write_file thread id:" + std::to_string(index) +
         ", len:" + std::to_string(kb) + "(kB), Deta:";
}

TEST_F(SyncWorker, HundredCyclesWhenNeverStopped) {
  Draw draw = draw_with_first_chunk_kb(1);
  set_fake_time(draw.second);
  run_worker(3, kWorkerFilesFolder, 0);

  std::string path = sync_file(kSyncFilesDir, 3);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:"), 100u);
  EXPECT_EQ(count_sync_prefix(write_line_prefix(3, 1)), 100u);
  // Every chunk is appended: 100 cycles of one 1 kB chunk of the drawn byte.
  EXPECT_EQ(read_file(path), repeated(100 * 1024, draw.fill));
  // The writing phase holds at least the 100 pauses of 10 ms after the cycles.
  EXPECT_GE(slot_.sync_time_ms.load(), 1000u);
  uint64_t close_us = slot_.close_time_us.load();
  EXPECT_EQ(count_sync("[syncTest]: INFO -- file " + path + " close time:" +
                       std::to_string(close_us) + ".\n"),
            1u);
  EXPECT_EQ(sync_res[1].load(), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish!"), 0u)
      << "without the reboot switch no once-step";
}

// One write volume and first chunk size, the cycle length they give and the
// bytes every cycle appends.
struct CycleCase {
  const char* name;
  int32_t size_mb;
  uint32_t first_kb;
  unsigned long cycle_kb;
};
SYNC_CASE_PRINTS_NAME(CycleCase)

class SyncWorkerCycle : public SyncWorker, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(SyncWorkerCycle, CycleLengthAndFileContent) {
  const CycleCase& c = GetParam();
  sync_size_MB = c.size_mb;
  Draw draw = draw_with_first_chunk_kb(c.first_kb);
  set_fake_time(draw.second);
  stop_after_fsyncs(3);
  run_worker(0, kWorkerFilesFolder, 0);

  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file thread id:"), 3u);
  EXPECT_EQ(count_sync_prefix(write_line_prefix(0, c.cycle_kb)), 3u);
  EXPECT_EQ(read_file(sync_file(kSyncFilesDir, 0)), repeated(3 * c.cycle_kb * 1024, draw.fill));
  EXPECT_EQ(sync_res[1].load(), 0u);
  EXPECT_NE(slot_.close_time_us.load(), 0u);
}

const CycleCase kCycleCases[] = {
    // A negative volume ends every cycle after its first chunk, empty or not.
    {"NegativeVolumeEmptyChunk", -1, 0, 0},
    {"NegativeVolumeOneChunk", -1, 7, 7},
    // Volume 0: an empty chunk leaves the count at 0 and the next one ends it.
    {"ZeroVolumeSkipsEmptyChunk", 0, 0, 1},
    {"ZeroVolumeFirstChunk", 0, 5, 5},
    // Volume 1024 (1,048,576 bytes): a cycle needs at least two chunks, which
    // grow by 1 kB while the draw stays the same.
    {"DefaultVolumeTwoChunks", 1024, 1000, 1000 + 1001},
    // 1023 kB, then the size wraps to 0 and 1 kB, which reach the limit
    // exactly without passing it; the fourth chunk passes it.
    {"DefaultVolumeWrapsToEmptyChunk", 1024, 1023, 1023 + 0 + 1 + 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncWorkerCycle, ::testing::ValuesIn(kCycleCases), CaseName());

TEST(SyncWorkerFolder, FolderNumberChoosesTheFolder) {
  EXPECT_STREQ(worker_folder(0), "/sdcard/Kalvoro/filesys_sync/sync_files/A");
  EXPECT_STREQ(worker_folder(1), "/sdcard/Kalvoro/filesys_sync/sync_files/B");
  EXPECT_STREQ(worker_folder(2), "/sdcard/Kalvoro/filesys_sync/sync_files");
  EXPECT_STREQ(worker_folder(-1), "/sdcard/Kalvoro/filesys_sync/sync_files");
}

TEST_F(SyncWorker, NullSlotDoesNothing) {
  _test(nullptr, kWorkerFilesFolder, 1);
  EXPECT_TRUE(sync_lines().empty());
  EXPECT_TRUE(list_dir(kSyncFilesDir).empty());
}

TEST_F(SyncWorker, RunFlagClearCreatesEmptyFileAndStoresTheStateWithoutARestart) {
  make_dirs(kDirA);
  sync_running.store(0);
  run_worker(0, kWorkerFolderA, 1);

  std::string path = sync_file(kDirA, 0);
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO write_file"), 0u);
  EXPECT_LT(slot_.sync_time_ms.load(), 1000u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish! thread num:0, Time:"),
            1u);
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(read_file(kCountersFile), "0,0");
  // A stopped test asks for no restart.
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- no reboot, the test was stopped. Time:"), 1u);
  EXPECT_EQ(once_step_outcome(), OnceStepOutcome::kStopped);
  EXPECT_EQ(sync_res[1].load(), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- file " + path + " close time:"), 1u);
}

// A failure of the worker: what fails, with which errno, and its lines.
struct FailureCase {
  const char* name;
  const char* call;  // the call to fail on the worker's file ("" for none)
  int error;
  int32_t type;
  std::vector<std::string> lines;  // the exact failure lines, in order
  bool once_step;                  // the failure comes after the once-step
};
SYNC_CASE_PRINTS_NAME(FailureCase)

class SyncWorkerFailure : public SyncWorker, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncWorkerFailure, IsLoggedAndCountedOnce) {
  const FailureCase& c = GetParam();
  make_dirs(kDirA);
  Draw draw = draw_with_first_chunk_kb(1);
  set_fake_time(draw.second);
  std::string path = sync_file(c.type == kWorkerFolderB ? kDirB : kDirA, 0);
  std::string call = c.call;
  int error = c.error;
  stop_after_fsyncs(2, [call, error, path](const char* seen, const char* seen_path) {
    bool buffer = call == "malloc" && std::string(seen_path) == "1048576";
    if (call == seen && (path == seen_path || buffer)) return error;
    return 0;
  });
  sync_size_MB = call == "fwrite" ? 1024 : -1;
  sync_res[1].store(4);
  run_worker(0, c.type, 1);

  std::vector<std::string> errors;
  for (const std::string& line : sync_lines()) {
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
  }
  EXPECT_EQ(errors, c.lines);
  EXPECT_EQ(sync_res[1].load(), 5u);
  EXPECT_EQ(slot_.close_time_us.load(), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- file "), 0u) << "no close time line";
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish!"), c.once_step ? 1u : 0u);
  EXPECT_EQ(path_exists(kFlagFile), c.once_step);
  if (c.once_step) {
    EXPECT_EQ(read_file(kCountersFile), "0,4") << "the counts before the close failed";
    EXPECT_GT(slot_.sync_time_ms.load(), 0u);
  } else {
    EXPECT_EQ(slot_.sync_time_ms.load(), 0u);
  }
}

const std::string kFileA0 = "/sdcard/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt";
const std::string kFileB0 = "/sdcard/Kalvoro/filesys_sync/sync_files/B/sync_TestFile_0.txt";

const FailureCase kFailureCases[] = {
    {"FolderMissing", "", 0, kWorkerFolderB,
     {"[syncTest]: ERROR: open file " + kFileB0 + " failed. INFO:No such file or directory \n"},
     false},
    {"OpenFails", "open", EACCES, kWorkerFolderA,
     {"[syncTest]: ERROR: open file " + kFileA0 + " failed. INFO:Permission denied \n"},
     false},
    {"BufferNotAllocated", "malloc", ENOMEM, kWorkerFolderA,
     {"[syncTest]: ERROR: write file " + kFileA0 + " failed. INFO:Cannot allocate memory \n"},
     false},
    {"ChunkNotWritten", "fwrite", ENOSPC, kWorkerFolderA,
     {"[syncTest]: ERROR: write Index 0 failed. i:0, INFO:No space left on device \n",
      "[syncTest]: ERROR: write file " + kFileA0 + " failed. INFO:No space left on device \n"},
     false},
    {"SyncFails", "fsync", EIO, kWorkerFolderA,
     {"[syncTest]: ERROR: fsync file " + kFileA0 + " failed. INFO:Input/output error \n"}, false},
    {"CloseFails", "fclose", EIO, kWorkerFolderA,
     {"[syncTest]: ERROR: close file " + kFileA0 + " failed. INFO:Input/output error \n"}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncWorkerFailure, ::testing::ValuesIn(kFailureCases), CaseName());

TEST_F(SyncWorker, ChunkPassingTheLimitIsCheckedForItsWrite) {
  Draw draw = draw_with_first_chunk_kb(4);
  set_fake_time(draw.second);
  stop_after_fsyncs(2, [](const char* call, const char*) {
    return std::string(call) == "fwrite" ? ENOSPC : 0;
  });
  run_worker(0, kWorkerFilesFolder, 0);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: ERROR: write Index 0 failed. i:0, INFO:No space left"), 1u);
  EXPECT_EQ(count_sync_prefix(write_line_prefix(0, 4)), 0u) << "no cycle completed";
  EXPECT_EQ(slot_.close_time_us.load(), 0u);
}

// Every byte of a cycle is in that cycle's sync: the stream is flushed
// before each fsync, so what the file holds at the sync is all written.
TEST_F(SyncWorker, EachSyncHoldsTheWholeCycle) {
  Draw draw = draw_with_first_chunk_kb(3);
  set_fake_time(draw.second);
  std::string path = sync_file(kSyncFilesDir, 0);
  auto sizes = std::make_shared<std::vector<long>>();
  stop_after_fsyncs(3, [path, sizes](const char* call, const char* seen) {
    if (std::string(call) == "fsync" && path == seen) {
      struct stat status;
      sizes->push_back(stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1);
    }
    return 0;
  });
  run_worker(0, kWorkerFilesFolder, 0);
  EXPECT_EQ(*sizes, (std::vector<long>{3 * 1024, 6 * 1024, 9 * 1024}));
}

TEST_F(SyncWorker, OnceStepExactlyOnceAmongManyWorkers) {
  make_dirs(kDirA);
  sync_res[0].store(7);
  sync_res[1].store(2);
  Draw draw = draw_with_first_chunk_kb(1);
  set_fake_time(draw.second);
  constexpr int kWorkers = 8;
  std::vector<ThreadSlot> slots(kWorkers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; i++) {
    slots[i].index = i;
    threads.emplace_back([&slots, i] { _test(&slots[i], kWorkerFolderA, 1); });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish! thread num:"), 1u);
  EXPECT_EQ(count_sync("######## Write test res: toal=7, fail=2 \n"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- set type flag:A, Time:"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot . Time:"), 1u);
  EXPECT_EQ(once_step_outcome(), OnceStepOutcome::kRebootRequested);
  EXPECT_EQ(read_file(kCountersFile), "7,2");
  EXPECT_EQ(read_file(kFlagFile), "1");
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- file "), static_cast<size_t>(kWorkers));

  // A later worker of the same process never performs it again.
  remove(kFlagFile.c_str());
  ThreadSlot later{};
  later.index = 9;
  _test(&later, kWorkerFolderA, 1);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 1u);
  EXPECT_FALSE(path_exists(kFlagFile));
}

TEST_F(SyncWorker, OnceStepOfFolderBWritesZeroAndLetterB) {
  make_dirs(kDirB);
  sync_running.store(0);
  sync_res[0].store(12);
  sync_res[1].store(3);
  run_worker(1, kWorkerFolderB, 1);
  EXPECT_EQ(read_file(kFlagFile), "0");
  EXPECT_EQ(read_file(kCountersFile), "12,3");
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- set type flag:B, Time:"), 1u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- sync 100 times finish! thread num:1, Time:"),
            1u);
}

// A state file that cannot be put on storage: its line is left out, one
// failure with its line is counted, and no restart is asked for.
struct StateFileFault {
  const char* name;
  std::string failing;  // the state file whose open fails
  bool counters_line;
  bool flag_line;
};
SYNC_CASE_PRINTS_NAME(StateFileFault)

class SyncWorkerOnceStepFault : public SyncWorker,
                                public ::testing::WithParamInterface<StateFileFault> {};

TEST_P(SyncWorkerOnceStepFault, IsCountedAndAsksForNoRestart) {
  const StateFileFault& c = GetParam();
  make_dirs(kDirA);
  Draw draw = draw_with_first_chunk_kb(1);
  set_fake_time(draw.second);
  std::string failing = c.failing + ".tmp";
  set_fault_hook([failing](const char* call, const char* path) {
    return std::string(call) == "open" && failing == path ? EACCES : 0;
  });
  sync_size_MB = -1;
  run_worker(0, kWorkerFolderA, 1);
  EXPECT_EQ(count_sync_prefix("######## Write test res:"), c.counters_line ? 1u : 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest]: INFO -- set type flag:"), c.flag_line ? 1u : 0u);
  EXPECT_EQ(path_exists(kCountersFile), c.counters_line);
  EXPECT_EQ(path_exists(kFlagFile), c.flag_line);
  EXPECT_EQ(count_sync("[syncTest]: ERROR: save state file " + c.failing +
                       " failed. INFO:Permission denied \n"),
            1u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- do_reboot"), 0u);
  EXPECT_EQ(count_sync_prefix("[syncTest] INFO --- no reboot, the state was not saved. Time:"),
            1u);
  EXPECT_EQ(once_step_outcome(), OnceStepOutcome::kStateNotSaved);
  EXPECT_EQ(sync_res[1].load(), 1u);
  EXPECT_NE(slot_.close_time_us.load(), 0u);
}

const StateFileFault kStateFileFaults[] = {
    {"CountersFile", "/sdcard/Kalvoro/filesys_sync/sync_times.txt", false, true},
    {"FlagFile", "/sdcard/Kalvoro/filesys_sync/sync_last_flag.txt", true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SyncWorkerOnceStepFault, ::testing::ValuesIn(kStateFileFaults), CaseName());

}  // namespace

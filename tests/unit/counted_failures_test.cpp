// Failures that both tests count: results of the items' flushes, closes,
// writes and syncs, the write of the chunk that ends a worker's cycle and
// the flush before its sync, threads and arrays that the test cases cannot
// get, state files that the once-step cannot put on storage, and a damaged
// state. Each row fails one call and states the count and the exact lines.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_test/items.h"
#include "base/run_state.h"
#include "sync_test/close_time.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_reboot.h"
#include "sync_test/sync_worker.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/sync_test_support.h"

namespace {

enum class Half { kApi, kSync };

struct CountedCase {
  const char* name;
  std::function<void()> arrange;  // plants the state and installs the fault
  std::function<void()> run;
  Half half;                       // whose failure count and lines
  std::vector<std::string> lines;  // the failure lines, in order
};
SYNC_CASE_PRINTS_NAME(CountedCase)

class CountedFailure : public SyncTest, public ::testing::WithParamInterface<CountedCase> {};

// The lines of the half that say something failed.
std::vector<std::string> failure_lines(Half half) {
  if (half == Half::kApi) return api_lines();
  std::vector<std::string> errors;
  for (const std::string& line : sync_lines()) {
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

TEST_P(CountedFailure, IsCountedOnceWithItsLine) {
  const CountedCase& c = GetParam();
  c.arrange();
  c.run();
  clear_fault_hook();
  std::atomic<uint64_t>& failures = c.half == Half::kApi ? api_res[1] : sync_res[1];
  EXPECT_EQ(failures.load(), 1u);
  EXPECT_EQ(failure_lines(c.half), c.lines);
}

// Fails the `nth` call named `call` (from 1) on `path` with `error`; an
// empty path matches every path.
void fail(const std::string& call, const std::string& path, int error, int nth = 1) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  set_fault_hook([call, path, error, nth, seen](const char* name, const char* where) {
    if (call != name || (!path.empty() && path != where)) return 0;
    return seen->fetch_add(1) + 1 == nth ? error : 0;
  });
}

std::string api_line(const std::string& head, const std::string& path, const char* error) {
  return head + path + " failed, INFO:" + error + ".\n";
}

void created() {
  make_work_folders();
  make_test_files(100);
}

// One worker in the sync files folder, every chunk of 1 kB; the failure
// ends it.
void one_worker() {
  set_fake_time(draw_with_first_chunk_kb(1).second);
  ThreadSlot slot{};
  slot.index = 0;
  _test(&slot, kWorkerFilesFolder, 0);
}

void test_case(int number, uint32_t threads) {
  test_threads = threads;
  test_times = 1;
  if (number == 1) {
    test_case1();
  } else {
    test_case2();
  }
}

// The once-step of a worker in folder A, without cycles.
void once_step_worker() {
  make_dirs(kDirA);
  sync_running.store(0);
  ThreadSlot slot{};
  slot.index = 0;
  _test(&slot, kWorkerFolderA, 1);
}

const char* const kNoSpace = "No space left on device";
const char* const kIo = "Input/output error";

std::vector<CountedCase> counted_cases() {
  const std::string worker_file = sync_file(kSyncFilesDir, 0);
  const std::string create_failed = "Resource temporarily unavailable";
  // A thread count of -1 from Java: the slot array asked for has this size.
  const std::string huge = std::to_string(static_cast<size_t>(UINT32_MAX) * sizeof(ThreadSlot));
  return {
      {"SyncItemWrite", [] { created(); fail("write", test_file(4), ENOSPC); },
       [] { sync_item(nullptr); }, Half::kApi,
       {api_line("### ERROR: write ", test_file(4), kNoSpace)}},
      {"SyncItemFsync", [] { created(); fail("fsync", test_file(2), EIO); },
       [] { sync_item(nullptr); }, Half::kApi, {api_line("### ERROR: fsync  ", test_file(2), kIo)}},
      {"FlushItemFflush", [] { created(); fail("fflush", test_file(6), ENOSPC); },
       [] { flush_item(nullptr); }, Half::kApi,
       {api_line("### ERROR: fflush ", test_file(6), kNoSpace)}},
      {"FlushItemFclose", [] { created(); fail("fclose", test_file(6), ENOSPC); },
       [] { flush_item(nullptr); }, Half::kApi,
       {api_line("### ERROR: fclose ", test_file(6), kNoSpace)}},
      {"WriteItemFclose", [] { make_work_folders(); fail("fclose", large_file(0), ENOSPC); },
       [] { write_item(nullptr); }, Half::kApi,
       {api_line("### ERROR: fclose ", large_file(0), kNoSpace)}},
      // A volume of -1: every cycle ends with its first chunk, which was
      // never examined before.
      {"WorkerChunkThatEndsTheCycle", [worker_file] { fail("fwrite", worker_file, ENOSPC); },
       one_worker, Half::kSync,
       {std::string("[syncTest]: ERROR: write Index 0 failed. i:0, INFO:") + kNoSpace + " \n",
        "[syncTest]: ERROR: write file " + worker_file + " failed. INFO:" + kNoSpace + " \n"}},
      {"WorkerFlushBeforeTheSync", [worker_file] { fail("fflush", worker_file, EIO, 3); },
       one_worker, Half::kSync,
       {"[syncTest]: ERROR: flush file " + worker_file + " failed. INFO:" + kIo + " \n"}},
      {"CloseTimeThreadNotCreated", [] { fail("pthread_create", "", EAGAIN); },
       [] { test_case(1, 2); }, Half::kSync,
       {"[syncTest]: ERROR: create thread 0 failed. INFO:" + create_failed + ", errno:11 \n"}},
      {"SyncRebootThreadNotCreated", [] { fail("pthread_create", "", EAGAIN); },
       [] { test_case(2, 2); }, Half::kSync,
       {"[syncTest]: ERROR: create thread 0 failed. INFO:" + create_failed + " \n"}},
      {"CloseTimeSlotArray", [] { fail("malloc", std::to_string(2 * sizeof(ThreadSlot)), ENOMEM); },
       [] { test_case(1, 2); }, Half::kSync,
       {"[syncTest]: ERROR: malloc [" + std::to_string(2 * sizeof(ThreadSlot)) +
        "] Bytes failed. \n"}},
      {"CloseTimeHandleArray", [] { fail("malloc", std::to_string(2 * sizeof(pthread_t)), ENOMEM); },
       [] { test_case(1, 2); }, Half::kSync,
       {"[syncTest]: ERROR: malloc [" + std::to_string(2 * sizeof(pthread_t)) +
        "] Bytes failed. \n"}},
      {"SyncRebootSlotArray", [] { fail("malloc", std::to_string(2 * sizeof(ThreadSlot)), ENOMEM); },
       [] { test_case(2, 2); }, Half::kSync,
       {"[syncTest]: ERROR: malloc [" + std::to_string(2 * sizeof(ThreadSlot)) +
        "] Bytes failed. \n"}},
      {"SyncRebootHandleArray",
       [] { fail("malloc", std::to_string(2 * sizeof(pthread_t)), ENOMEM); },
       [] { test_case(2, 2); }, Half::kSync,
       {"[syncTest]: ERROR: malloc [" + std::to_string(2 * sizeof(pthread_t)) +
        "] Bytes failed. \n"}},
      {"NegativeThreadCount", [huge] { fail("malloc", huge, ENOMEM); },
       [] { test_case(2, static_cast<uint32_t>(-1)); }, Half::kSync,
       {"[syncTest]: ERROR: malloc [" + huge + "] Bytes failed. \n"}},
      {"OnceStepCountersNotSaved", [] { fail("open", kCountersFile + ".tmp", EACCES); },
       once_step_worker, Half::kSync,
       {"[syncTest]: ERROR: save state file " + kCountersFile +
        " failed. INFO:Permission denied \n"}},
      {"OnceStepFlagNotSaved", [] { fail("rename", kFlagFile + ".tmp", EIO); }, once_step_worker,
       Half::kSync,
       {"[syncTest]: ERROR: save state file " + kFlagFile + " failed. INFO:" + kIo + " \n"}},
      {"CountersWithoutFlag", [] { write_file(kCountersFile, "1,0"); }, [] { test_case(2, 2); },
       Half::kSync,
       {"[syncTest]: ERROR: state file " + kFlagFile +
        " damaged. INFO:No such file or directory \n"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CountedFailure, ::testing::ValuesIn(counted_cases()), CaseName());

}  // namespace

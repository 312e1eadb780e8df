/*
 * Runs rounds of threads that write and close files, then turns the times left in their slots into
 * averages and a text block appended to a file. test_case1 drives each round; averaging, composing
 * and appending follow in that order once the workers were waited for or the round was cut short.
 * Workers and driver share the slots, whose times are read atomically. In sync_res, slot 0 counts
 * rounds begun, while slot 1 also takes a failed allocation, a failed thread start or a refused
 * output file.
 */
#include "sync_test/close_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/safe_files.h"
#include "base/time_stamp.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_failure.h"
#include "sync_test/sync_paths.h"
#include "sync_test/worker_threads.h"

namespace {

constexpr size_t kHeaderBound = 4096;
// The widest "%-8lld" field: a sign and nineteen digits.
constexpr size_t kWidestField = 20;
constexpr useconds_t kRoundPauseUs = 100000;

// Writes at block->length, over the NUL that ended the text so far. Needs length below capacity on
// entry and keeps it so; otherwise room would be zero or wrap around.
__attribute__((format(printf, 2, 3))) void append_text(ResultBlock* block, const char* format,
                                                       ...) {
  va_list args;
  va_start(args, format);
  size_t room = block->capacity - block->length;
  int formatted = vsnprintf(block->text + block->length, room, format, args);
  va_end(args);
  if (formatted <= 0) return;
  size_t added = static_cast<size_t>(formatted);
  // vsnprintf returns the length it wanted, not what it stored. With room 10 and 25 wanted, 9
  // characters and a NUL are written and length grows by 9; room is then 1 and later calls add
  // nothing.
  block->length += added < room ? added : room - 1;
}

// Takes over the stream and closes it, so the caller must not use it afterwards.
void write_block(FILE* stream, const char* text, size_t length) {
  fwrite(text, length, 1, stream);
  fflush(stream);
  fclose(stream);
}

// Opens a file of result blocks for appending. A link or a special file in
// its place is not opened and counts as a failure of the run; any other
// open failure only loses the block, as it always did.
FILE* open_block_file(const char* path) {
  bool refused = false;
  FILE* stream = open_test_stream(path, O_WRONLY | O_APPEND | O_CREAT, "a", &refused);
  if (refused) sync_res[1].fetch_add(1);
  return stream;
}

}  // namespace

ResultBlock::~ResultBlock() { free(text); }

// A close time of 0 marks a thread that did not close its file, yet its writing time still enters
// the sum. Close times 100, 0, 300 with writing times 10, 20, 30 give closed 2 and averages 200
// and 30.
CloseAverages close_time_averages(const ThreadSlot* slots, uint32_t count) {
  uint64_t close_sum = 0;
  uint64_t sync_sum = 0;
  uint32_t closed = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t close_us = slots[i].close_time_us.load();
    close_sum += close_us;
    if (close_us != 0) closed++;
    sync_sum += slots[i].sync_time_ms.load();
  }
  // Divided in single precision: with no thread closed this gives nan for a
  // sum of 0 and inf for a positive sum, and they are reported as such.
  float divisor = static_cast<float>(closed);
  CloseAverages averages;
  averages.close_us = static_cast<float>(static_cast<double>(close_sum)) / divisor;
  averages.sync_ms = static_cast<float>(static_cast<double>(sync_sum)) / divisor;
  averages.closed = closed;
  return averages;
}

bool compose_result_block(const ThreadSlot* slots, uint32_t count, const CloseAverages& averages,
                          uint32_t round, const char* time_text, ResultBlock* block) {
  // Three rows of count fields, plus 8 bytes that cover the five newlines and the final NUL. Ten
  // threads give 4096 + 600 + 8 = 4704.
  size_t capacity = kHeaderBound + 3 * static_cast<size_t>(count) * kWidestField + 8;
  // The block's destructor frees this buffer. Pass a fresh block, since an earlier pointer would
  // be overwritten here.
  block->text = static_cast<char*>(calloc(capacity, 1));
  if (block->text == nullptr) {
    LOG_SYNC("[syncTest]: ERROR: malloc [%lu] Bytes failed. \n",
             static_cast<unsigned long>(capacity));
    return false;
  }
  block->capacity = capacity;
  block->length = 0;
  int header = snprintf(block->text, kHeaderBound,
                        ":###################################### INFO: Do close function  [avg "
                        "time(us)] : [%f]. [sync agv time(ms)] : [%f], Loop:%d. Test "
                        "Thread:[%u/%u], Time:%s "
                        "#############################################\n",
                        static_cast<double>(averages.close_us),
                        static_cast<double>(averages.sync_ms), static_cast<int>(round),
                        averages.closed, count, time_text);
  if (header > 0) {
    size_t length = static_cast<size_t>(header);
    // A header that was cut holds kHeaderBound - 1 characters, so the rows start right after them,
    // over the NUL.
    block->length = length < kHeaderBound ? length : kHeaderBound - 1;
  }
  for (uint32_t i = 0; i < count; i++) append_text(block, "%-8lld", static_cast<long long>(i));
  append_text(block, "\n");
  for (uint32_t i = 0; i < count; i++) {
    append_text(block, "%-8lld", static_cast<long long>(slots[i].close_time_us.load()));
  }
  append_text(block, "\n");
  for (uint32_t i = 0; i < count; i++) {
    append_text(block, "%-8lld", static_cast<long long>(slots[i].sync_time_ms.load()));
  }
  append_text(block, "\n\n\n");
  return true;
}

void append_result_block(const char* text, size_t length) {
  FILE* result = open_block_file(SYNC_RESULT_FILE);
  if (result != nullptr) {
    write_block(result, text, length);
    return;
  }
  LOG_SYNC_ERROR("--------------------------------filename %s open fail "
                 "%s--------------------------------\n",
                 SYNC_RESULT_FILE);
  // Logged as a C string, so text needs a NUL after its length bytes. Logging comes before the
  // second attempt, so the block is in the log even if the fallback cannot be opened.
  LOG_SYNC("%s\n", text);
  LOG_SYNC("--------------------------------len:%lu--------------------------------\n",
           static_cast<unsigned long>(length));
  FILE* fallback = open_block_file(SYNC_FALLBACK_FILE);
  if (fallback == nullptr) {
    LOG_SYNC("--------------------------------again!!! open fail "
             "%s--------------------------------\n",
             strerror(errno));
    return;
  }
  LOG_SYNC("--------------------------------again!!! open success--------------------------------\n");
  write_block(fallback, text, length);
}

void* do_test_fun1(void* arg) {
  ThreadSlot* slot = static_cast<ThreadSlot*>(arg);
  RunScope run(slot->run);
  _test(slot, kWorkerFilesFolder, 0);
  // The slot is still read for the log line below, so done being 1 does not mean the thread has
  // finished with it; only a join does.
  slot->done = 1;
  TimeStamp ts = {};
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- pthread_exit... index:%d. Time:%s\n", slot->index, ts);
  return nullptr;
}

void test_case1() {
  TimeStamp ts = {};
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: ###################################### INFO: Start close time Test, "
           "thread:[%d], Current Time:%s #############################################\n",
           static_cast<int>(test_threads), ts);
  WorkerThreads workers;
  if (!workers.allocate(test_threads)) {
    sync_res[1].fetch_add(1);  // the malloc line is logged
    return;
  }
  // The loop checks its limit after a round, so without this test a limit of 0 would still run
  // one.
  if (!is_running() || test_times == 0) return;

  for (uint32_t round = 0;; round++) {
    // Counted before the threads start, so a round whose thread creation fails is in the total as
    // well.
    sync_res[0].fetch_add(1);
    LOG_SYNC("[syncTest]: ####################: Loop: %u\n", round);
    workers.clear_round();
    StartOutcome started = workers.start(do_test_fun1);
    if (started == StartOutcome::kCreateFailed) {
      sync_res[1].fetch_add(1);
      int error = workers.create_error();
      LOG_SYNC("[syncTest]: ERROR: create thread %d failed. INFO:%s, errno:%d \n",
               static_cast<int>(workers.failed_index()), strerror(error), error);
      workers.join_rest();
      return;
    }
    // Any outcome other than kStarted skips the wait here, but the callback and the result block
    // still follow, with whatever the slots hold by then.
    if (started == StartOutcome::kStarted) workers.join_and_wait();
    call_sync_callback(sync_res[0].load(), sync_res[1].load());

    CloseAverages averages = close_time_averages(workers.slots(), workers.count());
    {
      // The inner scope frees the buffer before the pause.
      ResultBlock block;
      get_time_stamp(ts);
      if (compose_result_block(workers.slots(), workers.count(), averages, round, ts, &block)) {
        append_result_block(block.text, block.length);
      }
    }
    LOG_SYNC("[syncTest]: ###################################### INFO: Do close function [avg "
             "time] : [%f], Test threads:[%u/%u] #############################################\n",
             static_cast<double>(averages.close_us), test_threads, averages.closed);
    fflush(stdout);
    fflush(stderr);
    usleep(kRoundPauseUs);
    // With a limit of 3, rounds 0, 1 and 2 run and 2 + 1 ends the loop. The sum is taken in 64
    // bits so it cannot wrap, and a negative limit such as -1 counts as 4294967295.
    if (!is_running() || static_cast<uint64_t>(round) + 1 >= static_cast<uint32_t>(test_times)) {
      workers.join_rest();  // the workers of a round cut short by a stop
      return;
    }
  }
}

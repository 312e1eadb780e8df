/*
 * Runs a test round's pthreads over two parallel malloc'ed arrays, where slot i is the argument of
 * the thread in handle i. After one allocation, each round goes through clearing, starting, then
 * joining and waiting. Two counters carry the state between these steps: the handles from joined_
 * up to created_ belong to threads still to be joined, so a round cut short at any point can be
 * finished by join_rest().
 */
#include "sync_test/worker_threads.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log.h"
#include "base/run_state.h"
#include "base/time_stamp.h"

namespace {

constexpr useconds_t kDoneWaitUs = 1000000;
constexpr useconds_t kAllExitPauseUs = 1000000;

void* allocate_logged(size_t bytes) {
  void* memory = malloc(bytes);
  if (memory == nullptr) {
    LOG_SYNC("[syncTest]: ERROR: malloc [%lu] Bytes failed. \n", static_cast<unsigned long>(bytes));
  }
  return memory;
}

}  // namespace

WorkerThreads::~WorkerThreads() {
  // Workers hold pointers into slots_, so they must have ended before the arrays are freed.
  join_rest();
  free(handles_);
  free(slots_);
}

bool WorkerThreads::allocate(uint32_t count) {
  size_t slot_bytes = static_cast<size_t>(count) * sizeof(ThreadSlot);
  void* slot_memory = allocate_logged(slot_bytes);
  if (slot_memory == nullptr) return false;
  size_t handle_bytes = static_cast<size_t>(count) * sizeof(pthread_t);
  void* handle_memory = allocate_logged(handle_bytes);
  if (handle_memory == nullptr) {
    free(slot_memory);
    return false;
  }
  // The members are set only once both mallocs have succeeded, so a failure on a new object leaves
  // null pointers and a count of 0, which the destructor handles.
  slots_ = static_cast<ThreadSlot*>(slot_memory);
  for (uint32_t i = 0; i < count; i++) new (&slots_[i]) ThreadSlot();
  handles_ = static_cast<pthread_t*>(handle_memory);
  count_ = count;
  clear_round();
  return true;
}

void WorkerThreads::clear_round() {
  join_rest();
  for (uint32_t i = 0; i < count_; i++) {
    slots_[i].index = 0;
    slots_[i].close_time_us.store(0);
    slots_[i].sync_time_ms.store(0);
    slots_[i].done = 0;
    slots_[i].run = RunView();
  }
  // Must follow join_rest(), which still reads the handles. The check keeps a null pointer from
  // memset before allocation.
  if (handles_ != nullptr) memset(handles_, 0, static_cast<size_t>(count_) * sizeof(pthread_t));
  created_ = 0;
  joined_ = 0;
}

StartOutcome WorkerThreads::start(void* (*body)(void*)) {
  if (!is_running()) return StartOutcome::kStopped;
  TimeStamp ts = {};
  RunView run = current_run_view();
  for (uint32_t i = 0; i < count_; i++) {
    slots_[i].index = static_cast<int32_t>(i);
    slots_[i].close_time_us.store(0);
    slots_[i].done = 0;
    slots_[i].run = run;
    int error = pthread_create(&handles_[i], nullptr, body, &slots_[i]);
    if (error != 0) {
      failed_index_ = i;
      create_error_ = error;
      return StartOutcome::kCreateFailed;
    }
    // Counts only threads that exist: if the third creation fails, created_ is 2 and join_rest()
    // never touches handle 2.
    created_++;
    get_time_stamp(ts);
    LOG_SYNC("[syncTest]: INFO -- Main create thread :%d. Time:%s\n", slots_[i].index, ts);
    if (!is_running()) return StartOutcome::kStopped;
  }
  return StartOutcome::kStarted;
}

bool WorkerThreads::join_all() {
  TimeStamp ts = {};
  while (joined_ < created_) {
    pthread_join(handles_[joined_], nullptr);
    get_time_stamp(ts);
    LOG_SYNC("[syncTest]: thread join id:%d, Time :%s \n", slots_[joined_].index, ts);
    // Advances before the flag check, so that an early return cannot lead to a second join of the
    // same thread, which is undefined.
    joined_++;
    if (!is_running()) return false;
  }
  return true;
}

bool WorkerThreads::wait_done() const {
  for (;;) {
    uint32_t i = 0;
    while (i < count_ && slots_[i].done != 0) i++;
    // Covers all count_ slots, not just created_ ones, so a slot whose worker never started would
    // keep this waiting until the run flag clears.
    if (i == count_) return true;
    usleep(kDoneWaitUs);
    if (!is_running()) return false;
  }
}

bool WorkerThreads::join_and_wait() {
  if (!join_all() || !wait_done()) return false;
  usleep(kAllExitPauseUs);
  TimeStamp ts = {};
  get_time_stamp(ts);
  LOG_SYNC("[syncTest]: INFO -- all threads exit. Time:%s!!!\n", ts);
  return true;
}

void WorkerThreads::join_rest() {
  while (joined_ < created_) {
    pthread_join(handles_[joined_], nullptr);
    joined_++;
  }
}

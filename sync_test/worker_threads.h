// The worker threads of one sync test case: the slot array and the handle
// array that the test case owns, and the steps of a round that start, join
// and wait for the workers. Every thread started is joined before the arrays
// are released.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "sync_test/sync_worker.h"

enum class StartOutcome {
  kStarted,       // every worker was started and the run flag is still set
  kStopped,       // the run flag was clear: no more workers were started
  kCreateFailed,  // a thread could not be created
};

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Allocates and zero-fills both arrays of `count` entries. On failure logs
  // the malloc line with the bytes asked for, releases what it took and
  // returns false.
  bool allocate(uint32_t count);

  // Zero-fills both arrays for a new round, after joining every thread of
  // the last round that was not joined yet.
  void clear_round();

  // Starts the workers while the run flag is set: slot i gets index i and the
  // calling thread's run, and its thread runs `body` on it. Logs each
  // creation. After kCreateFailed, failed_index() and create_error() tell
  // which thread and why.
  StartOutcome start(void* (*body)(void*));

  // Ends a round whose workers were all started: joins them in order, logging
  // each join, waits until every slot shows done (looking again every
  // second), then pauses a second and logs that all threads exited. Leaves
  // out what follows once the run flag is found clear after a join or a
  // second of the wait, and then returns false.
  bool join_and_wait();

  // Joins, without log lines, every started worker not joined yet.
  void join_rest();

  const ThreadSlot* slots() const { return slots_; }
  uint32_t count() const { return count_; }
  uint32_t failed_index() const { return failed_index_; }
  int create_error() const { return create_error_; }

 private:
  bool join_all();
  bool wait_done() const;

  ThreadSlot* slots_ = nullptr;
  pthread_t* handles_ = nullptr;
  uint32_t count_ = 0;
  uint32_t created_ = 0;
  uint32_t joined_ = 0;
  uint32_t failed_index_ = 0;
  int create_error_ = 0;
};

// Test case 1: rounds of workers that write, sync and close their files,
// with the averaged close times appended to the result file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync_test/sync_worker.h"

// Runs the rounds of the close-time test with the stored thread count and
// round limit. Every thread it started has ended when it returns.
void test_case1();

// Body of a worker thread of the close-time test; `arg` is its ThreadSlot.
void* do_test_fun1(void* arg);

// The averages of one round: the close time in microseconds and the writing
// time in milliseconds, both sums divided by the number of threads that
// closed their file (so 0 closed gives nan or inf).
struct CloseAverages {
  float close_us;
  float sync_ms;
  uint32_t closed;
};
CloseAverages close_time_averages(const ThreadSlot* slots, uint32_t count);

// The text appended to the result file after a round: the header line and
// the rows of thread indices, close times and writing times. Its buffer
// grows with the thread count; the text has no terminating NUL in `length`.
struct ResultBlock {
  char* text = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  ResultBlock() = default;
  ~ResultBlock();
  ResultBlock(const ResultBlock&) = delete;
  ResultBlock& operator=(const ResultBlock&) = delete;
};

// Composes the block of round `round` into `block`. Returns false (after the
// malloc line) when its buffer cannot be had.
bool compose_result_block(const ThreadSlot* slots, uint32_t count, const CloseAverages& averages,
                          uint32_t round, const char* time_text, ResultBlock* block);

// Appends the block to the result file; when that cannot be opened, logs the
// block and appends it to the fallback file.
void append_result_block(const char* text, size_t length);

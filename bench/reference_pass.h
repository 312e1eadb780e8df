// The bare reference pass: the fourteen items' calls, in the same order, on
// the same folder and with the same paths, buffers and checks as the file API
// test makes them, written here without any of the library's code. What the
// library's items take beyond these calls is what a benchmark shows.
#pragma once

#include <cstdint>

constexpr int kReferenceItemCount = 14;

// The item names in table order, as the result table heads its columns.
extern const char* const reference_item_names[kReferenceItemCount];

// Empties and makes the work folders as the driver does, runs the fourteen
// items, each timed with the wall clock as the timing pass times them, and
// removes the work folder again. Returns the number of failures (each one is
// also printed to standard error); `times_us` receives the item times. With
// `mark_items` each item is marked for counting its instructions
// (instruction_marks.h), outside its timed span.
uint64_t run_reference_pass(int64_t times_us[kReferenceItemCount], bool mark_items);

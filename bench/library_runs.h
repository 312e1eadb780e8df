// Runs of the library's file API test as the entry point starts them, on the
// sandbox's /sdcard, with the results printed as records.
#pragma once

#include <cstdint>

// One run of the one-pass mode: "pass SIDE NAME US" for each item and
// "failures SIDE N". Returns the failure count. With `mark_items` each item
// is marked for counting its instructions (instruction_marks.h), from the
// timing pass's "test item" line to its "test time" line.
uint64_t run_library_pass(const char* side, bool mark_items);

// A run of the repeating mode, stopped after `passes` passes as a stop call
// would stop it. After each pass: "repeat INDEX PASS_US ITEMS_US RSS_KIB
// PEAK_KIB FDS", where PASS_US is the pass time that the driver logs and
// ITEMS_US the sum of the fourteen item times; then "failures repeat N".
uint64_t run_repeating(uint32_t passes);

// The records that the benchmark programs print for bench_report: one line
// per measurement, words separated by blanks. They go to the standard output
// that the program was started with, also while the sync test sends the
// process's standard output to its log file.
#pragma once

#include <cstdint>

// Takes a copy of the standard output; call first thing in main.
void open_records();

__attribute__((format(printf, 1, 2))) void record(const char* format, ...);

// Prints "failures RUN N", the last record of each run, and returns N.
uint64_t record_failures(const char* run, uint64_t failures);

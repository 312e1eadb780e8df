// The benchmarks' log hook: every line that the library logs goes to one
// handler of the benchmark instead of the log library's default output, so
// that the benchmark reads the lines it needs and the rest costs no output.
#pragma once

typedef void (*BenchLineHandler)(const char* tag, const char* message);

// Installs the hook; `handler` may be null (lines are dropped). Call before
// the library logs anything.
void set_bench_log_handler(BenchLineHandler handler);

// Whether `message` begins with `prefix`.
bool starts_with(const char* message, const char* prefix);

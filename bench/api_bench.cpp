// The file API benchmarks, one run per call, on the sandbox's /sdcard:
//   api_bench lib [--mark]   one pass of the library's file API test
//   api_bench ref [--mark]   one bare reference pass
//   api_bench threaded       one pass of the library's file API test in a
//                            process that has a second thread, which only waits
//   api_bench repeat PASSES  the repeating mode, stopped after PASSES passes
// --mark marks each item for counting its instructions under callgrind.
// Records go to standard output (records.h); the exit status is 1 when a
// failure was counted, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "bench/library_runs.h"
#include "bench/records.h"
#include "bench/reference_pass.h"

namespace {

int usage() {
  fprintf(stderr, "usage: api_bench lib [--mark] | ref [--mark] | threaded | repeat PASSES\n");
  return 2;
}

// Makes the process multi-threaded, as every JVM is, with a thread that does
// nothing but wait. Once a process has a second thread, the kernel takes a
// reference and the file position lock on every read and write of a file,
// and the C library locks every stream call: the pass pays what a pass on a
// thread of a JVM pays, without any work of a JVM.
void start_waiting_thread() {
  std::thread([] {
    for (;;) pause();
  }).detach();
}

uint64_t reference_pass(bool mark_items) {
  int64_t times_us[kReferenceItemCount] = {0};
  uint64_t failures = run_reference_pass(times_us, mark_items);
  for (int row = 0; row < kReferenceItemCount; row++) {
    record("pass ref %s %lld", reference_item_names[row], static_cast<long long>(times_us[row]));
  }
  return record_failures("ref", failures);
}

}  // namespace

int main(int argc, char** argv) {
  open_records();
  if (argc < 2) return usage();
  uint64_t failures = 0;
  bool pass = strcmp(argv[1], "lib") == 0 || strcmp(argv[1], "ref") == 0;
  bool mark = argc == 3 && strcmp(argv[2], "--mark") == 0;
  if (pass && (argc == 2 || mark)) {
    failures = argv[1][0] == 'l' ? run_library_pass("lib", mark) : reference_pass(mark);
  } else if (strcmp(argv[1], "threaded") == 0 && argc == 2) {
    start_waiting_thread();
    failures = run_library_pass("threaded", false);
  } else if (strcmp(argv[1], "repeat") == 0 && argc == 3) {
    long passes = strtol(argv[2], nullptr, 10);
    if (passes < 1) return usage();
    failures = run_repeating(static_cast<uint32_t>(passes));
  } else {
    return usage();
  }
  return failures == 0 ? 0 : 1;
}

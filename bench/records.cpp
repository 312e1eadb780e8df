/*
 * Writes each record as one line to a stream of its own.
 */
#include "bench/records.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {
// Null until open_records has run, which must therefore precede the first record.
FILE* records_stream = nullptr;
}

void open_records() {
  int fd = dup(STDOUT_FILENO);
  records_stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (records_stream == nullptr) records_stream = stdout;
}

void record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(records_stream, format, args);
  va_end(args);
  fputc('\n', records_stream);
  // Flushed per line, so a later crash loses no finished record.
  fflush(records_stream);
}

uint64_t record_failures(const char* run, uint64_t failures) {
  record("failures %s %llu", run, static_cast<unsigned long long>(failures));
  return failures;
}

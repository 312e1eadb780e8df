/*
 * Passes each log message to one atomically held handler, with a null tag turned into "".
 */
#include "bench/bench_log.h"

#include <android/log.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<BenchLineHandler> line_handler{nullptr};

void forward(const struct __android_logger_data* data, const char* message) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces it.
  BenchLineHandler handler = line_handler.load();
  if (handler != nullptr) handler(data->tag != nullptr ? data->tag : "", message);
}

}  // namespace

void set_bench_log_handler(BenchLineHandler handler) {
  line_handler.store(handler);
  __android_log_set_logger(forward);
}

bool starts_with(const char* message, const char* prefix) {
  return strncmp(message, prefix, strlen(prefix)) == 0;
}

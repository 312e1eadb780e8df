#include "tests/support/log_capture.h"

#include <android/log.h>

#include <mutex>

namespace {

std::mutex& lines_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<LogLine>& lines() {
  static std::vector<LogLine> captured;
  return captured;
}

void capture(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(lines_mutex());
  lines().push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
}

}  // namespace

void start_log_capture() {
  static std::once_flag installed;
  std::call_once(installed, [] { __android_log_set_logger(capture); });
  clear_log_lines();
}

void clear_log_lines() {
  std::lock_guard<std::mutex> lock(lines_mutex());
  lines().clear();
}

std::vector<LogLine> log_lines() {
  std::lock_guard<std::mutex> lock(lines_mutex());
  return lines();
}

std::vector<std::string> log_messages(const std::string& tag) {
  std::vector<std::string> messages;
  for (const LogLine& line : log_lines()) {
    if (line.tag == tag) messages.push_back(line.message);
  }
  return messages;
}

size_t count_messages(const std::string& tag, const std::string& message, bool prefix) {
  size_t count = 0;
  for (const std::string& text : log_messages(tag)) {
    if (prefix ? text.compare(0, message.size(), message) == 0 : text == message) count++;
  }
  return count;
}

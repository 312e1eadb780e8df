/*
 * Keeps a copy of each log line that reaches the log library's logger hook and can stop one
 * logging thread inside its call. Lines go into one list under its own mutex, and the queries work
 * on copies of it. A hold has separate state: a test arms it, waits until a thread is held, and
 * then releases it.
 */
#include "tests/support/log_capture.h"

#include <android/log.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Built on first use, so a line logged during static initialization already finds it.
std::mutex& lines_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<LogLine>& lines() {
  static std::vector<LogLine> captured;
  return captured;
}

// The hold of one line (hold_next_line_containing).
struct LineHold {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool armed = false;
  bool held = false;
  bool released = false;
};

LineHold& line_hold() {
  static LineHold hold;
  return hold;
}

void hold_if_armed(const char* message) {
  LineHold& hold = line_hold();
  std::unique_lock<std::mutex> lock(hold.mutex);
  if (!hold.armed || std::string(message).find(hold.text) == std::string::npos) return;
  // Disarmed before waiting, so that later lines with the same text pass.
  hold.armed = false;
  hold.held = true;
  hold.changed.notify_all();
  // Waiting gives up the hold's mutex, which release_held_line() needs to let this thread go.
  hold.changed.wait(lock, [&hold] { return hold.released; });
}

void capture(const struct __android_logger_data* data, const char* message) {
  {
    // Unlocked before the hold below, so other threads can log and the test can read the held
    // line.
    std::lock_guard<std::mutex> lock(lines_mutex());
    lines().push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
  }
  hold_if_armed(message);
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

void hold_next_line_containing(const std::string& text) {
  LineHold& hold = line_hold();
  std::lock_guard<std::mutex> lock(hold.mutex);
  hold.text = text;
  hold.armed = true;
  hold.held = false;
  // Left over from an earlier hold, a true value would let the next line through without waiting.
  hold.released = false;
}

bool await_held_line() {
  LineHold& hold = line_hold();
  std::unique_lock<std::mutex> lock(hold.mutex);
  return hold.changed.wait_for(lock, std::chrono::minutes(1), [&hold] { return hold.held; });
}

void release_held_line() {
  LineHold& hold = line_hold();
  std::lock_guard<std::mutex> lock(hold.mutex);
  hold.armed = false;
  hold.released = true;
  hold.changed.notify_all();
}

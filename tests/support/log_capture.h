// Captures the system log lines of the process through the log library's
// logger hook, so that tests compare messages exactly.
#pragma once

#include <string>
#include <vector>

struct LogLine {
  int priority;
  std::string tag;
  std::string message;
};

// Installs the capturing logger (once per process) and forgets earlier lines.
void start_log_capture();
void clear_log_lines();
std::vector<LogLine> log_lines();
// The messages logged under `tag`, in order.
std::vector<std::string> log_messages(const std::string& tag);
// How many messages under `tag` equal `message`, or begin with it when
// `prefix` is true.
size_t count_messages(const std::string& tag, const std::string& message, bool prefix = false);

// Holds the thread that logs the next message containing `text`, once its
// line is captured, inside its log call until release_held_line(): what
// that thread does next (a folder removal after its line, say) waits.
// Later lines pass at once.
void hold_next_line_containing(const std::string& text);
// Waits until a line is held, at most a minute; true when one is.
bool await_held_line();
// Lets the held thread go on (or the line to be held pass at once).
void release_held_line();

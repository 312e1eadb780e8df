// Failure lines that end with the system's text of the current error number.
// errno is read first, before a count, a log call or a close can change it.
// The format stays a literal for the compiler.
#pragma once

#include <cerrno>
#include <cstring>

// Logs `format` through `log` (LOG_API or LOG_SYNC) with the error text as
// its last argument.
#define LOG_WITH_ERROR_TEXT(log, format, ...)              \
  do {                                                     \
    const char* error_text_ = strerror(errno);             \
    log(format, __VA_ARGS__, error_text_);                 \
  } while (0)

// The same, after adding one failure to `counter` (an atomic count).
#define COUNT_WITH_ERROR_TEXT(counter, log, format, ...)   \
  do {                                                     \
    const char* error_text_ = strerror(errno);             \
    (counter).fetch_add(1);                                \
    log(format, __VA_ARGS__, error_text_);                 \
  } while (0)

// Counting one failure of a file API item: the error text is taken from
// errno before anything else can change it, the failure counter goes up by
// one and one line is logged. The format stays a literal for the compiler.
#pragma once

#include <cerrno>
#include <cstring>

#include "jni/log.h"
#include "jni/run_state.h"

#define COUNT_API_FAILURE(format, ...)                     \
  do {                                                     \
    const char* error_text_ = strerror(errno);             \
    api_res[1].fetch_add(1);                               \
    LOG_API(format, __VA_ARGS__, error_text_);             \
  } while (0)

// A failure that is logged with its error text but not counted.
#define LOG_API_ERROR(format, ...)                         \
  do {                                                     \
    const char* error_text_ = strerror(errno);             \
    LOG_API(format, __VA_ARGS__, error_text_);             \
  } while (0)

// Counting one failure of a file API item: the error text is taken from
// errno before anything else can change it, the failure counter goes up by
// one and one line is logged.
#pragma once

#include "base/error_text.h"
#include "base/log.h"
#include "base/run_state.h"

#define COUNT_API_FAILURE(format, ...) \
  COUNT_WITH_ERROR_TEXT(api_res[1], LOG_API, format, __VA_ARGS__)

// A failure that is logged with its error text but not counted.
#define LOG_API_ERROR(format, ...) LOG_WITH_ERROR_TEXT(LOG_API, format, __VA_ARGS__)

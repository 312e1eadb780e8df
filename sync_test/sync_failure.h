// Counting one failure of the sync test: the error text is taken from errno
// before anything else can change it, slot 1 of sync_res goes up by one
// (atomically: workers fail at the same moment) and one line is logged.
#pragma once

#include "base/error_text.h"
#include "base/log.h"
#include "base/run_state.h"

#define COUNT_SYNC_FAILURE(format, ...) \
  COUNT_WITH_ERROR_TEXT(sync_res[1], LOG_SYNC, format, __VA_ARGS__)

// A line with the error text, without a count.
#define LOG_SYNC_ERROR(format, ...) LOG_WITH_ERROR_TEXT(LOG_SYNC, format, __VA_ARGS__)

/*
 * Formats the current local time as fixed-width text, with English names from its own tables, so
 * the locale has no effect.
 */
#include "base/time_stamp.h"

#include <cstdio>
#include <ctime>

namespace {
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Local hour 20 prints as 04, since (20 + 8) % 24 is 4, beside the unshifted day. localtime_r
// fills a struct on this stack.
void get_time_stamp(TimeStamp ts) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  // The text is bounded to the buffer; only a year beyond 9999 would be cut.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
  snprintf(ts, kTimeStampSize, "%.3s %.3s%3d %.2d:%.2d:%.2d %d ", kWeekdays[local.tm_wday],
           kMonths[local.tm_mon], local.tm_mday, (local.tm_hour + 8) % 24, local.tm_min,
           local.tm_sec, local.tm_year + 1900);
#pragma GCC diagnostic pop
}

#include "api_test/result_table.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api_test/api_paths.h"
#include "api_test/failure_count.h"
#include "api_test/item_table.h"
#include "base/safe_files.h"

namespace {

constexpr size_t kBlockBufferSize = 4096;

// Appends to the block; text that does not fit the buffer is cut off.
__attribute__((format(printf, 3, 4))) void append(char* buffer, size_t* length,
                                                  const char* format, ...) {
  if (*length >= kBlockBufferSize - 1) return;
  va_list args;
  va_start(args, format);
  int added = vsnprintf(buffer + *length, kBlockBufferSize - *length, format, args);
  va_end(args);
  if (added < 0) return;
  *length += static_cast<size_t>(added);
  if (*length > kBlockBufferSize - 1) *length = kBlockBufferSize - 1;
}

}  // namespace

void print_test_result() {
  char buffer[kBlockBufferSize];
  memset(buffer, 0, sizeof(buffer));
  get_time_stamp(api_time_stamp);
  size_t length = 0;
  append(buffer, &length,
         "################################################################################  %s "
         "(uint:us)  "
         "##############################################################################\n\n",
         api_time_stamp);
  for (const TestItem& item : test_items) append(buffer, &length, "%-14s ", item.name);
  append(buffer, &length, "\n");
  for (const TestItem& item : test_items) {
    append(buffer, &length, "%-14lld ", static_cast<long long>(item.time_us));
  }
  append(buffer, &length, "\n\n\n");

  // A result file that cannot be opened loses the table; one that is a link
  // or a special file is also a failure of the run.
  bool refused = false;
  FILE* stream = open_test_stream(API_RESULT_FILE, O_WRONLY | O_APPEND | O_CREAT, "a", &refused);
  if (stream == nullptr) {
    if (refused) COUNT_API_FAILURE("### ERROR: open %s failed, INFO:%s.\n", API_RESULT_FILE);
    return;
  }
  fwrite(buffer, length, 1, stream);
  fflush(stream);
  fclose(stream);
}

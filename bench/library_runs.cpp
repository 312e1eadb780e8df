#include "bench/library_runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api_test/api_driver.h"
#include "api_test/item_table.h"
#include "bench/bench_log.h"
#include "bench/instruction_marks.h"
#include "bench/process_usage.h"
#include "bench/records.h"
#include "base/run_state.h"

namespace {

constexpr const char kPassTimeLine[] = "#####date time:";

uint32_t passes_wanted = 0;
uint32_t passes_seen = 0;

// The driver logs the pass time after the pass and its table, before it
// reports the pass and tests the run flag: the item times of that pass are
// in the table now, and clearing the flag here ends the run after this pass.
void on_repeat_line(const char*, const char* message) {
  if (!starts_with(message, kPassTimeLine)) return;
  unsigned long long pass_us = strtoull(message + strlen(kPassTimeLine), nullptr, 10);
  long long items_us = 0;
  for (const TestItem& item : test_items) items_us += item.time_us;
  passes_seen++;
  ProcessUsage usage = read_process_usage();
  record("repeat %u %llu %lld %llu %llu %u", passes_seen, pass_us, items_us,
         static_cast<unsigned long long>(usage.rss_kib),
         static_cast<unsigned long long>(usage.peak_kib), usage.fds);
  if (passes_seen >= passes_wanted) sync_running.store(0);
}

constexpr const char kItemLine[] = "test item:";
constexpr const char kTimeLine[] = "test time:";
char marked_item[256];

// The timing pass logs the item's name just before its first clock reading
// and the time just after its second: between the two lines lie the item,
// the two readings and the forming of the second line.
void on_marked_line(const char*, const char* message) {
  if (starts_with(message, kItemLine)) {
    snprintf(marked_item, sizeof(marked_item), "%s", message + strlen(kItemLine));
    marked_item[strcspn(marked_item, "\n")] = '\0';
    begin_counted_item();
  } else if (starts_with(message, kTimeLine)) {
    end_counted_item(marked_item);
  }
}

}  // namespace

uint64_t run_library_pass(const char* side, bool mark_items) {
  set_bench_log_handler(mark_items ? on_marked_line : nullptr);
  sync_running.store(1);
  uint64_t result[2] = {0, 0};
  DoFileApiTest(0, result);
  for (const TestItem& item : test_items) {
    record("pass %s %s %lld", side, item.name, static_cast<long long>(item.time_us));
  }
  uint64_t failures = api_res[1].load();
  return record_failures(side, failures);
}

uint64_t run_repeating(uint32_t passes) {
  passes_wanted = passes;
  passes_seen = 0;
  set_bench_log_handler(on_repeat_line);
  sync_running.store(1);
  uint64_t result[2] = {0, 0};
  // Any nonzero minutes select the repeating mode; they are only logged.
  DoFileApiTest(30, result);
  uint64_t failures = api_res[1].load();
  return record_failures("repeat", failures);
}

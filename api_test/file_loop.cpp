/*
 * Forms each numbered path in the shared api_path just before the item's call uses it.
 */
#include "api_test/file_loop.h"

#include "api_test/api_paths.h"
#include "api_test/items.h"
#include "base/run_state.h"

void run_file_loop(const FileLoop& loop) {
  if (!is_running()) return;
  for (uint32_t i = 0; i < times; i++) {
    format_api_path(loop.folder, loop.prefix, i);
    // A failure ends this pass only; the negative pass still runs.
    if (!loop.positive(api_path, i)) break;
    if (!is_running()) return;
  }
  if (loop.negative == nullptr || !is_running()) return;
  for (uint32_t i = 0; i < times; i++) {
    format_api_path(API_INVALID_DIR, loop.prefix, i);
    loop.negative(api_path);
    if (!is_running()) return;
  }
}

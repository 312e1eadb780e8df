/*
 * Returns the process to its just-loaded state by running each module's own reset, and zeroes the
 * item times itself.
 */
#include "jni/process_state.h"

#include "api_test/api_driver.h"
#include "api_test/item_table.h"
#include "jni/callback_channel.h"
#include "base/run_state.h"
#include "sync_test/sync_driver.h"
#include "sync_test/sync_worker.h"

void reset_process_state() {
  reset_run_state();
  reset_callback_channels();
  reset_api_driver();
  for (TestItem& item : test_items) item.time_us = 0;
  reset_sync_driver();
  reset_reboot_once();
}

// The sync test's drivers: argument checks, the folder tree, the redirection
// of standard output to the test's log file, the test case and its result.
#pragma once

#include <cstdint>

// Thread count and count limit of the running test case, stored by the driver.
extern uint32_t test_threads;
extern int32_t test_times;

// Run test case 1 (close time) or 2 (sync-reboot). Return -1 for a zero count
// or a null result area (nothing done), else -1 when a failure was counted
// and 0 when none was; `result` receives both slots of sync_res.
int32_t syncTest1(uint32_t threads, int32_t times, uint64_t* result);
int32_t syncTest2(uint32_t threads, int32_t times, uint64_t* result);

// Creates and checks the sync folder, its log folder and its files folder.
void init();

// When `name` does not exist: logs it, clears the run flag and delivers
// stateCallback(state_error). The caller goes on either way.
void check_mkdir_sync(const char* name);

// Ends a start: closes the redirected log stream and gives the process its
// own standard output back, then removes the sync folder when slot 1 of
// sync_res is 0.
void finish();

// The driver as just loaded: counts 0, and standard output given back when a
// start left it redirected.
void reset_sync_driver();

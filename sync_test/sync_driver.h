// The sync test's drivers: argument checks, the folder tree, the redirection
// of standard output to the test's log file, the test case and its result.
#pragma once

#include <cstdint>

// Thread count and count limit of the running test case, stored by the driver.
extern uint32_t test_threads;
extern int32_t test_times;

// Failures that the current start counted before its test case ran (links
// in the place of its folders, of its log file): a test case that loads
// saved counters into sync_res adds them again.
extern uint64_t start_failures;

// Run test case 1 (close time) or 2 (sync-reboot). Return -1 for a zero count
// or a null result area (nothing done), else -1 when a failure was counted
// and 0 when none was; `result` receives both slots of sync_res.
int32_t syncTest1(uint32_t threads, int32_t times, uint64_t* result);
int32_t syncTest2(uint32_t threads, int32_t times, uint64_t* result);

// Creates and checks the sync folder, its log folder and its files folder.
// A link in the place of one is removed as a link, a folder made in its
// place, and counted as a failure.
void init();

// When `name` is not a real folder (missing, a file, or a link in it or
// above it): logs it, clears the run flag and delivers
// stateCallback(state_error). The caller goes on either way.
void check_mkdir_sync(const char* name);

// Ends a start: closes the redirected log stream and gives the process its
// own standard output back, then removes the sync folder when slot 1 of
// sync_res is 0 and it is a real folder (a link there is removed as a link
// and counted).
void finish();

// The driver as just loaded: counts 0, and standard output given back when a
// start left it redirected.
void reset_sync_driver();

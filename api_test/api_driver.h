// The file API test from start to end: empties and prepares the work
// folders, runs one timing pass or pass after pass until the run flag is
// cleared, appends the result tables and removes the work folder when no
// item failed.
#pragma once

#include <cstdint>

// `test_mins` 0 runs one pass; any other value repeats passes until stopped
// (the minutes are only logged). Returns -1 for a null `result`, else 0.
int32_t DoFileApiTest(int32_t test_mins, uint64_t* result);

// When anything still stands at `name` after its removal (a link included,
// or a link above it that keeps it from being looked at): logs it, clears
// the run flag and delivers stateCallback(state_error). The caller goes on
// either way.
void check_rmdir_api(const char* name);

// When `name` is not a real folder after its creation (missing, a file, or a
// link in it or above it): as check_rmdir_api.
void check_mkdir_api(const char* name);

// Forgets the remembered values (once flag, stored test minutes) as if the
// library were just loaded.
void reset_api_driver();

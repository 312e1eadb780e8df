// Test case 2: one round per boot; each round checks and deletes the files
// of the round before the restart and writes the other folder.
#pragma once

#include <cstdint>

// Runs the sync-reboot test with the stored thread count and round limit.
// Every thread it started has ended when it returns.
void test_case2();

// Body of a worker thread of the sync-reboot test; `arg` is its ThreadSlot.
void* do_test_fun2(void* arg);

// The look at what the previous round left behind, by the round's last type
// (0: B was written last, 1: A was, 2: first run): logs and lists an
// unexpected state of the folders, checks and deletes the previous round's
// folder, and counts one failure in sync_res when the round failed. Returns
// true when the round counts as failed.
bool review_previous_round(int32_t last_type);

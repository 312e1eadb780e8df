/*
 * Defines the shared flag and counters with the values they hold at load.
 */
#include "jni/run_state.h"

std::atomic<int32_t> sync_running{0};
std::atomic<uint64_t> api_res[2] = {{0}, {0}};
std::atomic<uint64_t> sync_res[2] = {{0}, {0}};
int32_t sync_size_MB = 1024;

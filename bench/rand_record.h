// A recorder of the values that rand() returns. The sync benchmark links
// with rand wrapped (-Wl,--wrap=rand): every call goes through the recorder
// to the system library's rand, and while recording is on the value is kept,
// so that the reference worker can replay the chunks that the worker drew.
#pragma once

#include <cstddef>

void start_rand_recording();
void stop_rand_recording();
// The values kept since the last start; null after an overflow.
const int* recorded_draws(size_t* count);

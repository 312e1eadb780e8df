// Placeholder until the close-time test lands: no round runs.
#include "sync_test/close_time_test.h"

void test_case1() {}

// Placeholder until the sync-reboot test lands: no round runs.
#include "sync_test/sync_reboot_test.h"

void test_case2() {}

// Test case 2: one round per boot; each round checks and deletes the files
// of the round before the restart and writes the other folder.
#pragma once

void test_case2();

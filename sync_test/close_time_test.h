// Test case 1: rounds of workers that write, sync and close their files,
// with the averaged close times appended to the result file.
#pragma once

void test_case1();

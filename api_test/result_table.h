// The result file of the file API test: one table of the fourteen item names
// and times appended per call.
#pragma once

// Appends a block with the current clock text and the times that the item
// table holds. A result file that cannot be opened loses the block silently.
void print_test_result();

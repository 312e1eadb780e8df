// Marks around the items for counting their instructions: when the program
// runs under valgrind's callgrind tool, the counts are zeroed before an item
// and dumped after it under the item's name (one dump file per item); in any
// other run the marks do nothing. A build without valgrind's headers has no
// marks.
#pragma once

void begin_counted_item();
void end_counted_item(const char* name);

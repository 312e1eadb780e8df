#include "bench/instruction_marks.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>

// The client requests expand to code that the compiler's warnings flag.
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"

void begin_counted_item() { CALLGRIND_ZERO_STATS; }

void end_counted_item(const char* name) { CALLGRIND_DUMP_STATS_AT(name); }

#else

void begin_counted_item() {}

void end_counted_item(const char*) {}

#endif

// Which calls are the library's: those whose return address lies in the
// code of the object named by FILESYS_LATENCY_CALLER (default
// "libjni_filesys_test.so"; the name of the program itself names the
// program). The JVM's own calls, and those of every other library, are
// passed on untimed.
#pragma once

#include <cstdint>

// Remembers the object to watch; called once when the wrapper is loaded.
void init_caller_range(const char* object_name);

// True when `return_address` lies in the watched object's code. The first
// call from an object looks the object up (once per thread and object); every
// later one compares two addresses.
bool called_from_library(uintptr_t return_address);

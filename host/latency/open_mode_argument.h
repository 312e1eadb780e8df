// The mode argument of an interposed open call, for wrappers of open and
// openat (the latency wrapper, the tests' fault hooks).
#ifndef HOST_LATENCY_OPEN_MODE_ARGUMENT_H
#define HOST_LATENCY_OPEN_MODE_ARGUMENT_H

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

// The mode argument of an open call in `mode`: it is passed only with
// O_CREAT or O_TMPFILE in `flags`, the last named argument.
#define TAKE_OPEN_MODE(flags, mode)                                      \
  do {                                                                  \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) { \
      va_list args_;                                                    \
      va_start(args_, flags);                                           \
      (mode) = static_cast<mode_t>(va_arg(args_, int));                 \
      va_end(args_);                                                    \
    }                                                                   \
  } while (0)

#endif

/*
 * Holds the name tables indexed by CallKind and CallerPart, whose order must follow the enums, and
 * finds an item's part by its name.
 */
#include "host/latency/call_kinds.h"

#include <cstring>

const char* const kCallNames[kCallKindCount] = {
    "open",   "close",  "access", "stat",  "chmod", "rename", "utime",
    "write",  "read",   "fsync",  "sync",  "remove", "unlink", "mkdir",
    "rmdir",  "fopen",  "fwrite", "fflush", "fread", "fclose", "system", "fflush(stdout)", "fflush(stderr)",
};

const char* const kCallerPartNames[kCallerPartCount] = {
    "driver", "create", "access", "stat",   "chmod", "rename", "flush",  "utime", "sync",
    "write",  "read",   "remove", "unlink", "mkdir", "rmdir",  "worker", "once-step",
};

CallerPart item_part(const char* name) {
  // Only the item slots, 1 to 14, are compared, so "worker" gives kDriver, as an unknown name
  // does.
  for (int part = kFirstItem; part < kFirstItem + kItemCount; part++) {
    if (strcmp(name, kCallerPartNames[part]) == 0) return static_cast<CallerPart>(part);
  }
  return kDriver;
}

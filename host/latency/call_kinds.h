// What the latency wrapper records: the calls it times and the parts of a
// test (the file API test's items, the sync test's workers) that it
// attributes them to.
#pragma once

#include <cstdint>

// The calls of the library that are timed, in the order of the records.
enum CallKind : uint8_t {
  kOpen,
  kClose,
  kAccess,
  kStat,
  kChmod,
  kRename,
  kUtime,
  kWrite,
  kRead,
  kFsync,
  kSync,
  kRemove,
  kUnlink,
  kMkdir,
  kRmdir,
  kFopen,
  kFwrite,
  kFflush,
  kFread,
  kFclose,
  kSystem,
  // fflush of the standard streams, apart from that of the test's files.
  kFflushStdout,
  kFflushStderr,
  kCallKindCount
};

// The call's name; the calls before kFflushStdout are named as their
// symbols in the C library.
extern const char* const kCallNames[kCallKindCount];

// Who made a call: the file API test's driver (anything outside an item), one
// of its fourteen items, a sync worker, or a worker in its once-step (the
// state files and the restart request). The sync test's own thread is the
// driver too.
enum CallerPart : uint8_t {
  kDriver = 0,
  kFirstItem = 1,
  kItemCount = 14,
  kWorker = kFirstItem + kItemCount,
  kOnceStep,
  kCallerPartCount
};

// The part's name as the records hold it: "driver", the item's name as the
// item table has it ("create" ... "rmdir"), "worker" or "once-step".
extern const char* const kCallerPartNames[kCallerPartCount];

// The part of the item named `name`, or kDriver for a name that is not an item's.
CallerPart item_part(const char* name);

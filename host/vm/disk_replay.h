// Replays a write log (write_log.h) onto a copy of the disk it was recorded
// on: the copy keeps the disk's holes, and each write entry puts its data at
// its sectors. A discard zeros its sectors (a hole), or, on a disk that
// ignores discards (the emulator's default for a virtual disk), changes
// nothing.
#ifndef FILESYS_VM_DISK_REPLAY_H
#define FILESYS_VM_DISK_REPLAY_H

#include <cstdint>
#include <string>

#include "host/vm/write_log.h"

namespace disk_replay {

// Copies the regular file `base_fd` to `out_fd` (empty, opened for writing):
// the data regions only, so that the copy has the base's holes and size.
bool copy_sparse(int base_fd, int out_fd, std::string* error);

// How a replay treats a discard entry.
enum class Discards { zero, keep };

// Applies the first `applied` entries of `log`, read from `log_fd`, to the
// disk image `disk_fd`, in order.
bool apply(int log_fd, const write_log::Log& log, uint64_t applied, int disk_fd, std::string* error,
           Discards discards = Discards::zero);

}  // namespace disk_replay

#endif

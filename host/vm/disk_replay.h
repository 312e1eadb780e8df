// Replays a write log (write_log.h) onto a copy of the disk it was recorded
// on: the copy keeps the disk's holes, and each write entry puts its data at
// its sectors, each discard zeros its sectors (a hole, as the virtual disk's
// image file makes of a discard).
#ifndef FILESYS_VM_DISK_REPLAY_H
#define FILESYS_VM_DISK_REPLAY_H

#include <cstdint>
#include <string>

#include "host/vm/write_log.h"

namespace disk_replay {

// Copies the regular file `base_fd` to `out_fd` (empty, opened for writing):
// the data regions only, so that the copy has the base's holes and size.
bool copy_sparse(int base_fd, int out_fd, std::string* error);

// Applies the first `applied` entries of `log`, read from `log_fd`, to the
// disk image `disk_fd`, in order.
bool apply(int log_fd, const write_log::Log& log, uint64_t applied, int disk_fd, std::string* error);

}  // namespace disk_replay

#endif

// The forgetful storage's file system: the FUSE operations over a backing
// folder, the modes, and the power cut. README.md beside this file has the
// rules of each mode.
#ifndef FORGETFUL_FORGETFUL_FS_H
#define FORGETFUL_FORGETFUL_FS_H

#define FUSE_USE_VERSION 314
#include <fuse.h>

#include <cstdint>
#include <string>

#include "host/forgetful/forgetful_modes.h"

struct ForgetfulOptions {
  // torn-writes: the seed of where each cut tears a file's unsynced writes.
  uint64_t seed = 1;
  // lying-delay: a file's unsynced data is written back this long after it
  // first became dirty.
  unsigned write_back_ms = 5000;
  // strict-names: every pending name becomes durable this often (0: never;
  // only a folder's fsync makes names durable).
  unsigned commit_ms = 0;
};

// Serves the folder open at backing_fd (kept open; the mount may cover it)
// and starts the write-back or commit timer where the mode has one.
void forgetful_setup(ForgetfulMode mode, int backing_fd, const ForgetfulOptions& options);
// Stops the timer and removes the daemon's private folder from the backing.
void forgetful_shutdown();

ForgetfulMode forgetful_mode();

// record-start (boot_record.h), with no operation running meanwhile.
std::string forgetful_record_start(const std::string& spill_folder, std::string* summary);

// The operations for fuse_new.
const struct fuse_operations* forgetful_operations();

// What a power cut did.
struct CutReport {
  uint64_t dropped_bytes = 0;
  uint64_t dropped_files = 0;
  uint64_t vanished_names = 0;
  uint64_t restored_names = 0;  // strict-names: durable names that the boot had removed or renamed
  std::string files;  // one line per file whose volatile state was dropped: "dropped BYTES PATH\n"
  int error = 0;      // errno of a name that could not be removed or restored, else 0
};

// The power cut: every volatile byte and size change is dropped (or, by the
// mode's rules, partly kept), handles opened before it fail with EIO from now
// on, names that were not durable vanish, and a running record ends.
CutReport forgetful_cut();

// After a session's loop has ended (unmount or remount): frees every handle
// the kernel did not release; volatile state stays until a cut.
void forgetful_session_ended();

// "mode=M volatile-bytes=N files=F cuts=C record=R boundaries=B": the state in one line.
std::string forgetful_status();

#endif

// The forgetful storage's file system: the FUSE operations over a backing
// folder, the modes, and the power cut. README.md beside this file has the
// rules of each mode.
#ifndef FORGETFUL_FORGETFUL_FS_H
#define FORGETFUL_FORGETFUL_FS_H

#define FUSE_USE_VERSION 314
#include <fuse.h>

#include <cstdint>
#include <string>

enum class ForgetfulMode { honest, lying_data, lying_all };

// The modes by their names on the command line, in the order --list-modes
// prints them (the host's list is checked against it).
struct ForgetfulModeName {
  ForgetfulMode mode;
  const char* name;
};
constexpr int kForgetfulModeCount = 3;
extern const ForgetfulModeName kForgetfulModes[kForgetfulModeCount];

// The mode named `text` (one of kForgetfulModes); false for any other text.
bool parse_forgetful_mode(const std::string& text, ForgetfulMode* mode);
const char* forgetful_mode_name(ForgetfulMode mode);

// Serves the folder open at backing_fd (kept open; the mount may cover it).
void forgetful_setup(ForgetfulMode mode, int backing_fd);

// The operations for fuse_new.
const struct fuse_operations* forgetful_operations();

// What a power cut did.
struct CutReport {
  uint64_t dropped_bytes = 0;
  uint64_t dropped_files = 0;
  uint64_t vanished_names = 0;
  std::string files;  // one line per file whose volatile state was dropped: "dropped BYTES PATH\n"
  int error = 0;      // errno of a name that could not be removed (lying-all), else 0
};

// The power cut: every volatile byte and size change is dropped, handles
// opened before it fail with EIO from now on, and in lying-all every name
// created since the last cut is removed from the backing folder.
CutReport forgetful_cut();

// After a session's loop has ended (unmount or remount): frees every handle
// the kernel did not release; volatile state stays until a cut.
void forgetful_session_ended();

// "mode=M volatile-bytes=N files=F cuts=C": the state in one line.
std::string forgetful_status();

#endif

// The forgetful storage's modes: the one list of their names, with what each
// keeps at a power cut. README.md beside this file has each mode's rules and
// the file-system behaviour it stands for.
#ifndef FORGETFUL_FORGETFUL_MODES_H
#define FORGETFUL_FORGETFUL_MODES_H

#include <string>

enum class ForgetfulMode {
  honest,
  lying_data,
  lying_all,
  strict_names,
  keep_size,
  lose_round,
  torn_writes,
  lying_delay,
};

struct ForgetfulModeInfo {
  ForgetfulMode mode;
  const char* name;     // on command lines: "honest", "strict-names", ...
  const char* summary;  // one line for the usage text
};

// Every mode, in the order --list-modes prints them.
inline constexpr ForgetfulModeInfo kForgetfulModes[] = {
    {ForgetfulMode::honest, "honest", "data durable at its file's fsync, names at once"},
    {ForgetfulMode::lying_data, "lying-data",
     "fsync does nothing; data written back when a live process closes the file"},
    {ForgetfulMode::lying_all, "lying-all", "as lying-data, and every name made since the last cut vanishes"},
    {ForgetfulMode::strict_names, "strict-names",
     "as honest, but names durable only at their folder's fsync (or a commit)"},
    {ForgetfulMode::keep_size, "keep-size", "as honest, but a cut keeps each file's size: unsynced bytes read as zeros"},
    {ForgetfulMode::lose_round, "lose-round",
     "as honest, but the round's new files in sync_files/A and B vanish at a cut"},
    {ForgetfulMode::torn_writes, "torn-writes",
     "as honest, but a seeded part of the unsynced writes survives, torn at a 4 KiB boundary"},
    {ForgetfulMode::lying_delay, "lying-delay",
     "fsync does nothing; data written back a delay after it was written, closed or not"},
};

// Parses a mode's name; false for anything else.
bool parse_forgetful_mode(const std::string& text, ForgetfulMode* mode);
const char* forgetful_mode_name(ForgetfulMode mode);

// True when fsync and O_SYNC writes make data durable (every mode but the
// lying ones).
bool mode_keeps_sync_promise(ForgetfulMode mode);

#endif

// The two state files that carry the sync-reboot test across restarts of the
// device: the flag file (which folder the last round wrote: "1" for A, "0"
// for B, a single character) and the counters file ("total,failures", two
// unsigned decimal numbers and nothing else). Every access opens the file,
// reads or writes it and closes it again.
//
// The storage is shared and may hold anything in place of a state file: the
// readers open it beneath /sdcard without following a link, in its place or
// above it, and without waiting on a FIFO or device, accept only a regular
// file and read at most kStateReadBound bytes of it. The writers work in the
// sync folder opened beneath /sdcard and replace a file only once its new
// content is on storage, so that a restart at any moment leaves the old file
// or the new one.
#pragma once

#include <cstddef>
#include <cstdint>

// Last type of a sync-reboot round: what the flag file says the round before
// the restart wrote.
constexpr int32_t kLastWroteB = 0;  // flag "0"
constexpr int32_t kLastWroteA = 1;  // flag "1"
constexpr int32_t kFirstRun = 2;    // no flag file: nothing to check

// Bytes a reader looks at: more than the longest counters file, two
// twenty-digit numbers and a comma.
constexpr size_t kStateReadBound = 64;

// The first byte of the flag file, or EOF when the file is empty, missing,
// cannot be read or is not a regular file.
int read_flag_byte();

// What the readers make of that byte.
// Start letter of the sync-reboot test's start line: 'A' for "0", else 'B'.
char flag_start_letter(int flag_byte);
// Last type of a round: kLastWroteB for "0", kLastWroteA for "1", kFirstRun
// for anything else.
int32_t flag_last_type(int flag_byte);
// Folder number of a worker: kWorkerFolderB for "1", else kWorkerFolderA.
int32_t flag_worker_folder(int flag_byte);

// What one reader found in a state file.
enum class StateFileRead {
  kAbsent,   // no file of that name
  kRead,     // a regular file, read
  kDamaged,  // there but unreadable, not a regular file, or not in its format
};

// Reads the counters file. kRead when its first field is a decimal count
// without a sign (blanks before it are skipped); the second field, after a
// comma, is 0 when it holds no number, and a sign or a count beyond 64 bits
// in either field is damage. `total` and `failures` change only on kRead.
// `why` receives the text for a damaged file's log line.
StateFileRead read_counters_file(uint64_t* total, uint64_t* failures, const char** why);

// The state of a sync-reboot series as both files give it.
struct SeriesState {
  StateFileRead status;  // kAbsent: a first run (both absent); kRead: both
                         // intact; kDamaged: anything else
  int32_t last_type;     // of the flag file; kFirstRun unless kRead
  uint64_t total;        // of the counters file, on kRead
  uint64_t failures;
};

// Reads both state files. Only both absent is a first run; a file that is
// damaged, or one without the other, makes the state damaged, and one line
// saying which file and why is logged.
SeriesState read_series_state();

// Replace the flag file with "1" for folder number kWorkerFolderA and "0"
// for any other, and the counters file with "total,failures": whatever has
// the temporary file's name in the same folder is removed by its name, the
// temporary file created anew (O_EXCL), written, flushed, synced, closed,
// renamed over the old file, and the folder synced. Return null when the new file is on
// storage, else the text of the error that stopped it (the old file is then
// unchanged unless only the folder's sync failed).
const char* write_flag_file(int32_t folder_number);
const char* write_counters_file(uint64_t total, uint64_t failures);

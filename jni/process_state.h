// The library's process-lifetime state in one place, for tests that run many
// cases in one process: every case can begin with the library as just
// loaded. No test may be running when it is called.
#pragma once

// Clears the run flag, the stop epoch and the marks of running tests, the
// result pairs, the write volume, both saved channels, the file API driver's
// remembered values, the item times, the sync driver's counts and output
// redirection, and the worker's once-step mark.
void reset_process_state();

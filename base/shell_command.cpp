/*
 * Runs a shell command synchronously, keeping its status only to discard it.
 */
#include "base/shell_command.h"

#include <cstdlib>

void run_ignoring_status(const char* command) {
  int status = system(command);
  (void)status;
}

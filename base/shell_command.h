// Commands for the device's command interpreter.
#pragma once

// Runs `command` through system() and waits for it to end. Its status is not
// examined: the callers check the outcome on the storage when it matters.
void run_ignoring_status(const char* command);

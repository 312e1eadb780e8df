package com.kelm.kalvoro.test.filesys.runner;

/** A run that cannot go on: its one-line message (cause and fix) and the exit status of ./run. */
final class RunError extends Exception {
    private static final long serialVersionUID = 1L;

    static final int PASSED = 0;
    static final int FAILURES = 1;
    static final int USAGE = 2;
    static final int REFUSED = 3;

    final int status;

    RunError(int status, String message) {
        super(message);
        this.status = status;
    }
}

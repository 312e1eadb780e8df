package com.kelm.kalvoro.test.filesys;

import com.kelm.kalvoro.test.filesys.FileSysEvent.Callback;
import com.kelm.kalvoro.test.filesys.FileSysEvent.Test;

/**
 * The sync test of libjni_filesys_test.so.
 *
 * {@link #syncTest} runs the whole test on the calling thread and returns when
 * it has ended; {@link #syncTestStop} may be called from any other thread and
 * returns at once. stateCallback and syncCallback arrive on the thread of
 * syncTest, rebootCallback on a worker thread of the test.
 *
 * This host stands in for a device: rebootCallback "restarts the device" by
 * ending the process at once with {@link #REBOOT_EXIT_STATUS}, as a power
 * switch would. No shutdown hook or finalizer runs, buffered Java output is
 * lost, and the other workers are cut off wherever they are, possibly in the
 * middle of a write. The listener receives the reboot event first, on the
 * worker thread, and must have written out whatever it wants kept before it
 * returns. A supervisor starts the next boot on the same storage. Inside a
 * machine that its supervisor resets, the system property
 * {@value RestartChannel#PROPERTY} names a channel instead: the request is
 * announced there and the process keeps running until the reset.
 */
public final class FileSysSync {
    /** Exit status of a process ended by rebootCallback: a device restart was requested. */
    public static final int REBOOT_EXIT_STATUS = 64;

    static {
        FileSysLibrary.load();
    }

    private final FileSysListener listener;

    public FileSysSync(FileSysListener listener) {
        this.listener = listener;
    }

    /**
     * Runs test case 1 (close time) or 2 (sync-reboot). Returns 0 when the test
     * ran, -1 when it could not start (an unknown test case; a missing callback,
     * with its NoSuchMethodError thrown instead).
     */
    public native int syncTest(String name, int test_case, int test_threads, int test_times, int test_size_MB);

    /** Asks the running test (of either kind: the run flag is shared) to end; returns 0. */
    public native int syncTestStop();

    private void stateCallback(int state) {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.STATE, state);
    }

    private void syncCallback(int total, int failures) {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.SYNC, total, failures);
    }

    private void rebootCallback() {
        try {
            FileSysEvent.deliver(listener, Test.SYNC, Callback.REBOOT);
        } finally {
            RestartChannel.announceAndHold();
            Runtime.getRuntime().halt(REBOOT_EXIT_STATUS);
        }
    }
}

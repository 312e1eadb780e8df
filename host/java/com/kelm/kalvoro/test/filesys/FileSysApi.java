package com.kelm.kalvoro.test.filesys;

import com.kelm.kalvoro.test.filesys.FileSysEvent.Callback;
import com.kelm.kalvoro.test.filesys.FileSysEvent.Test;

/**
 * The file API test of libjni_filesys_test.so.
 *
 * {@link #apiTest} runs the whole test on the calling thread and returns when
 * it has ended, so call it on a thread of its own; {@link #apiTestStop} may be
 * called from any other thread and returns at once. The library calls the two
 * callbacks below on the thread of apiTest; each becomes one event for the
 * listener.
 */
public final class FileSysApi {
    static {
        FileSysLibrary.load();
    }

    private final FileSysListener listener;

    public FileSysApi(FileSysListener listener) {
        this.listener = listener;
    }

    /**
     * Runs the test: one pass when {@code test_mins} is 0, else pass after pass
     * until stopped. Returns 0 when the test ran, -1 when it could not start
     * (a missing callback, with its NoSuchMethodError thrown instead).
     */
    public native int apiTest(String name, int test_mins);

    /** Asks the running test (of either kind: the run flag is shared) to end; returns 0. */
    public native int apiTestStop();

    /** Called by the library with a state code of {@link FileSysEvent}. */
    private void stateCallback(int state) {
        FileSysEvent.deliver(listener, Test.API, Callback.STATE, state);
    }

    /** Called by the library after each pass of the repeating mode. */
    private void apiCallback(int passIndex, int failures) {
        FileSysEvent.deliver(listener, Test.API, Callback.API, passIndex, failures);
    }
}

package com.kelm.kalvoro.test.filesys;

import com.kelm.kalvoro.test.filesys.FileSysEvent.Callback;
import com.kelm.kalvoro.test.filesys.FileSysEvent.Test;

/**
 * FileSysSync without rebootCallback, for the cases of a start that the
 * library refuses. It takes the host class's place on the class path, so the
 * library binds to it as usual.
 */
public final class FileSysSync {
    static {
        FileSysLibrary.load();
    }

    private final FileSysListener listener;

    public FileSysSync(FileSysListener listener) {
        this.listener = listener;
    }

    public native int syncTest(String name, int test_case, int test_threads, int test_times, int test_size_MB);

    public native int syncTestStop();

    private void stateCallback(int state) {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.STATE, state);
    }

    private void syncCallback(int total, int failures) {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.SYNC, total, failures);
    }
}

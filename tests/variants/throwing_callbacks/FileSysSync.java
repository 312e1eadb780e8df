package com.kelm.kalvoro.test.filesys;

import com.kelm.kalvoro.test.filesys.FileSysEvent.Callback;
import com.kelm.kalvoro.test.filesys.FileSysEvent.Test;

/**
 * FileSysSync for the throwing-callback case: every callback tells the
 * listener and then throws back into the library, rebootCallback included,
 * which here throws instead of ending the process. It takes the host class's
 * place on the class path, so the library binds to it as usual.
 */
public final class FileSysSync {
    public static final int REBOOT_EXIT_STATUS = 64;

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
        throw new IllegalStateException("stateCallback throws");
    }

    private void syncCallback(int total, int failures) {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.SYNC, total, failures);
        throw new IllegalStateException("syncCallback throws");
    }

    private void rebootCallback() {
        FileSysEvent.deliver(listener, Test.SYNC, Callback.REBOOT);
        throw new IllegalStateException("rebootCallback throws");
    }
}

package com.kelm.kalvoro.test.filesys;

import com.kelm.kalvoro.test.filesys.FileSysEvent.Callback;
import com.kelm.kalvoro.test.filesys.FileSysEvent.Test;

/**
 * FileSysApi without apiCallback, for the cases of a start that the library
 * refuses. It takes the host class's place on the class path, so the library
 * binds to it as usual.
 */
public final class FileSysApi {
    static {
        FileSysLibrary.load();
    }

    private final FileSysListener listener;

    public FileSysApi(FileSysListener listener) {
        this.listener = listener;
    }

    public native int apiTest(String name, int test_mins);

    public native int apiTestStop();

    private void stateCallback(int state) {
        FileSysEvent.deliver(listener, Test.API, Callback.STATE, state);
    }
}

package com.kelm.kalvoro.test.filesys;

/**
 * Receives the callbacks of the library, one event per callback, on the thread
 * that the library calls back on: the thread of the start call, except for
 * rebootCallback, which arrives on a worker thread of the sync test.
 *
 * An exception thrown here goes back into the library, which logs and clears
 * it and goes on with the test.
 */
@FunctionalInterface
public interface FileSysListener {
    void onEvent(FileSysEvent event);
}

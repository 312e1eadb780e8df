package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.util.concurrent.TimeUnit;

/**
 * The forgetful storage watched while a boot runs on it, on a thread of its
 * own: the daemon's process every {@value #LOOK_MILLIS} ms, and its answer
 * to a status command every {@value #STATUS_MILLIS} ms (within the client's
 * bound). A storage that stopped (its daemon gone, stopped by SIGSTOP, or
 * stuck) ends the boot at once: nothing the boot does on it can succeed,
 * not even a wind-down, and what the boot would log from then on (failed
 * writes, "Transport endpoint is not connected") is the storage's failure,
 * not the library's. {@link #check} names it.
 */
final class StorageWatch implements AutoCloseable {
    /** How often the daemon's process is looked at. */
    static final long LOOK_MILLIS = 200;
    /** How often the daemon is asked for its status while a boot runs. */
    static final long STATUS_MILLIS = 5_000;

    private final ForgetfulStorage storage;
    private final Runnable endBoot;
    private volatile boolean closed;
    private volatile ForgetfulStorage.StoppedException failure;

    /** Watches {@code storage} until closed; {@code endBoot} ends the boot when the storage stops. */
    StorageWatch(ForgetfulStorage storage, Runnable endBoot) {
        this.storage = storage;
        this.endBoot = endBoot;
        Thread thread = new Thread(this::watch, "storage-watch");
        // A status command in flight when the boot ends finishes within its bound; nothing waits for it.
        thread.setDaemon(true);
        thread.start();
    }

    private void watch() {
        long nextStatus = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(STATUS_MILLIS);
        while (!closed) {
            try {
                Thread.sleep(LOOK_MILLIS);
                storage.checkAlive();
                if (System.nanoTime() >= nextStatus) {
                    storage.status();
                    nextStatus = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(STATUS_MILLIS);
                }
            } catch (ForgetfulStorage.StoppedException e) {
                if (closed) return;
                failure = e;
                endBoot.run();
                return;
            } catch (IOException e) {
                // a reply other than ok: the daemon answers, so it serves
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    /**
     * After boot {@code boot} has ended: throws the StoppedException that
     * ended it, or the one of a daemon that no longer answers now (so a boot
     * that its storage failed at its very end is not taken for the library's).
     */
    void check(int boot) throws ForgetfulStorage.StoppedException {
        close();
        ForgetfulStorage.StoppedException seen = failure;
        if (seen == null) {
            try {
                storage.status();
            } catch (ForgetfulStorage.StoppedException e) {
                seen = e;
            } catch (IOException e) {
                // it answered
            }
        }
        if (seen != null) throw seen.during(boot);
    }

    @Override
    public void close() {
        closed = true;
    }
}

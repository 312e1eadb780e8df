package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;

/**
 * The stop of a series of boots: the process of the boot in progress, whether
 * a stop came, and whether the series has ended. A stop sends SIGTERM to the
 * boot in progress (a boot started after the stop gets it at once), waits
 * until the series has ended, at most {@value #WAIT_MILLIS} ms, and then ends
 * the boot and every process it started with SIGKILL, saying so.
 */
final class SeriesStop {
    /** The most a stop waits for the boot in progress (its host gives its test 6 s to wind down). */
    static final long WAIT_MILLIS = 8_000;

    private final CountDownLatch ended = new CountDownLatch(1);
    private volatile boolean stopped;
    private Process current;

    boolean stopped() {
        return stopped;
    }

    /** Starts a boot's process as the one that a stop ends. */
    synchronized Process start(ProcessBuilder boot) throws IOException {
        Process process = boot.start();
        current = process;
        if (stopped) process.destroy();
        return process;
    }

    /** The boot's process has ended. */
    synchronized void bootEnded() {
        current = null;
    }

    /** The series has ended: a stop waiting for it returns. */
    void seriesEnded() {
        ended.countDown();
    }

    /** Stops the series; {@code lateLine} says what is killed when the boot outlives the wait. */
    void stop(Supplier<String> lateLine) {
        stopped = true;
        synchronized (this) {
            if (current != null) current.destroy();
        }
        try {
            if (ended.await(WAIT_MILLIS, TimeUnit.MILLISECONDS)) return;
            synchronized (this) {
                if (current != null && current.isAlive()) {
                    System.err.println(lateLine.get());
                    current.descendants().forEach(ProcessHandle::destroyForcibly);
                    current.destroyForcibly();
                }
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Runs {@code stop} on SIGINT or SIGTERM unless the series has ended. */
    void onSignal(Runnable stop, String threadName) {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (ended.getCount() > 0) stop.run();
        }, threadName));
    }
}

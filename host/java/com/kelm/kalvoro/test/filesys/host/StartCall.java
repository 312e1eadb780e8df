package com.kelm.kalvoro.test.filesys.host;

import java.util.function.IntSupplier;

/**
 * A blocking start call (apiTest, syncTest) run on a thread of its own, so
 * that the caller stays free to stop it from another thread and to wait for
 * its outcome: the value it returned, or what it threw (for example the
 * NoSuchMethodError of a missing callback).
 */
public final class StartCall {
    private final Thread thread;
    private volatile boolean returned;
    private volatile int result;
    private volatile Throwable thrown;

    private StartCall(String threadName, IntSupplier call) {
        thread = new Thread(() -> {
            try {
                result = call.getAsInt();
                returned = true;
            } catch (Throwable t) {
                thrown = t;
            }
        }, threadName);
    }

    /** Starts {@code call} on a new thread named {@code threadName}. */
    public static StartCall begin(String threadName, IntSupplier call) {
        StartCall started = new StartCall(threadName, call);
        started.thread.start();
        return started;
    }

    public String threadName() {
        return thread.getName();
    }

    /** Where the call's thread is now (its innermost frame), or "" when it has ended. */
    public String where() {
        StackTraceElement[] frames = thread.getStackTrace();
        return frames.length == 0 ? "" : frames[0].toString();
    }

    public boolean isDone() {
        return !thread.isAlive();
    }

    /** Waits until the call has ended. */
    public void await() throws InterruptedException {
        thread.join();
    }

    /** Waits at most {@code millis}; returns whether the call has ended. */
    public boolean await(long millis) throws InterruptedException {
        thread.join(millis);
        return isDone();
    }

    /** True when the call returned a value (rather than throwing); valid after it ended. */
    public boolean returned() {
        return returned;
    }

    /** The returned value; valid when {@link #returned()} is true. */
    public int result() {
        if (!returned) throw new IllegalStateException("the start call has not returned a value");
        return result;
    }

    /** What the call threw, or null. */
    public Throwable thrown() {
        return thrown;
    }
}

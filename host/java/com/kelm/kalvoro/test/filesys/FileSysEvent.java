package com.kelm.kalvoro.test.filesys;

import java.util.Arrays;

/** One callback of the library: which test and callback, its int arguments and the calling thread. */
public final class FileSysEvent {
    /** The test whose channel made the callback. */
    public enum Test {
        API("api"),
        SYNC("sync");

        public final String word;

        Test(String word) {
            this.word = word;
        }

        public static Test ofWord(String word) {
            for (Test test : values()) {
                if (test.word.equals(word)) return test;
            }
            throw new IllegalArgumentException("unknown test: " + word);
        }
    }

    /** The callbacks with their Java method names and argument counts. */
    public enum Callback {
        STATE("stateCallback", 1),
        API("apiCallback", 2),
        SYNC("syncCallback", 2),
        REBOOT("rebootCallback", 0);

        public final String methodName;
        public final int argumentCount;

        Callback(String methodName, int argumentCount) {
            this.methodName = methodName;
            this.argumentCount = argumentCount;
        }

        public static Callback ofMethodName(String name) {
            for (Callback callback : values()) {
                if (callback.methodName.equals(name)) return callback;
            }
            throw new IllegalArgumentException("unknown callback: " + name);
        }
    }

    /** State codes passed to stateCallback. */
    public static final int STATE_ERROR = 0;
    public static final int STATE_FINISHED = 1;
    public static final int STATE_RUNNING = 2;

    public final Test test;
    public final Callback callback;
    public final String thread;
    private final int[] args;

    public FileSysEvent(Test test, Callback callback, String thread, int... args) {
        if (args.length != callback.argumentCount) {
            throw new IllegalArgumentException(callback.methodName + " takes " + callback.argumentCount
                    + " arguments, not " + args.length);
        }
        this.test = test;
        this.callback = callback;
        this.thread = thread;
        this.args = args.clone();
    }

    /** Argument {@code index} (from 0) as the library passed it. */
    public int arg(int index) {
        return args[index];
    }

    public int[] args() {
        return args.clone();
    }

    /** Builds the event for the current thread and hands it to {@code listener}, if any. */
    static void deliver(FileSysListener listener, Test test, Callback callback, int... args) {
        if (listener == null) return;
        listener.onEvent(new FileSysEvent(test, callback, Thread.currentThread().getName(), args));
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof FileSysEvent)) return false;
        FileSysEvent that = (FileSysEvent) other;
        return test == that.test && callback == that.callback && thread.equals(that.thread)
                && Arrays.equals(args, that.args);
    }

    @Override
    public int hashCode() {
        return (test.hashCode() * 31 + callback.hashCode()) * 31 + Arrays.hashCode(args);
    }

    @Override
    public String toString() {
        StringBuilder text = new StringBuilder(test.word).append(' ').append(callback.methodName).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) text.append(", ");
            text.append(args[i]);
        }
        return text.append(") on ").append(thread).toString();
    }
}

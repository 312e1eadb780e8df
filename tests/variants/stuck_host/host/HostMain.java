package com.kelm.kalvoro.test.filesys.host;

/**
 * A host whose test never winds down, for the runner's stop cases. It stands
 * in for the real launcher (FILESYS_RUN_CLASS_PATH puts its folder first on the class
 * path), ignores its arguments, and on SIGINT or SIGTERM waits in its
 * shutdown hook for a test that does not end, as a host does whose test is
 * blocked in a call that a stop cannot reach.
 */
public final class HostMain {
    private HostMain() {}

    public static void main(String[] args) {
        Runtime.getRuntime().addShutdownHook(new Thread(HostMain::waitForever, "wind-down"));
        waitForever();
    }

    private static void waitForever() {
        while (true) {
            try {
                Thread.sleep(60_000);
            } catch (InterruptedException e) {
                // a blocked test does not notice either
            }
        }
    }
}

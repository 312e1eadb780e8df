package com.kelm.kalvoro.test.filesys.e2e;

import java.util.Objects;

/** The assertions of the end-to-end and JVM reliability programs: each failed check is printed, and the process exits 1 if any failed. */
public final class Checks {
    private static int failed;
    private static int passed;

    private Checks() {}

    public static boolean check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.err.println("CHECK FAILED: " + what);
        }
        return ok;
    }

    public static boolean equal(Object expected, Object actual, String what) {
        boolean ok = Objects.equals(expected, actual);
        if (!ok) {
            what = what + "\n  expected: " + show(expected) + "\n  actual:   " + show(actual);
        }
        return check(ok, what);
    }

    private static String show(Object value) {
        return value == null ? "null" : value.toString().replace("\n", "\\n");
    }

    /** The checks that failed so far. */
    public static int failures() {
        return failed;
    }

    /** Ends the program: exit status 0 when every check passed, 1 otherwise. */
    public static void finish() {
        System.err.println(failed == 0 ? "all " + passed + " checks passed" : failed + " of " + (failed + passed) + " checks failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    /** Runs a case body; an exception it throws counts as a failed check. */
    public static void run(String caseName, ThrowingBody body) {
        try {
            body.run();
        } catch (Throwable t) {
            t.printStackTrace();
            check(false, caseName + " threw " + t);
        }
        finish();
    }

    public interface ThrowingBody {
        void run() throws Exception;
    }
}

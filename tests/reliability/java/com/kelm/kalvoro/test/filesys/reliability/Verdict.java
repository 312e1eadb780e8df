package com.kelm.kalvoro.test.filesys.reliability;

import java.util.Objects;

/** The checks of a reliability program: each failed one is printed; the program exits 1 if any failed. */
final class Verdict {
    private int failed;
    private int passed;

    boolean check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.err.println("CHECK FAILED: " + what);
        }
        return ok;
    }

    boolean equal(Object expected, Object actual, String what) {
        return check(Objects.equals(expected, actual), what + "\n  expected: " + expected + "\n  actual:   " + actual);
    }

    /** Prints the plain closing line and ends the program. */
    void finish() {
        System.err.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}

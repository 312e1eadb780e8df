package com.kelm.kalvoro.test.filesys.device;

/**
 * When a boot of a series ends: at its rebootCallback (the host ends at once,
 * while the other workers still write), or at a seeded random moment inside
 * its round (SIGKILL, a power loss), by its name on command lines (--cut).
 */
public enum CutMoment {
    REBOOT("reboot"), RANDOM("random");

    public final String word;

    CutMoment(String word) {
        this.word = word;
    }

    /** The moment named {@code word}, or IllegalArgumentException. */
    public static CutMoment parse(String word) {
        for (CutMoment moment : values()) {
            if (moment.word.equals(word)) return moment;
        }
        throw new IllegalArgumentException("--cut takes reboot or random (got '" + word + "')");
    }
}

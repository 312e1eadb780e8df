package com.kelm.kalvoro.test.filesys.device;

/**
 * The windows of the sync-reboot test's own protocol: stretches of a boot in
 * which a power cut leaves the library's state between two of its steps, so
 * that the next boot fails on a storage that kept every promise. The
 * protocol (the clean-up of the round before, then the workers, then the
 * once-step: the counters, then the flag, each by a synced rename and the
 * sync folder's fsync; at the series' end the sync folder's removal) gives
 * them; the cut boot's log lines mark each ({@link ProtocolSteps}).
 *
 * A cut outside every window leaves either the state before the round (the
 * next boot repeats the round) or the state after it (the next boot checks
 * the round): neither fails.
 */
public enum ProtocolWindow {
    /**
     * From the "delete_old_files TYPE" line to the "set type flag" line: the
     * previous round's files are being removed (or gone) while the flag still
     * names their folder, and the round's own folder may stand beside it. The
     * next boot's check fails ("[check] open file", a removal that fails, or
     * the folders in their exception state) and counts the round failed.
     */
    CLEAN_UP("clean-up started, flag not yet stored"),
    /**
     * From the "sync 100 times finish!" line to the later of "Write test res"
     * and "set type flag": one state file may be the new one and the other
     * the old one. After a first round (no state files before) the next boot
     * finds one state file without the other ("state file ... damaged") and
     * ends in state_error; after a later round it checks the folder the old
     * flag names, which the clean-up removed.
     */
    ONCE_STEP("once-step started, its state not yet stored"),
    /**
     * From the "total times" line on: the series has ended and its sync
     * folder is being removed, state files and all, in the order the folder
     * lists them; the next boot may find one state file without the other.
     */
    SERIES_END("series end: the sync folder's removal started");

    /** The window's name in the records and the report. */
    public final String text;

    ProtocolWindow(String text) {
        this.text = text;
    }

    /** The window that a cut after {@code steps} came in, or null when it came in none. */
    public static ProtocolWindow of(ProtocolSteps steps) {
        if (steps.seriesEnded()) return SERIES_END;
        if (steps.onceStarted() && !(steps.countersStored() && steps.flagStored())) return ONCE_STEP;
        if (steps.cleanUpStarted() && !steps.flagStored()) return CLEAN_UP;
        return null;
    }

    /** True when the next boot may fail its round after such a cut: a clean-up began and its flag was not stored. */
    static boolean leavesRoundFailed(ProtocolSteps steps) {
        return !steps.seriesEnded() && steps.cleanUpStarted() && !steps.flagStored();
    }

    /** True when the next boot may find one state file without the other after such a cut. */
    static boolean leavesOneStateFile(ProtocolSteps steps) {
        ProtocolWindow window = of(steps);
        return window == ONCE_STEP || window == SERIES_END;
    }

    /** The window by its name in the records, or null. */
    public static ProtocolWindow named(String text) {
        for (ProtocolWindow window : values()) {
            if (window.text.equals(text)) return window;
        }
        return null;
    }
}

package com.kelm.kalvoro.test.filesys.device;

/**
 * The steps of the sync-reboot test's protocol that a boot logged, in the
 * protocol's order: the round (its "cur_times" line), the clean-up of the
 * round before (from its "delete_old_files TYPE" line on, the check having
 * only read), the once-step (its "sync 100 times finish!" line), the
 * counters file stored ("Write test res"), the flag file stored ("set type
 * flag"), the restart asked for ("do_reboot"), and the series' end (the
 * driver's "total times" line, after which the sync folder is removed). A
 * state line comes after its file's synced rename and the folder's fsync
 * returned, so a line logged means that file is stored.
 */
public record ProtocolSteps(Long round, boolean cleanUpStarted, boolean onceStarted, boolean countersStored,
        boolean flagStored, boolean restartAsked, boolean seriesEnded) {
    /** A boot that logged none of them. */
    public static final ProtocolSteps NONE = new ProtocolSteps(null, false, false, false, false, false, false);
}

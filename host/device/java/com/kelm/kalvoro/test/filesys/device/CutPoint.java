package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LogcatRecord;

/**
 * Where the power of one boot goes. A boot always loses its power at its
 * restart request (rebootCallback: the host ends at once, the machine is
 * reset), while the other workers still write; a cut point can take it
 * earlier: a moment after the boot's first log record, or (a point of one's
 * own) the moment a log line of the boot is seen. The device watches the
 * boot and cuts when {@link #dueAfter} or {@link #dueAt} says so.
 */
public interface CutPoint {
    /** No cut of the series' own: the boot ends at its restart request, or by itself. */
    CutPoint AT_RESTART = new CutPoint() {
        @Override
        public String word() {
            return "reboot";
        }
    };

    /**
     * The milliseconds after the boot's first log record at which the power
     * goes, or -1 for no such moment.
     */
    default long dueAfter() {
        return -1;
    }

    /** True when the power goes right after {@code record}, the boot's newest log record. */
    default boolean dueAt(LogcatRecord record) {
        return false;
    }

    /**
     * The line at which the boot's host ends itself (the boot's last record,
     * see {@link BootPlan#cutAt}), or null: a cut that the device's watch
     * alone could not make exact.
     */
    default HostLine hostLine() {
        return null;
    }

    /** The {@code occurrence}-th message of the sync test that contains {@code text} (from 1). */
    record HostLine(String text, long occurrence) {
        /** The host's option's value: "N:TEXT". */
        public String option() {
            return occurrence + ":" + text;
        }
    }

    /** How the cut shows in the series' records: "reboot", "random:1701ms". */
    String word();

    /** A cut {@code millis} after the boot's first log record. */
    static CutPoint after(long millis, String rule) {
        return new CutPoint() {
            @Override
            public long dueAfter() {
                return millis;
            }

            @Override
            public String word() {
                return rule + ":" + millis + "ms";
            }
        };
    }
}

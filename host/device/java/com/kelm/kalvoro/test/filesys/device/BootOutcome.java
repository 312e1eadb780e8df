package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.util.List;

/**
 * What one boot of the simulated device came to: the host JVM's exit status,
 * the callbacks it reported, the start call's outcome, and the sync test's
 * state on the storage when the boot had ended.
 */
public final class BootOutcome {
    /** The boot's number in its series, from 1. */
    public final int boot;
    public final int exitStatus;
    /** True when the series' driver ended the boot by SIGKILL (a power loss) instead of letting it end. */
    public final boolean killed;
    /** Every callback of the boot, in order. */
    public final List<FileSysEvent> events;
    /** The value the start call returned, or null (the process ended before, or the call threw). */
    public final Integer result;
    /** The FILESYS-THROWN line of a start call that threw, or null. */
    public final String thrown;
    /** The storage after the boot. */
    public final SyncState state;
    /** The boot's console output (standard output and error of its JVM). */
    public final String console;
    /** The byte range of the series' logcat file that the boot wrote: from, to. */
    public final long logFrom;
    public final long logTo;

    BootOutcome(int boot, int exitStatus, boolean killed, EventLine.Recorded recorded, SyncState state, String console,
            long logFrom, long logTo) {
        this.boot = boot;
        this.exitStatus = exitStatus;
        this.killed = killed;
        this.events = List.copyOf(recorded.callbacks);
        this.result = recorded.result;
        this.thrown = recorded.thrown;
        this.state = state;
        this.console = console;
        this.logFrom = logFrom;
        this.logTo = logTo;
    }

    /** True when the boot ended with a restart request (rebootCallback). */
    public boolean rebootRequested() {
        return exitStatus == FileSysSync.REBOOT_EXIT_STATUS;
    }

    /** The state code of the boot's last stateCallback, or null when it made none. */
    public Integer stateCode() {
        Integer code = null;
        for (FileSysEvent event : events) {
            if (event.callback == FileSysEvent.Callback.STATE) code = event.arg(0);
        }
        return code;
    }

    /** The boot's last syncCallback, or null. */
    public FileSysEvent lastSyncCallback() {
        FileSysEvent last = null;
        for (FileSysEvent event : events) {
            if (event.callback == FileSysEvent.Callback.SYNC) last = event;
        }
        return last;
    }

    /**
     * The report line:
     * {@code FILESYS-BOOT N exit=S reboot=yes|no result=V state=C sync=TOTAL,FAILURES flag=F counters=C folders=AB}
     * with "-" for a value that is not there. flag and counters are the state
     * files' bytes, escaped; folders names the folders A and B that exist.
     */
    public String reportLine() {
        FileSysEvent sync = lastSyncCallback();
        return "FILESYS-BOOT " + boot + " exit=" + exitStatus + " reboot=" + (rebootRequested() ? "yes" : "no")
                + " result=" + orDash(result) + " state=" + orDash(stateCode())
                + " sync=" + (sync == null ? "-" : sync.arg(0) + "," + sync.arg(1))
                + " flag=" + orDash(state.flag == null ? null : TextEscape.escape(state.flag))
                + " counters=" + orDash(state.counters == null ? null : TextEscape.escape(state.counters))
                + " folders=" + (state.folders.isEmpty() ? "-" : state.folders);
    }

    private static String orDash(Object value) {
        return value == null ? "-" : value.toString();
    }
}

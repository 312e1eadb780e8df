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
     * and " killed=yes" after it for a boot that the driver ended by SIGKILL,
     * with "-" for a value that is not there. flag and counters are the state
     * files' bytes, escaped as in the event lines and with blanks, "-" and "!"
     * escaped too ({@link #SHOWN_EXTRA}), so that no content of a state file can
     * add a field, pass for a missing file or for the supervisor's "!" words
     * (an intact state, "1" or "5,0", shows as it is); folders names the
     * folders A and B that exist.
     */
    public String reportLine() {
        FileSysEvent sync = lastSyncCallback();
        return "FILESYS-BOOT " + boot + " exit=" + exitStatus + " reboot=" + (rebootRequested() ? "yes" : "no")
                + " result=" + orDash(result) + " state=" + orDash(stateCode())
                + " sync=" + (sync == null ? "-" : sync.arg(0) + "," + sync.arg(1))
                + " flag=" + shown(state.flag, state.flagDamaged)
                + " counters=" + shown(state.counters, state.countersDamaged)
                + " folders=" + (state.folders.isEmpty() ? "-" : state.folders) + (killed ? " killed=yes" : "");
    }

    /** The characters that a state file's bytes have escaped as "\xHH" in the report line, besides the usual ones. */
    public static final String SHOWN_EXTRA = " !";

    /**
     * A state file's bytes as the report line shows them: escaped (a blank as
     * "\x20", a "!" as "\x21", and a file holding just "-" as "\x2d"), "-" when
     * missing, "!what" when {@code damaged} (the supervisor's word for what
     * stands in the file's place).
     */
    public static String shown(String bytes, boolean damaged) {
        if (bytes == null) return "-";
        if (damaged) return bytes;
        String escaped = TextEscape.escape(bytes, SHOWN_EXTRA);
        return escaped.equals("-") ? "\\x2d" : escaped;
    }

    private static String orDash(Object value) {
        return value == null ? "-" : value.toString();
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import java.nio.file.Path;

/** How one boot of a series ended, as its device saw it. */
public final class BootEnd {
    /** How the boot ended, by its word in the series' records. */
    public enum How {
        /** At its restart request (rebootCallback): the power went while the other workers still wrote. */
        RESTART("restart"),
        /** At the series' cut point: the power went. */
        CUT("cut"),
        /** By itself: the start call returned (or the host ended otherwise), no restart asked for. */
        EXIT("exit"),
        /** The series' stop ended it. */
        STOPPED("stopped"),
        /** The machine's time limit ended it. */
        TIMEOUT("timeout"),
        /** The machine failed before the boot was done. */
        ERROR("error");

        public final String word;

        How(String word) {
            this.word = word;
        }

        /** The how named {@code word}, or IllegalArgumentException. */
        public static How of(String word) {
            for (How how : values()) {
                if (how.word.equals(word)) return how;
            }
            throw new IllegalArgumentException("not how a boot ends: " + word);
        }
    }

    /** The exit status of a boot that the cut ended, as of a process ended by SIGKILL. */
    public static final int CUT_STATUS = 137;

    public final int boot;
    public final How how;
    /** The host's exit status (64 at its restart request), or the status that stands for how the machine ended. */
    public final int exitStatus;
    /** The boot's cut point, and whether the power went there (else at the restart request, or not at all). */
    public final CutPoint cut;
    /** Every callback of the boot, in order, and the start call's outcome. */
    public final EventLine.Recorded events;
    /** The byte range of the series' logcat file that the boot wrote: from, to. */
    public final long logFrom;
    public final long logTo;
    /** From the boot's first log record to its end (the power going), or -1 when it logged nothing. */
    public final long roundMillis;
    /** The boot's console (standard output and error of its host), or null. */
    public final Path console;
    /** What the power loss at the boot's end did, or null when the power did not go or the device keeps everything. */
    public final PowerLoss powerLoss;

    public BootEnd(int boot, How how, int exitStatus, CutPoint cut, EventLine.Recorded events, long logFrom, long logTo,
            long roundMillis, Path console, PowerLoss powerLoss) {
        this.boot = boot;
        this.how = how;
        this.exitStatus = exitStatus;
        this.cut = cut;
        this.events = events;
        this.logFrom = logFrom;
        this.logTo = logTo;
        this.roundMillis = roundMillis;
        this.console = console;
        this.powerLoss = powerLoss;
    }

    /** The same end, as the series' stop made it (a machine that failed at the moment of the stop). */
    BootEnd stopped(int status) {
        return new BootEnd(boot, How.STOPPED, status, cut, events, logFrom, logTo, roundMillis, console, null);
    }

    /** True when the power went at the boot's end: its restart request or the cut. */
    public boolean lostPower() {
        return how == How.RESTART || how == How.CUT;
    }

    public boolean rebootRequested() {
        return how == How.RESTART;
    }

    /** True when the series' cut point ended the boot. */
    public boolean cutShort() {
        return how == How.CUT;
    }

    /** The cut as the records show it: where the power went ("reboot", "random:Nms", or "reboot(random:Nms)"). */
    public String moment() {
        if (how == How.CUT || cut == CutPoint.AT_RESTART) return cut.word();
        return "reboot(" + cut.word() + ")";
    }

    /** The code of the boot's last stateCallback, or null when it made none. */
    public Integer stateCode() {
        Integer code = null;
        for (FileSysEvent event : events.callbacks) {
            if (event.callback == FileSysEvent.Callback.STATE) code = event.arg(0);
        }
        return code;
    }

    /** The boot's last syncCallback, or null. */
    public FileSysEvent lastSyncCallback() {
        FileSysEvent last = null;
        for (FileSysEvent event : events.callbacks) {
            if (event.callback == FileSysEvent.Callback.SYNC) last = event;
        }
        return last;
    }

    /** How a host's exit status reads: 64 its restart request, else it ended by itself. */
    static How ofHostStatus(int status) {
        return status == FileSysSync.REBOOT_EXIT_STATUS ? How.RESTART : How.EXIT;
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.HostCommand;
import java.nio.file.Path;
import java.util.List;

/**
 * What every boot of a series runs, as the application does after each boot
 * of a device: the host (HostMain) starting the sync test with test case 2,
 * the series' name, thread count, round limit and write volume, in a JVM
 * with the series' options. The device decides where the host's log,
 * events and result copies go.
 */
public final class BootPlan {
    /** The sync test's case of a series. */
    public static final int TEST_CASE = 2;

    public final String name;
    public final int threads;
    public final int times;
    public final int sizeMB;
    public final List<String> jvmOptions;
    /** Where every boot copies the sync test's result files (null: no copies). */
    public final Path copyResults;
    /** The line at which this boot's host ends itself (a cut there), or null. */
    public final CutPoint.HostLine endAtLine;

    public BootPlan(String name, int threads, int times, int sizeMB, List<String> jvmOptions, Path copyResults) {
        this(name, threads, times, sizeMB, jvmOptions, copyResults, null);
    }

    private BootPlan(String name, int threads, int times, int sizeMB, List<String> jvmOptions, Path copyResults,
            CutPoint.HostLine endAtLine) {
        this.name = name;
        this.threads = threads;
        this.times = times;
        this.sizeMB = sizeMB;
        this.jvmOptions = List.copyOf(jvmOptions);
        this.copyResults = copyResults;
        this.endAtLine = endAtLine;
    }

    /**
     * The plan of one boot with the cut point {@code cut}: a cut at a line
     * has the boot's host end itself there (HostMain --end-at-line), inside
     * the log call, so the line is the boot's last record whatever device runs it.
     */
    public BootPlan cutAt(CutPoint cut) {
        return new BootPlan(name, threads, times, sizeMB, jvmOptions, copyResults, cut.hostLine());
    }

    /** The round limit as the library reads it: an unsigned 32-bit count. */
    public long roundLimit() {
        return Integer.toUnsignedLong(times);
    }

    /**
     * The host's command line on {@code command} (this machine's JVM, or the
     * guest's): the series' JVM options, the log, events and copies given,
     * and the sync test's start.
     */
    public List<String> hostCommand(HostCommand command, Object logcat, Object events, Object copies) {
        command.jvmOptions(jvmOptions);
        if (logcat != null) command.option("--logcat", logcat);
        if (events != null) command.option("--events", events);
        if (copies != null) command.option("--copy-results", copies);
        if (endAtLine != null) command.option("--end-at-line", endAtLine.option());
        return command.sync(name, TEST_CASE, threads, times, sizeMB);
    }
}

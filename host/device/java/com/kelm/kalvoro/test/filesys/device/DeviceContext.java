package com.kelm.kalvoro.test.filesys.device;

import java.io.PrintStream;
import java.nio.file.Path;

/**
 * What a device is made with for one series (one trial): the trial's work
 * folder (the boots' files), the series' logcat file, which every boot
 * appends to, the processes' owner, the build folder and the project's
 * folder (a device's programs and scripts), a machine's accelerator, the
 * plan (what a storage must hold), where the boots' consoles are copied
 * (null: nowhere), the state that the storage holds at the first power-on
 * (a folder or disk image that a boundary's rebuild made, for SeriesMain
 * --start-from; null: a fresh storage), and where the boots record their
 * calls' latencies (null: they do not).
 */
public record DeviceContext(int trial, Path work, Path logcat, SeriesProcesses processes, Path build, Path source,
        String accel, BootPlan plan, PrintStream console, Path startFrom, LatencyRecording latency) {
    /** A context whose device's storage starts as the device makes it (no --start-from), without latencies. */
    public DeviceContext(int trial, Path work, Path logcat, SeriesProcesses processes, Path build, Path source,
            String accel, BootPlan plan, PrintStream console) {
        this(trial, work, logcat, processes, build, source, accel, plan, console, null, null);
    }
}

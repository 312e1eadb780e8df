package com.kelm.kalvoro.test.filesys.device;

import java.io.PrintStream;
import java.nio.file.Path;

/**
 * What a device is made with for one series (one trial): the trial's work
 * folder (the boots' files), the series' logcat file, which every boot
 * appends to, the processes' owner, the build folder and the project's
 * folder (a device's programs and scripts), a machine's accelerator, the
 * plan (what a storage must hold), where the boots' consoles are copied
 * (null: nowhere), and where the boots record their calls' latencies (null:
 * they do not).
 */
public record DeviceContext(int trial, Path work, Path logcat, SeriesProcesses processes, Path build, Path source,
        String accel, BootPlan plan, PrintStream console, LatencyRecording latency) {}

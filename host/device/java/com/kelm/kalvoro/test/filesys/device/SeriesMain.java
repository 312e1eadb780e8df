package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;

/**
 * Runs whole sync-reboot series on a device and reports them: the one main
 * of every series, for ./run sync-reboot and by hand (host/device/run-series).
 *
 * <pre>
 * SeriesMain [OPTIONS] NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB
 * </pre>
 * (the options of {@link SeriesOptions}; host/device/README.md).
 *
 * Run it inside the sandbox (host/sandbox/run-in-sandbox, or
 * host/device/run-series), so that every boot works on the same /sdcard.
 * Standard output gets the series' records (SeriesRecords, JSON lines) as
 * it runs, the boots' consoles go to standard error. SIGINT or SIGTERM stops the boot in progress,
 * starts no further boot, and ends once the report is out and the device's
 * storage is freed.
 *
 * Exit status: that of the last trial's last boot (HostMain's: 0 when its
 * start call returned 0), {@value #EXIT_BOOT_LIMIT} when the boot limit
 * ended that series, {@value #EXIT_STORAGE_STOPPED} when the device's
 * storage stopped serving (the forgetful storage's daemon gone, stopped or
 * stuck: standard error says what was seen, "the forgetful storage stopped:
 * ..."), 1 when it made no boot, 2 bad usage or a set-up problem.
 */
@Command(name = "SeriesMain", usageHelpAutoWidth = true)
public final class SeriesMain {
    public static final int EXIT_USAGE = 2;
    public static final int EXIT_BOOT_LIMIT = 5;
    public static final int EXIT_STORAGE_STOPPED = 6;

    @Mixin
    SeriesOptions options;

    private SeriesMain() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        System.exit(run(args, System.out, System.err));
    }

    static int run(String[] args, PrintStream report, PrintStream console) throws IOException, InterruptedException {
        SeriesMain main = new SeriesMain();
        DeviceChoice choice;
        try {
            new CommandLine(main).parseArgs(args);
            choice = main.options.deviceChoice();
        } catch (CommandLine.ParameterException e) {
            console.println("SeriesMain: " + e.getMessage());
            e.getCommandLine().usage(console);
            return EXIT_USAGE;
        } catch (IllegalArgumentException e) {
            console.println("SeriesMain: " + e.getMessage());
            return EXIT_USAGE;
        }
        SeriesOptions o = main.options;
        Path build = o.buildFolder();
        Path source = o.sourceFolder();
        List<String> missing = choice.missing(source, build);
        if (!missing.isEmpty()) {
            console.println("SeriesMain: " + missing.get(0));
            return EXIT_USAGE;
        }
        Path work = o.work != null ? o.work.toAbsolutePath() : Files.createTempDirectory("filesys-series");
        Files.createDirectories(work);
        Path logcat = o.logcat != null ? o.logcat.toAbsolutePath() : work.resolve("logcat.txt");
        SeriesProcesses processes = new SeriesProcesses(build);
        processes.stopOnSignal();
        try {
            Series series = new Series(choice, o.plan(), CutRules.parse(o.cut), work, logcat, build, source, processes,
                    SeriesRecords.writer(report), console).seed(o.seed).trials(o.trials).accel(o.vmAccel)
                    .crashStates(o.stride == null ? 1 : o.stride, o.jobs == null ? 1 : o.jobs, o.crashCheck)
                    .latency(LatencyRecording.fromProperties());
            if (o.maxBoots != null) series.maxBoots(o.maxBoots);
            series.explore(o.stride == null ? 1 : o.stride, o.jobs == null ? 1 : o.jobs);
            if (o.startFrom != null) series.startFrom(o.startFrom.toAbsolutePath());
            List<Series.Trial> trials;
            try {
                trials = series.run();
            } catch (ForgetfulStorage.StoppedException e) {
                console.println("SeriesMain: " + e.getMessage());
                return EXIT_STORAGE_STOPPED;
            } catch (IOException e) {
                console.println("SeriesMain: " + e.getMessage());
                return EXIT_USAGE;
            }
            Series.Trial last = trials.isEmpty() ? null : trials.get(trials.size() - 1);
            if (last == null || last.last() == null) return 1;
            if (last.end == Series.End.BOOT_LIMIT) return EXIT_BOOT_LIMIT;
            return last.last().end.exitStatus;
        } finally {
            report.flush();
            processes.ended();
        }
    }
}

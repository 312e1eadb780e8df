package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.io.PrintStream;
import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

/**
 * Runs a whole sync-reboot series on the simulated device and reports it.
 *
 * <pre>
 * DeviceSupervisor [OPTIONS] NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB
 * </pre>
 * (the options of {@link SeriesOptions} and --max-boots; host/device/README.md).
 * With several --trials the exit status is that of the last trial.
 *
 * Run it inside the sandbox (host/sandbox/run-in-sandbox, or host/device/run-series),
 * so that every boot works on the same /sdcard. The boots' console output goes
 * to standard error; standard output gets one {@link BootOutcome#reportLine}
 * per boot and the series' line at the end:
 *
 * <pre>
 * FILESYS-BOOT 1 exit=64 reboot=yes result=- state=- sync=- flag=1 counters=1,0 folders=A
 * FILESYS-SERIES boots=3 state=1 complete
 * </pre>
 *
 * SIGINT or SIGTERM stops the boot in progress and starts no further boot.
 * Exit status: that of the series' last boot (see HostMain: 0 when its start
 * call returned 0), {@value #EXIT_BOOT_LIMIT} when the boot limit ended the
 * series, 2 bad usage.
 */
@Command(name = "DeviceSupervisor", usageHelpAutoWidth = true)
public final class DeviceSupervisor {
    public static final int EXIT_USAGE = 2;
    public static final int EXIT_BOOT_LIMIT = 5;

    @Mixin
    SeriesOptions series;
    @Option(names = "--max-boots", paramLabel = "N", description = "stop after N boots (default TEST_TIMES + 2)")
    Integer maxBoots;

    private DeviceSupervisor() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        System.exit(run(args, System.out, System.err));
    }

    static int run(String[] args, PrintStream report, PrintStream console) throws IOException, InterruptedException {
        DeviceSupervisor options = new DeviceSupervisor();
        try {
            new CommandLine(options).parseArgs(args);
        } catch (CommandLine.ParameterException e) {
            console.println("DeviceSupervisor: " + e.getMessage());
            e.getCommandLine().usage(console);
            return EXIT_USAGE;
        }
        try {
            options.series.deviceChoice();
        } catch (IllegalArgumentException e) {
            console.println("DeviceSupervisor: " + e.getMessage());
            return EXIT_USAGE;
        }
        List<SimulatedDevice.Series> trials = options.series.run(options.series.config(), options.maxBoots, report,
                console, false);
        SimulatedDevice.Series series = trials.get(trials.size() - 1);
        if (series.end == SimulatedDevice.End.BOOT_LIMIT) return EXIT_BOOT_LIMIT;
        return series.last() == null ? 1 : series.last().exitStatus;
    }
}

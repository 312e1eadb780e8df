package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs a whole sync-reboot series on the simulated device and reports it.
 *
 * <pre>
 * DeviceSupervisor [OPTIONS] NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB
 *
 *   --jvm-option OPT  an option for every boot's JVM (repeatable), e.g. -Xcheck:jni
 *   --logcat FILE     every boot appends its system log to FILE
 *   --work DIR        the boots' event and console files (default: a new temporary folder)
 *   --max-boots N     stop after N boots (default TEST_TIMES + 2, what a series from no state needs)
 * </pre>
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
 * Exit status: that of the series' last boot (see HostMain: 0 when its start
 * call returned 0), {@value #EXIT_BOOT_LIMIT} when the boot limit ended the
 * series, 2 bad usage.
 */
public final class DeviceSupervisor {
    public static final int EXIT_USAGE = 2;
    public static final int EXIT_BOOT_LIMIT = 5;

    private DeviceSupervisor() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        System.exit(run(args, System.out, System.err));
    }

    static int run(String[] args, PrintStream report, PrintStream console) throws IOException, InterruptedException {
        int next = 0;
        SimulatedDevice.Config config;
        try {
            String logcat = null;
            String work = null;
            Integer maxBoots = null;
            List<String> jvmOptions = new ArrayList<>();
            for (; next < args.length && args[next].startsWith("--"); next += 2) {
                if (next + 1 >= args.length) return usage(console, "missing value of " + args[next]);
                String value = args[next + 1];
                switch (args[next]) {
                    case "--jvm-option": jvmOptions.add(value); break;
                    case "--logcat": logcat = value; break;
                    case "--work": work = value; break;
                    case "--max-boots": maxBoots = Integer.parseInt(value); break;
                    default: return usage(console, "unknown option " + args[next]);
                }
            }
            if (args.length - next != 4) return usage(console, "expected NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB");
            config = new SimulatedDevice.Config(args[next], Integer.parseInt(args[next + 1]),
                    Integer.parseInt(args[next + 2]), Integer.parseInt(args[next + 3]));
            jvmOptions.forEach(config::jvmOption);
            if (logcat != null) config.logcat(Paths.get(logcat));
            if (work != null) config.workDir(Paths.get(work));
            if (maxBoots != null) config.maxBoots(maxBoots);
        } catch (NumberFormatException e) {
            return usage(console, "not a number: " + e.getMessage());
        }
        SimulatedDevice device = new SimulatedDevice(config, console);
        SimulatedDevice.Series series = device.runSeries(outcome -> {
            report.println(outcome.reportLine());
            report.flush();
        });
        report.println(series.reportLine());
        report.flush();
        return series.complete ? series.last().exitStatus : EXIT_BOOT_LIMIT;
    }

    private static int usage(PrintStream console, String problem) {
        console.println("DeviceSupervisor: " + problem);
        console.println("usage: DeviceSupervisor [--jvm-option OPT]... [--logcat FILE] [--work DIR] [--max-boots N]"
                + " NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB");
        return EXIT_USAGE;
    }
}

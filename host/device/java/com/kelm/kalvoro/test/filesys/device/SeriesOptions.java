package com.kelm.kalvoro.test.filesys.device;

import java.io.PrintStream;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/**
 * The command line that every runner of a series shares (a picocli mixin):
 * [--jvm-option OPT]... [--logcat FILE] [--work DIR] NAME TEST_THREADS
 * TEST_TIMES TEST_SIZE_MB; and the report that they write while it runs.
 */
public final class SeriesOptions {
    @Option(names = "--jvm-option", paramLabel = "OPT", description = "an option for every boot's JVM (repeatable)")
    List<String> jvmOptions = new ArrayList<>();
    @Option(names = "--logcat", paramLabel = "FILE", description = "every boot appends its system log to FILE")
    public Path logcat;
    @Option(names = "--work", paramLabel = "DIR", description = "the boots' event and console files")
    public Path work;
    @Parameters(index = "0", paramLabel = "NAME")
    String name;
    @Parameters(index = "1", paramLabel = "TEST_THREADS")
    int threads;
    @Parameters(index = "2", paramLabel = "TEST_TIMES")
    int times;
    @Parameters(index = "3", paramLabel = "TEST_SIZE_MB")
    int sizeMB;

    /** The series that the command line names. */
    public SimulatedDevice.Config config() {
        SimulatedDevice.Config config = new SimulatedDevice.Config(name, threads, times, sizeMB).logcat(logcat)
                .workDir(work);
        jvmOptions.forEach(config::jvmOption);
        return config;
    }

    /**
     * Runs the series, stopped by SIGINT or SIGTERM, with its boots' consoles
     * on {@code console} and on {@code report} one {@link BootOutcome#reportLine}
     * per boot (with {@code logRanges}, each followed by "RUN-BOOT-LOG N FROM
     * TO", the byte range of the logcat file that the boot wrote) and the
     * series' line at its end.
     */
    public static SimulatedDevice.Series run(SimulatedDevice.Config config, PrintStream report, PrintStream console,
            boolean logRanges) throws java.io.IOException, InterruptedException {
        SimulatedDevice device = new SimulatedDevice(config, console);
        device.stopOnSignal();
        return device.runSeries(new SimulatedDevice.Hooks() {
            @Override
            public void afterBoot(BootOutcome outcome) {
                report.println(outcome.reportLine());
                if (logRanges) report.println("RUN-BOOT-LOG " + outcome.boot + " " + outcome.logFrom + " " + outcome.logTo);
                report.flush();
            }

            @Override
            public void seriesEnded(SimulatedDevice.Series series) {
                report.println(series.reportLine());
                report.flush();
            }
        });
    }
}

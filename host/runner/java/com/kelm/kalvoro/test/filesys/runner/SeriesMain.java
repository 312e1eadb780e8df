package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.SeriesOptions;
import com.kelm.kalvoro.test.filesys.device.SimulatedDevice;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;

/**
 * The sync-reboot series of ./run, run inside the sandbox so that every boot
 * works on the same /sdcard: the simulated device's series, until a boot ends
 * without a restart request, the boot limit is reached, or the run is stopped.
 *
 * <pre>
 * SeriesMain --logcat FILE --work DIR --copy-results DIR [--jvm-option OPT]... [--device NAME [--cut reboot|random]
 *            [--seed N] [--trials N] --forgetful-daemon PATH] NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB
 * </pre>
 *
 * On a forgetful device each boot's lines are followed by the power cut's
 * line and one deep-check line per file of the round ({@link
 * com.kelm.kalvoro.test.filesys.device.PowerCutHooks}); each trial begins
 * with its FILESYS-TRIAL line and ends with its FILESYS-SERIES line.
 *
 * Standard output gets, per boot, the supervisor's report line and the byte
 * range of the logcat file that the boot wrote:
 *
 * <pre>
 * FILESYS-BOOT 1 exit=64 reboot=yes result=- state=- sync=- flag=1 counters=1,0 folders=A
 * RUN-BOOT-LOG 1 0 10234
 * FILESYS-SERIES boots=3 state=1 complete|boot-limit|stopped
 * </pre>
 *
 * SIGINT or SIGTERM stops the boot in progress (its host calls the stop entry
 * and winds the test down) and starts no further boot.
 */
@Command(name = "SeriesMain")
public final class SeriesMain {
    @Mixin
    SeriesOptions series;
    @Option(names = "--copy-results", required = true, paramLabel = "DIR")
    Path copies;

    private SeriesMain() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        System.exit(run(args, System.out));
    }

    static int run(String[] args, PrintStream report) throws IOException, InterruptedException {
        SeriesMain options = new SeriesMain();
        try {
            new CommandLine(options).parseArgs(args);
            if (options.series.logcat == null || options.series.work == null) {
                throw new CommandLine.ParameterException(new CommandLine(options), "--logcat and --work are required");
            }
        } catch (CommandLine.ParameterException e) {
            System.err.println("SeriesMain: " + e.getMessage());
            e.getCommandLine().usage(System.err);
            return 2;
        }
        try {
            options.series.deviceChoice();
        } catch (IllegalArgumentException e) {
            System.err.println("SeriesMain: " + e.getMessage());
            return 2;
        }
        List<SimulatedDevice.Series> trials = options.series.run(options.series.config().copyResults(options.copies),
                null, report, System.err, true);
        SimulatedDevice.Series series = trials.get(trials.size() - 1);
        return series.last() == null ? 1 : series.last().exitStatus;
    }
}

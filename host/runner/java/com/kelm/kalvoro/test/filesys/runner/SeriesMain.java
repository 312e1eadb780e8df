package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.BootOutcome;
import com.kelm.kalvoro.test.filesys.device.SimulatedDevice;
import com.kelm.kalvoro.test.filesys.host.HostMain;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The sync-reboot series of ./run, run inside the sandbox so that every boot
 * works on the same /sdcard: boots of the simulated device, one host JVM
 * each, until a boot ends without a restart request, the boot limit is
 * reached, or the run is stopped.
 *
 * <pre>
 * SeriesMain --logcat FILE --work DIR --copy-results DIR [--jvm-option OPT]... NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB
 * </pre>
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
public final class SeriesMain {
    private static final CountDownLatch ended = new CountDownLatch(1);
    private static volatile boolean stopping;

    private SeriesMain() {}

    public static void main(String[] args) throws IOException, InterruptedException {
        Runtime.getRuntime().addShutdownHook(new Thread(SeriesMain::stopBoots, "series-stop"));
        int status;
        try {
            status = run(args, System.out);
        } finally {
            ended.countDown();
        }
        System.exit(status);
    }

    /** On a signal: stops every boot process until the series loop has ended. */
    private static void stopBoots() {
        if (ended.getCount() == 0) return;
        stopping = true;
        Set<Long> stopped = new HashSet<>();
        try {
            do {
                ProcessHandle.current().children().filter(child -> stopped.add(child.pid()))
                        .forEach(ProcessHandle::destroy);
            } while (!ended.await(100, TimeUnit.MILLISECONDS));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static int run(String[] args, PrintStream report) throws IOException, InterruptedException {
        Path logcat = null;
        Path work = null;
        String copies = null;
        SimulatedDevice.Config config;
        int next = 0;
        List<String> jvmOptions = new java.util.ArrayList<>();
        for (; next + 1 < args.length && args[next].startsWith("--"); next += 2) {
            switch (args[next]) {
                case "--logcat": logcat = Paths.get(args[next + 1]); break;
                case "--work": work = Paths.get(args[next + 1]); break;
                case "--copy-results": copies = args[next + 1]; break;
                case "--jvm-option": jvmOptions.add(args[next + 1]); break;
                default: return usage("unknown option " + args[next]);
            }
        }
        if (logcat == null || work == null || copies == null || args.length - next != 4) return usage("bad arguments");
        try {
            config = new SimulatedDevice.Config(args[next], Integer.parseInt(args[next + 1]),
                    Integer.parseInt(args[next + 2]), Integer.parseInt(args[next + 3]));
        } catch (NumberFormatException e) {
            return usage("not a number: " + e.getMessage());
        }
        jvmOptions.forEach(config::jvmOption);
        config.jvmOption("-D" + HostMain.COPY_RESULTS_PROPERTY + "=" + copies);
        config.logcat(logcat).workDir(work);
        int maxBoots = (int) Math.min(Integer.MAX_VALUE, Integer.toUnsignedLong(Integer.parseInt(args[next + 2])) + 2);

        SimulatedDevice device = new SimulatedDevice(config, System.err);
        int boots = 0;
        BootOutcome last = null;
        String end = "complete";
        while (!stopping) {
            long from = size(logcat);
            last = device.boot();
            boots++;
            report.println(last.reportLine());
            report.println("RUN-BOOT-LOG " + last.boot + " " + from + " " + size(logcat));
            report.flush();
            // A stopped boot asks for no restart: the series ends stopped, not complete.
            if (!last.rebootRequested() && stopping) end = "stopped";
            if (!last.rebootRequested()) break;
            if (stopping) {
                end = "stopped";
                break;
            }
            if (boots >= maxBoots) {
                end = "boot-limit";
                break;
            }
        }
        if (last == null) end = "stopped";
        Integer state = last == null ? null : last.stateCode();
        report.println("FILESYS-SERIES boots=" + boots + " state=" + (state == null ? "-" : state) + " " + end);
        report.flush();
        return last == null ? 1 : last.exitStatus;
    }

    private static long size(Path file) throws IOException {
        return Files.exists(file) ? Files.size(file) : 0;
    }

    private static int usage(String problem) {
        System.err.println("SeriesMain: " + problem);
        System.err.println("usage: SeriesMain --logcat FILE --work DIR --copy-results DIR [--jvm-option OPT]..."
                + " NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB");
        return 2;
    }
}

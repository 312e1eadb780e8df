package com.kelm.kalvoro.test.filesys.host;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysListener;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/**
 * Runs one start call of the library in this JVM: one boot of the simulated
 * device for the sync test, or one file API test.
 *
 * <pre>
 * HostMain [OPTIONS] api NAME TEST_MINS
 * HostMain [OPTIONS] sync NAME TEST_CASE TEST_THREADS TEST_TIMES TEST_SIZE_MB
 * </pre>
 * (the options below, and host/README.md).
 *
 * It makes the application folder /sdcard/Kalvoro when it is missing, runs the
 * start call on a thread of its own ("filesys-api" or "filesys-sync") and
 * writes one {@link EventLine} per callback and one for the call's outcome.
 * Standard error is used because the sync test sends standard output to its
 * own log file while it runs. With --copy-results, the result files are
 * copied after every callback (before its event line is written) and on the
 * test's last line before it removes its folder (see {@link ResultCopies}).
 * SIGINT or SIGTERM calls the test's stop entry and waits for the test to
 * wind down before the process ends, at most {@value #WIND_DOWN_MILLIS} ms
 * (as after a stop of --passes or --minutes): a test that does not wind down
 * by then is named on standard error with what the host was waiting for, and
 * the process ends with the stop's status all the same.
 *
 * Exit status: 0 the start call returned 0; 3 it returned -1 (the test did not
 * start); 4 it threw (a missing callback's NoSuchMethodError); 2 bad usage or
 * a set-up failure (log file, application folder); 5 the test did not wind
 * down within the bound after a stop of --passes or --minutes (after a signal:
 * the signal's status, 128 + N);
 * {@value FileSysSync#REBOOT_EXIT_STATUS} rebootCallback ended the process: a
 * device restart was requested, start the next boot. The failure counts are
 * not in the status: they are in the event lines.
 */
@Command(name = "HostMain")
public final class HostMain implements Callable<Integer> {
    public static final int EXIT_RETURNED_ZERO = 0;
    public static final int EXIT_USAGE = 2;
    public static final int EXIT_REFUSED = 3;
    public static final int EXIT_THREW = 4;
    /** A stop by --minutes that the test did not follow within {@value #WIND_DOWN_MILLIS} ms. */
    public static final int EXIT_NOT_WOUND_DOWN = 5;

    /** How long a stop waits for the test to wind down before the host ends without it (within 10 s in all). */
    static final long WIND_DOWN_MILLIS = 6_000;

    /** The system property that --copy-results defaults to (for hosts started by a supervisor). */
    public static final String COPY_RESULTS_PROPERTY = "filesys.copy_results";

    @Option(names = "--logcat", paramLabel = "FILE", description = "append the process's system log to FILE")
    String logcat;
    @Option(names = "--events", paramLabel = "FILE", description = "append the event lines to FILE, not stderr")
    String events;
    @Option(names = "--copy-results", paramLabel = "DIR", description = "copy the result files into DIR while they"
            + " exist (needs --logcat; default: the system property " + COPY_RESULTS_PROPERTY + ")")
    String copyResults = System.getProperty(COPY_RESULTS_PROPERTY);
    @Option(names = "--passes", paramLabel = "N", description = "api, repeating: apiTestStop once pass N is reported")
    int passes;
    @Option(names = "--minutes", paramLabel = "M", description = "api, repeating: apiTestStop M minutes after the start")
    int minutes;
    @Option(names = "--end-at-line", paramLabel = "N:TEXT", description = "sync: end this process with SIGKILL at the"
            + " N-th line of the sync test that contains TEXT, inside its log call (a power cut there; needs --logcat)")
    String endAtLine;

    /** Writes whole lines, each with one write, to standard error or an events file. */
    private static final class LineWriter {
        private final OutputStream out;

        LineWriter(OutputStream out) {
            this.out = out;
        }

        synchronized void write(String line) {
            try {
                out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
                out.flush();
            } catch (IOException e) {
                System.err.println("HostMain: cannot write an event line: " + e.getMessage());
            }
        }
    }

    private HostMain() {}

    public static void main(String[] args) {
        System.exit(run(args));
    }

    static int run(String[] args) {
        CommandLine line = new CommandLine(new HostMain());
        line.setParameterExceptionHandler((e, given) -> usage(e.getMessage()));
        line.setExecutionExceptionHandler((e, command, parsed) -> {
            System.err.println("HostMain: " + e.getMessage());
            return EXIT_USAGE;
        });
        return line.execute(args);
    }

    @Override
    public Integer call() {
        return usage("no test named");
    }

    @Command(name = "api")
    int api(@Parameters(paramLabel = "NAME") String name, @Parameters(paramLabel = "TEST_MINS") int testMins)
            throws IOException {
        if (copyFolder() != null && logcat == null) return usage("--copy-results needs --logcat");
        if (minutes < 0) return usage("--minutes must not be negative");
        LineWriter lines = setUp();
        ResultCopies copies = copyFolder() == null ? null : ResultCopies.forApi(copyFolder());
        if (copies != null) copies.copyOnLines(LibraryContract.API_FINISH_TEXT);
        return runApi(lines, copies, name, testMins, passes, minutes);
    }

    @Command(name = "sync")
    int sync(@Parameters(paramLabel = "NAME") String name,
            @Parameters(arity = "4", paramLabel = "TEST_CASE TEST_THREADS TEST_TIMES TEST_SIZE_MB") int[] numbers)
            throws IOException {
        if (copyFolder() != null && logcat == null) return usage("--copy-results needs --logcat");
        if (passes != 0) return usage("--passes is for api");
        if (minutes != 0) return usage("--minutes is for api");
        if (endAtLine != null && logcat == null) return usage("--end-at-line needs --logcat");
        String[] endAt = endAtLine == null ? null : endAtLine.split(":", 2);
        if (endAt != null && (endAt.length != 2 || !endAt[0].matches("[1-9]\\d{0,17}") || endAt[1].isEmpty())) {
            return usage("--end-at-line takes N:TEXT, N from 1 (got '" + endAtLine + "')");
        }
        LineWriter lines = setUp();
        if (endAt != null) HostLog.endAtLine(LibraryContract.SYNC_TAG, endAt[1], Long.parseLong(endAt[0]));
        ResultCopies copies = copyFolder() == null ? null : ResultCopies.forSync(copyFolder());
        if (copies != null) copies.copyOnLines(LibraryContract.SYNC_TOTALS_TEXT, LibraryContract.SYNC_CLOSE_AVERAGE_TEXT);
        return runSync(lines, copies, name, numbers);
    }

    private Path copyFolder() {
        return copyResults == null || copyResults.isEmpty() ? null : Paths.get(copyResults);
    }

    private static int usage(String problem) {
        System.err.println("HostMain: " + problem);
        System.err.println("usage: HostMain [--logcat FILE] [--events FILE] [--copy-results DIR] [--passes N]"
                + " [--minutes M] api NAME TEST_MINS\n       HostMain [--logcat FILE] [--events FILE] [--copy-results DIR]"
                + " [--end-at-line N:TEXT] sync NAME TEST_CASE TEST_THREADS TEST_TIMES TEST_SIZE_MB");
        return EXIT_USAGE;
    }

    private LineWriter setUp() throws IOException {
        if (logcat != null) HostLog.start(logcat);
        DeviceStorage.ensureAppFolder();
        return new LineWriter(events != null ? new FileOutputStream(events, true) : System.err);
    }

    private static int runApi(LineWriter lines, ResultCopies copies, String name, int testMins, int passes,
            int minutes) {
        FileSysApi[] api = new FileSysApi[1];
        Stop stop = new Stop(() -> api[0].apiTestStop());
        api[0] = new FileSysApi(event -> {
            if (copies != null) copies.copyNow();
            lines.write(EventLine.format(event));
            // The stop only clears the run flag, so it may come from the callback itself;
            // the test reads the flag right after the callback and ends with pass N.
            if (passes > 0 && event.callback == FileSysEvent.Callback.API && event.arg(0) == passes) {
                stop.run();
            }
        });
        StartCall call = StartCall.begin("filesys-api", () -> api[0].apiTest(name, testMins));
        if (minutes > 0) stopAfter(call, minutes, stop);
        return finish(lines, FileSysEvent.Test.API, call, stop);
    }

    /** Calls {@code stop} {@code minutes} minutes from now unless the call has ended by then. */
    private static void stopAfter(StartCall call, int minutes, Runnable stop) {
        Thread timer = new Thread(() -> {
            try {
                if (!call.await(minutes * 60_000L)) stop.run();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "filesys-timer");
        timer.setDaemon(true);
        timer.start();
    }

    private static int runSync(LineWriter lines, ResultCopies copies, String name, int[] numbers) {
        FileSysListener listener = event -> {
            // A reboot ends the process right after this listener: copy first.
            if (copies != null) copies.copyNow();
            lines.write(EventLine.format(event));
        };
        FileSysSync sync = new FileSysSync(listener);
        StartCall call = StartCall.begin("filesys-sync",
                () -> sync.syncTest(name, numbers[0], numbers[1], numbers[2], numbers[3]));
        return finish(lines, FileSysEvent.Test.SYNC, call, new Stop(sync::syncTestStop));
    }

    /** The test's stop entry, remembering when the host first called it. */
    private static final class Stop implements Runnable {
        private final Runnable entry;
        private final AtomicLong calledAtNanos = new AtomicLong();

        Stop(Runnable entry) {
            this.entry = entry;
        }

        @Override
        public void run() {
            calledAtNanos.compareAndSet(0, System.nanoTime());
            entry.run();
        }

        /** True when the stop was called more than {@code millis} ago. */
        boolean calledBefore(long millis) {
            long at = calledAtNanos.get();
            return at != 0 && System.nanoTime() - at > millis * 1_000_000;
        }
    }

    /** The line that says the test did not follow the stop call, and what the host was waiting for. */
    private static String notWoundDown(FileSysEvent.Test test, StartCall call) {
        String where = call.where();
        return "HostMain: the test did not wind down within " + WIND_DOWN_MILLIS / 1000 + " s of the stop call;"
                + " the host was waiting for " + (test == FileSysEvent.Test.API ? "apiTest" : "syncTest")
                + " to return on thread " + call.threadName() + (where.isEmpty() ? "" : " (at " + where + ")")
                + "; it ends without the test's outcome";
    }

    /** Waits for the call (stopping it on SIGINT or SIGTERM), writes its outcome and picks the exit status. */
    private static int finish(LineWriter lines, FileSysEvent.Test test, StartCall call, Stop stop) {
        boolean[] reported = new boolean[1];
        AtomicBoolean givenUp = new AtomicBoolean();
        // Set once a signal's shutdown has taken over the stop: from then on its
        // hook gives up or reports, and the process ends with the signal's
        // status; the main thread giving up too would race it with an exit
        // status of its own (and say so twice).
        AtomicBoolean signalled = new AtomicBoolean();
        Thread windDown = new Thread(() -> {
            if (call.isDone() || givenUp.get()) return;
            signalled.set(true);
            // The stop entry logs a line, and a log call can block too (a log file that is a full pipe).
            Thread stopper = new Thread(stop, "filesys-stop");
            stopper.setDaemon(true);
            stopper.start();
            try {
                if (!call.await(WIND_DOWN_MILLIS)) {
                    System.err.println(notWoundDown(test, call));
                    return;
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return;
            }
            // The process ends with the signal's status as soon as this hook
            // returns, maybe before the main thread gets to write the outcome.
            report(lines, test, call, reported);
        }, "filesys-wind-down");
        Runtime.getRuntime().addShutdownHook(windDown);
        try {
            // A stop of the host's own (--passes, --minutes) gets the same bound as a signal's.
            while (!call.await(100)) {
                if (signalled.get() || !stop.calledBefore(WIND_DOWN_MILLIS)) continue;
                givenUp.set(true);
                System.err.println(notWoundDown(test, call));
                return EXIT_NOT_WOUND_DOWN;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return EXIT_USAGE;
        }
        report(lines, test, call, reported);
        if (!call.returned()) return EXIT_THREW;
        return call.result() == 0 ? EXIT_RETURNED_ZERO : EXIT_REFUSED;
    }

    /**
     * Writes the outcome line of the ended call, once. Whoever comes second
     * waits until the line is out, so the shutdown hook never returns (and
     * lets the process end) while the main thread is still writing it.
     */
    private static void report(LineWriter lines, FileSysEvent.Test test, StartCall call, boolean[] reported) {
        synchronized (reported) {
            if (reported[0]) return;
            lines.write(call.returned() ? EventLine.formatResult(test, call.result())
                    : EventLine.formatThrown(test, call.thrown()));
            reported[0] = true;
        }
    }
}

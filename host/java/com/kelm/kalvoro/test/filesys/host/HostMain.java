package com.kelm.kalvoro.test.filesys.host;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysListener;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs one start call of the library in this JVM: one boot of the simulated
 * device for the sync test, or one file API test.
 *
 * <pre>
 * HostMain [OPTIONS] api NAME TEST_MINS
 * HostMain [OPTIONS] sync NAME TEST_CASE TEST_THREADS TEST_TIMES TEST_SIZE_MB
 *
 *   --logcat FILE   capture the process's system log into FILE (appended, see LogcatRecord)
 *   --events FILE   append the event lines to FILE instead of writing them to standard error
 *   --passes N      api in the repeating mode: call apiTestStop once pass N is reported
 *   --minutes M     api in the repeating mode: call apiTestStop M minutes after the start call
 *   --copy-results DIR
 *                   copy the test's result files into DIR while they exist (needs --logcat;
 *                   default: the system property filesys.copy_results, if set)
 * </pre>
 *
 * It makes the application folder /sdcard/Kalvoro when it is missing, runs the
 * start call on a thread of its own ("filesys-api" or "filesys-sync") and
 * writes one {@link EventLine} per callback and one for the call's outcome.
 * Standard error is used because the sync test sends standard output to its
 * own log file while it runs. With --copy-results, the result files are
 * copied after every callback (before its event line is written) and on the
 * test's last line before it removes its folder (see {@link ResultCopies}).
 * SIGINT or SIGTERM calls the test's stop entry and waits for the test to
 * wind down before the process ends.
 *
 * Exit status: 0 the start call returned 0; 3 it returned -1 (the test did not
 * start); 4 it threw (a missing callback's NoSuchMethodError); 2 bad usage or
 * a set-up failure (log file, application folder);
 * {@value FileSysSync#REBOOT_EXIT_STATUS} rebootCallback ended the process: a
 * device restart was requested, start the next boot. The failure counts are
 * not in the status: they are in the event lines.
 */
public final class HostMain {
    public static final int EXIT_RETURNED_ZERO = 0;
    public static final int EXIT_USAGE = 2;
    public static final int EXIT_REFUSED = 3;
    public static final int EXIT_THREW = 4;

    /** The system property that --copy-results defaults to (for hosts started by a supervisor). */
    public static final String COPY_RESULTS_PROPERTY = "filesys.copy_results";

    private static final String USAGE = String.join("\n",
            "usage: HostMain [--logcat FILE] [--events FILE] [--copy-results DIR] [--passes N] [--minutes M]"
                    + " api NAME TEST_MINS",
            "       HostMain [--logcat FILE] [--events FILE] [--copy-results DIR]"
                    + " sync NAME TEST_CASE TEST_THREADS TEST_TIMES TEST_SIZE_MB");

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
        String logcat = null;
        String events = null;
        String copyResults = System.getProperty(COPY_RESULTS_PROPERTY);
        int passes = 0;
        int minutes = 0;
        int next = 0;
        try {
            for (; next < args.length && args[next].startsWith("--"); next += 2) {
                if (next + 1 >= args.length) return usage("missing value of " + args[next]);
                switch (args[next]) {
                    case "--logcat": logcat = args[next + 1]; break;
                    case "--events": events = args[next + 1]; break;
                    case "--passes": passes = Integer.parseInt(args[next + 1]); break;
                    case "--minutes": minutes = Integer.parseInt(args[next + 1]); break;
                    case "--copy-results": copyResults = args[next + 1]; break;
                    default: return usage("unknown option " + args[next]);
                }
            }
            List<String> rest = new ArrayList<>(List.of(args).subList(next, args.length));
            if (rest.isEmpty()) return usage("no test named");
            String test = rest.remove(0);
            int[] numbers = new int[Math.max(rest.size() - 1, 0)];
            for (int i = 0; i < numbers.length; i++) numbers[i] = Integer.parseInt(rest.get(i + 1));
            if (copyResults != null && copyResults.isEmpty()) copyResults = null;
            if (copyResults != null && logcat == null) return usage("--copy-results needs --logcat");
            if (minutes < 0) return usage("--minutes must not be negative");
            if (test.equals("api") && numbers.length == 1) {
                LineWriter lines = setUp(logcat, events);
                ResultCopies copies = null;
                if (copyResults != null) {
                    copies = ResultCopies.forApi(Paths.get(copyResults));
                    copies.copyOnLines("    Finish Test ");
                }
                return runApi(lines, copies, rest.get(0), numbers[0], passes, minutes);
            }
            if (test.equals("sync") && numbers.length == 4) {
                if (passes != 0) return usage("--passes is for api");
                if (minutes != 0) return usage("--minutes is for api");
                LineWriter lines = setUp(logcat, events);
                ResultCopies copies = null;
                if (copyResults != null) {
                    copies = ResultCopies.forSync(Paths.get(copyResults));
                    copies.copyOnLines("total times:", "INFO: Do close function [avg time]");
                }
                return runSync(lines, copies, rest.get(0), numbers);
            }
            return usage("bad arguments for " + test);
        } catch (NumberFormatException e) {
            return usage("not a number: " + e.getMessage());
        } catch (IOException e) {
            System.err.println("HostMain: " + e.getMessage());
            return EXIT_USAGE;
        }
    }

    private static int usage(String problem) {
        System.err.println("HostMain: " + problem);
        System.err.println(USAGE);
        return EXIT_USAGE;
    }

    private static LineWriter setUp(String logcat, String events) throws IOException {
        if (logcat != null) HostLog.start(logcat);
        DeviceStorage.ensureAppFolder();
        return new LineWriter(events != null ? new FileOutputStream(events, true) : System.err);
    }

    private static int runApi(LineWriter lines, ResultCopies copies, String name, int testMins, int passes,
            int minutes) {
        FileSysApi[] api = new FileSysApi[1];
        api[0] = new FileSysApi(event -> {
            if (copies != null) copies.copyNow();
            lines.write(EventLine.format(event));
            // The stop only clears the run flag, so it may come from the callback itself;
            // the test reads the flag right after the callback and ends with pass N.
            if (passes > 0 && event.callback == FileSysEvent.Callback.API && event.arg(0) == passes) {
                api[0].apiTestStop();
            }
        });
        StartCall call = StartCall.begin("filesys-api", () -> api[0].apiTest(name, testMins));
        if (minutes > 0) stopAfter(call, minutes, api[0]::apiTestStop);
        return finish(lines, FileSysEvent.Test.API, call, api[0]::apiTestStop);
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
        return finish(lines, FileSysEvent.Test.SYNC, call, sync::syncTestStop);
    }

    /** Waits for the call (stopping it on SIGINT or SIGTERM), writes its outcome and picks the exit status. */
    private static int finish(LineWriter lines, FileSysEvent.Test test, StartCall call, Runnable stop) {
        boolean[] reported = new boolean[1];
        Thread windDown = new Thread(() -> {
            if (call.isDone()) return;
            stop.run();
            try {
                call.await();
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
            call.await();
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

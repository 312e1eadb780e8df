package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.device.SeriesMain;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.HostMain;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The host launcher HostMain and the simulated restart, each run as a child
 * JVM of this one (same library, same checks), judged by exit status, event
 * lines and logcat file.
 */
public final class HostMainCases {
    private static final String HOST_MAIN = HostMain.class.getName();

    private HostMainCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            switch (name) {
                case "exit-statuses": exitStatuses(run); break;
                case "passes": passes(run); break;
                case "reboot": reboot(run); break;
                case "terminate": terminate(run); break;
                case "stuck": stuck(run, false); break;
                case "stuck-series": stuck(run, true); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    /** Runs {@code mainClass} in a child JVM; returns its exit status. Its output is copied to ours. */
    static int runChild(E2eRun run, String label, List<String> classPathHead, String mainClass, String... args)
            throws IOException, InterruptedException {
        return awaitChild(run, label, startChild(run, label, classPathHead, mainClass, args));
    }

    static Process startChild(E2eRun run, String label, List<String> classPathHead, String mainClass, String... args)
            throws IOException {
        List<String> classPath = new ArrayList<>(classPathHead);
        classPath.add(System.getProperty("java.class.path"));
        List<String> command = new ArrayList<>(List.of(
                Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-XX:+DisplayVMOutputToStderr",
                "-D" + "filesys.library=" + System.getProperty("filesys.library"),
                "-D" + "filesys.host_log_library=" + System.getProperty("filesys.host_log_library"),
                "-cp", String.join(File.pathSeparator, classPath), mainClass));
        command.addAll(Arrays.asList(args));
        Path output = run.dir.resolve(label + ".out");
        return new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(output.toFile()).start();
    }

    static int awaitChild(E2eRun run, String label, Process child) throws IOException, InterruptedException {
        Path output = run.dir.resolve(label + ".out");
        int status = child.waitFor();
        System.err.println("---- " + label + ": exit status " + status + ", output:");
        System.err.print(new String(Files.readAllBytes(output), StandardCharsets.UTF_8));
        System.err.println("---- end of " + label);
        return status;
    }

    static List<String> lines(Path file) throws IOException {
        return Files.exists(file) ? Files.readAllLines(file, StandardCharsets.UTF_8) : List.of();
    }

    /** 2 bad usage, 3 the start call returned -1, 4 it threw. */
    private static void exitStatuses(E2eRun run) throws Exception {
        equal(HostMain.EXIT_USAGE, runChild(run, "no-arguments", List.of(), HOST_MAIN), "status without arguments");
        equal(HostMain.EXIT_USAGE, runChild(run, "bad-number", List.of(), HOST_MAIN, "api", "x", "ten"),
                "status with a bad number");

        Path events = run.dir.resolve("refused.events");
        Path logcat = run.dir.resolve("refused.logcat");
        equal(HostMain.EXIT_REFUSED, runChild(run, "refused", List.of(), HOST_MAIN, "--events", events.toString(),
                "--logcat", logcat.toString(), "sync", "e2e-refused", "3", "1", "1", "0"), "status of test case 3");
        equal(List.of("FILESYS-RESULT sync -1"), lines(events), "event lines of test case 3");
        equal(List.of("native e2e-refused start! test_case=3 test_threads=1 test_times=1 test_size_MB=0"),
                LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.SYNC_TAG), "captured log of test case 3");
        equal(List.of("Kalvoro"), E2eRun.list(DeviceStorage.SDCARD), "the launcher makes the application folder");
        equal(List.of(), E2eRun.list(DeviceStorage.APP_FOLDER), "and nothing else");

        Path thrownEvents = run.dir.resolve("threw.events");
        String variant = Paths.get(System.getProperty("filesys.e2e.variants"), "no_api_callback").toString();
        equal(HostMain.EXIT_THREW, runChild(run, "threw", List.of(variant), HOST_MAIN, "--events",
                thrownEvents.toString(), "api", "e2e-threw", "0"), "status of a missing apiCallback");
        equal(List.of("FILESYS-THROWN api java.lang.NoSuchMethodError apiCallback"), lines(thrownEvents),
                "event line of the thrown NoSuchMethodError");
    }

    /**
     * --passes 2 on storage too small for the write item: two short passes, the
     * stop after the second, status 0. Pass 1 counts two failures (the short
     * write, the missing file_rw_5); pass 2 finds the storage full and counts
     * file_99's byte in the flush and sync items as well.
     */
    private static void passes(E2eRun run) throws Exception {
        Path events = run.dir.resolve("passes.events");
        Path logcat = run.dir.resolve("passes.logcat");
        equal(HostMain.EXIT_RETURNED_ZERO, runChild(run, "passes", List.of(), HOST_MAIN, "--events", events.toString(),
                "--logcat", logcat.toString(), "--passes", "2", "api", "e2e-passes", "5"), "status");
        List<String> lines = lines(events);
        equal(List.of("FILESYS-EVENT api apiCallback 1 2 thread=filesys-api",
                "FILESYS-EVENT api apiCallback 2 6 thread=filesys-api", "FILESYS-RESULT api 0"), lines, "event lines");
        if (!lines.isEmpty()) {
            equal(new FileSysEvent(FileSysEvent.Test.API, FileSysEvent.Callback.API, "filesys-api", 1, 2),
                    EventLine.parseEvent(lines.get(0)), "an event line parses back");
        }
        List<String> log = LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.API_TAG);
        equal(2L, log.stream().filter(l -> l.startsWith("#".repeat(46) + " Do Test:index:")).count(), "two passes");
        equal(1L, log.stream().filter(ApiLog.STOP_LINE::equals).count(), "one stop call");
        check(Files.isDirectory(DeviceStorage.API_WORK_FOLDER), "the failures keep the work folder");
    }

    /**
     * SIGTERM during the repeating mode: the launcher calls apiTestStop, waits
     * for the test to wind down and writes the outcome before the process ends.
     */
    private static void terminate(E2eRun run) throws Exception {
        Path events = run.dir.resolve("terminate.events");
        Path logcat = run.dir.resolve("terminate.logcat");
        Process child = startChild(run, "terminate", List.of(), HOST_MAIN, "--events", events.toString(),
                "--logcat", logcat.toString(), "api", "e2e-term", "30");
        long deadline = System.currentTimeMillis() + 60_000;
        while (lines(events).isEmpty() && child.isAlive() && System.currentTimeMillis() < deadline) Thread.sleep(10);
        child.destroy();
        equal(128 + 15, awaitChild(run, "terminate", child), "exit status after SIGTERM");
        List<String> eventLines = lines(events);
        check(eventLines.size() >= 2, "at least one pass reported before the outcome: " + eventLines);
        if (!eventLines.isEmpty()) {
            equal("FILESYS-RESULT api 0", eventLines.get(eventLines.size() - 1), "the outcome is the last line");
        }
        List<String> log = LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.API_TAG);
        equal(1L, log.stream().filter(ApiLog.STOP_LINE::equals).count(), "one stop call");
        check(!log.isEmpty() && ApiLog.isFinishBanner(log.get(log.size() - 1)), "the test wound down to its finish line");
    }

    /**
     * SIGTERM while the test cannot wind down: the log file is a pipe that
     * nobody reads, so once it is full every log call blocks, the stop
     * entry's own line included. The host says so, names what it was waiting
     * for and ends with the signal's status within 10 s; so does the
     * series around such a host (SeriesMain), whose series ends stopped.
     */
    private static void stuck(E2eRun run, boolean series) throws Exception {
        Path fifo = run.dir.resolve("logcat.fifo");
        equal(0, new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start().waitFor(), "mkfifo");
        // Both ends open here, never read: the host's open does not wait and its writes fill the pipe.
        try (java.io.RandomAccessFile unread = new java.io.RandomAccessFile(fifo.toFile(), "rw")) {
            Process child = series
                    ? startChild(run, "stuck", List.of(), SeriesMain.class.getName(), "--logcat", fifo.toString(),
                            "--work", run.dir.resolve("boots").toString(), "e2e-stuck", "16", "1", "0")
                    : startChild(run, "stuck", List.of(), HOST_MAIN, "--logcat", fifo.toString(), "--events",
                            run.dir.resolve("stuck.events").toString(), "sync", "e2e-stuck", "1", "16", "1", "0");
            if (series) {
                // The series' first boot has started its host (on a loaded machine the JVMs take a while).
                Path console = run.dir.resolve("boots/boot-1.out");
                long deadline = System.currentTimeMillis() + 60_000;
                while (!Files.exists(console) && child.isAlive() && System.currentTimeMillis() < deadline) {
                    Thread.sleep(50);
                }
            }
            Thread.sleep(3000);
            check(child.isAlive() && unread.length() == 0, "the test is held by its log");
            long stopped = System.nanoTime();
            child.destroy();
            int status = awaitChild(run, "stuck", child);
            long seconds = (System.nanoTime() - stopped) / 1_000_000_000L;
            equal(128 + 15, status, "exit status after SIGTERM");
            check(seconds < 10, "ended within 10 s: " + seconds + " s");
            String console = Files.readString(run.dir.resolve("stuck.out"), StandardCharsets.UTF_8);
            check(console.contains("HostMain: the test did not wind down within 6 s of the stop call; the host was"
                    + " waiting for syncTest to return on thread filesys-sync"), "the host says what it waited for");
            if (series) {
                equal(List.of(new SeriesRecords.End(1, 1, null, "stopped", 1)), StateFileCases.records(run, "stuck")
                        .stream().filter(r -> r instanceof SeriesRecords.End).toList(), "the series ends stopped, during"
                        + " boot 1");
            }
        }
    }

    /**
     * rebootCallback, made on a worker thread while another thread writes:
     * the listener's event line is out, the process ends at once with the
     * reboot status, and no shutdown hook runs.
     */
    private static void reboot(E2eRun run) throws Exception {
        Path events = run.dir.resolve("reboot.events");
        Path hookMarker = run.dir.resolve("shutdown-hook-ran");
        Path written = run.dir.resolve("writer.out");
        equal(FileSysSync.REBOOT_EXIT_STATUS, runChild(run, "reboot", List.of(), RebootChild.class.getName(),
                events.toString(), hookMarker.toString(), written.toString()), "exit status of a reboot request");
        equal(List.of("FILESYS-EVENT sync rebootCallback thread=filesys-worker"), lines(events),
                "the reboot event, written before the process ended");
        check(!Files.exists(hookMarker), "no shutdown hook ran");
        check(Files.exists(written) && Files.size(written) > 0, "the writer thread was writing when the process ended");
    }
}

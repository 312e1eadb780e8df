package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.LogFollower;
import com.kelm.kalvoro.test.filesys.device.SeriesMain;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import com.kelm.kalvoro.test.filesys.host.HostMain;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import com.kelm.kalvoro.test.filesys.host.OwnedCommand;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * ./run: runs one test of the library in the sandbox, shows its progress and
 * writes its results (see {@link RunOptions#HELP}). It runs outside the
 * sandbox; the test's host process (HostMain, or SeriesMain for a series)
 * runs inside it, on the chosen storage, and writes the logcat file, the
 * event lines and the result copies into the output folder.
 *
 * System properties set by ./run: filesys.run.root (the project),
 * filesys.run.build (the build folder), filesys.run.terminal (true when
 * standard output is a terminal), filesys.run.columns (its width),
 * filesys.run.command (the command line as typed), filesys.run.version (the
 * project's commit, as git describes it). The environment variable
 * FILESYS_RUN_CLASS_PATH puts class path entries before the host's jars (host
 * classes of one's own, as the tests use to run a host that lacks a callback);
 * FILESYS_LIBRARY names the libjni_filesys_test.so that every host loads (the
 * series' boots and the virtual machine's guest too) in place of the build
 * folder's, for a library built elsewhere (a changed one, as the mutation
 * table builds them).
 *
 * Ctrl-C (SIGINT) or SIGTERM: the host process is asked to stop (it calls the
 * test's stop entry and waits for the test to wind down), and the run ends
 * with the summary of what it has and the signal's status, 130 or 143 (1
 * when the test did not wind down).
 */
public final class RunMain {
    private static final CountDownLatch ended = new CountDownLatch(1);
    private static volatile int exitStatus = RunError.FAILURES;
    private static volatile boolean interrupted;
    /** 128 + the number of the signal that stopped the run (130 SIGINT, 143 SIGTERM), or 0. */
    private static volatile int signalStatus;
    private static volatile Process host;
    private static volatile Progress progress;
    /** When a signal asked the run to stop, or Long.MAX_VALUE. */
    private static volatile long stopMillis = Long.MAX_VALUE;
    /** How long the test has to wind down after its stop call before the runner ends its host. */
    static final long WIND_DOWN_MILLIS = 8_000;
    /** The latency wrapper of --latency in the build folder. */
    static final String LATENCY_WRAPPER = "host/latency/libfilesys_latency.so";
    /** The library in the build folder, unless FILESYS_LIBRARY names another. */
    static final String LIBRARY = "libjni_filesys_test.so";

    private RunMain() {}

    public static void main(String[] args) {
        Runtime.getRuntime().addShutdownHook(new Thread(RunMain::onSignal, "run-stop"));
        noteSignal("INT", 130);
        noteSignal("TERM", 143);
        int status = RunError.FAILURES;
        try {
            status = run(args);
        } catch (RunError e) {
            System.err.println(e.getMessage());
            status = e.status;
        } catch (IOException e) {
            System.err.println("run: " + e.getMessage());
            status = RunError.USAGE;
        } catch (InterruptedException e) {
            System.err.println("run: interrupted");
        } catch (RuntimeException e) {
            e.printStackTrace();
            System.err.println("run: internal error " + e + "; the output folder keeps what the test wrote");
        } finally {
            exitStatus = status;
            ended.countDown();
        }
        System.exit(status);
    }

    /**
     * Notes which signal stops the run before the JVM's own handler starts
     * the shutdown (and with it {@link #onSignal}). The JDK's signal API
     * (jdk.unsupported) is reached by reflection, as it has no public
     * equivalent; without it the run ends with 130 on either signal.
     */
    private static void noteSignal(String name, int status) {
        try {
            Class<?> signalClass = Class.forName("sun.misc.Signal");
            Class<?> handlerClass = Class.forName("sun.misc.SignalHandler");
            Object signal = signalClass.getConstructor(String.class).newInstance(name);
            Object[] previous = new Object[1];
            Object handler = java.lang.reflect.Proxy.newProxyInstance(handlerClass.getClassLoader(),
                    new Class<?>[] {handlerClass}, (proxy, method, margs) -> {
                        if (!method.getName().equals("handle")) return method.invoke(previous[0], margs);
                        if (signalStatus == 0) signalStatus = status;
                        return method.invoke(previous[0], margs);
                    });
            previous[0] = signalClass.getMethod("handle", signalClass, handlerClass).invoke(null, signal, handler);
        } catch (ReflectiveOperationException | RuntimeException e) {
            // The JVM's own handling stays: a stop still ends the run, with 130.
        }
    }

    /** What stopped the run: "Ctrl-C" (SIGINT) or "SIGTERM". */
    static String stopName() {
        return stoppedStatus() == 143 ? "SIGTERM" : "Ctrl-C";
    }

    /** The exit status of a run that a signal stopped and that wound down: 130 for SIGINT, 143 for SIGTERM. */
    static int stoppedStatus() {
        return signalStatus != 0 ? signalStatus : 130;
    }

    /**
     * The shutdown hook: on a signal, asks the host process to stop, waits
     * until the main thread has summarised the run, and ends the process with
     * the run's exit status. After a normal end it does nothing.
     */
    private static void onSignal() {
        if (ended.getCount() == 0) return;
        interrupted = true;
        stopMillis = System.currentTimeMillis();
        Progress shown = progress;
        if (shown != null) {
            shown.stopping();
        } else {
            System.err.println("run: stopping");
        }
        boolean signalled = false;
        try {
            do {
                // The host may start after the signal: it is stopped once it runs.
                Process process = host;
                if (process != null && !signalled) process.destroy();
                signalled = process != null;
            } while (!ended.await(100, TimeUnit.MILLISECONDS));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        Runtime.getRuntime().halt(exitStatus);
    }

    static int run(String[] args) throws RunError, IOException, InterruptedException {
        RunOptions options = RunOptions.parse(args);
        if (options.help) {
            System.out.print(options.helpText());
            return RunError.PASSED;
        }
        if (options.version) {
            String version = System.getProperty("filesys.run.version");
            System.out.println("run (libjni_filesys_test) " + (version == null ? "unknown version (not a git checkout)"
                    : version));
            return RunError.PASSED;
        }
        Path root = Paths.get(System.getProperty("filesys.run.root", ".")).toAbsolutePath().normalize();
        if (options.test == RunOptions.Test.COMPARE) return Compare.run(options);
        if (options.test == RunOptions.Test.CLEAN) return Clean.run(options, root, System.out);
        Path build = Paths.get(System.getProperty("filesys.run.build", root.resolve("build").toString()))
                .toAbsolutePath().normalize();
        checkBuild(root, build, options);
        Storage.checkSandbox();
        ZonedDateTime started = ZonedDateTime.now();
        String stamp = started.format(DateTimeFormatter.ofPattern("yyyy-MM-dd_HH-mm-ss"));
        OutputFolder folder = OutputFolder.claim(options.out, root.resolve("results"), stamp);
        Path out = folder.path;
        String command = System.getProperty("filesys.run.command", "./run " + String.join(" ", args));
        RunLock.Holder holder = RunLock.Holder.of(command, started);
        Storage storage;
        Baseline baseline;
        try {
            baseline = options.baseline == null ? null : Baseline.read(options.baseline, options.test, options.gate);
            storage = Storage.choose(options, root, stamp, holder);
        } catch (RunError e) {
            folder.release();
            throw e;
        }
        try {
            RunLock outLock;
            try {
                outLock = lockOutput(out, holder);
            } catch (RunError e) {
                folder.release();
                throw e;
            }
            try {
                return runTest(options, root, build, storage, out, command, started, baseline);
            } finally {
                outLock.close();
            }
        } catch (RunError | IOException e) {
            // A run that could not be set up or did not start leaves no fresh storage folder behind.
            removeFresh(storage);
            throw e;
        } finally {
            storage.release();
        }
    }

    /**
     * Locks the output folder for this run; a folder that another run holds,
     * or that another run filled since it was found empty, is refused.
     */
    private static RunLock lockOutput(Path out, RunLock.Holder holder) throws RunError {
        return RunLock.take(out, RunLock.Made.RESULTS, "output folder", "--out DIR", holder, marked -> {
            try (Stream<Path> entries = Files.list(out)) {
                if (marked || entries.anyMatch(entry -> !entry.getFileName().toString().equals(RunLock.FILE))) {
                    throw new RunError(RunError.USAGE, "run: output folder " + out + " is not empty; name a new or"
                            + " empty folder with --out DIR");
                }
            } catch (IOException e) {
                throw new RunError(RunError.USAGE, "run: cannot read the output folder " + out + " (" + Fmt.reason(e)
                        + "); name another with --out DIR");
            }
        });
    }

    private static void checkBuild(Path root, Path build, RunOptions options) throws RunError {
        Path library = library(build);
        if (!Files.isRegularFile(library)) {
            throw new RunError(RunError.USAGE, "run: FILESYS_LIBRARY names " + library + ", which is not a file; build"
                    + " the library there, or unset FILESYS_LIBRARY to use the build folder's");
        }
        List<String> needs = new ArrayList<>(List.of("host/libfilesys_host_log.so", "host/filesys_host.jar",
                "host/device/filesys_device.jar", "host/runner/filesys_runner.jar", OwnedCommand.LAUNCHER));
        if (options.latency) needs.add(LATENCY_WRAPPER);
        for (String needed : needs) {
            if (!Files.exists(build.resolve(needed))) {
                throw new RunError(RunError.USAGE, "run: " + build.resolve(needed) + " is missing; build the project"
                        + " first (host/setup/build)");
            }
        }
        if (options.test == RunOptions.Test.SYNC_REBOOT) {
            // A device's programs that the build does not need are installed on its first use.
            DeviceChoice device = DeviceChoice.parse(options.device);
            List<String> missing = device.missingBeforeSetUp(root, build);
            if (missing.isEmpty() && device.packages() != null) DeviceSetUp.ensure(root, device.name, device.packages());
            if (missing.isEmpty()) missing = device.missingPrograms();
            if (!missing.isEmpty()) throw new RunError(RunError.USAGE, "run: " + missing.get(0));
        }
        if (!Files.isExecutable(root.resolve("host/sandbox/run-in-sandbox"))) {
            throw new RunError(RunError.USAGE, "run: " + root.resolve("host/sandbox/run-in-sandbox") + " is missing;"
                    + " run ./run from the project's folder");
        }
    }

    private static int runTest(RunOptions options, Path root, Path build, Storage storage, Path out, String command,
            ZonedDateTime started, Baseline baseline) throws RunError, IOException, InterruptedException {
        boolean isSeries = options.test == RunOptions.Test.SYNC_REBOOT;
        Path console = out.resolve("console.txt");
        boolean terminal = Boolean.getBoolean("filesys.run.terminal");
        // With --quiet or a machine-readable --format, standard output holds only the summary.
        java.io.PrintStream shownOn = options.quiet || options.format.machineReadable()
                ? new java.io.PrintStream(java.io.OutputStream.nullOutputStream()) : System.out;
        Progress shown = new Progress(options, shownOn, terminal, Integer.getInteger("filesys.run.columns", 80));
        shownOn.println("run: " + options.test.word + " on " + storage.describe() + "; results in " + out);
        // Whether the sandbox mounts /sdcard nosymfollow here: found out while the host starts, said at once.
        Thread probe = new Thread(() -> storage.probeNosymfollow(root, build), "nosymfollow-probe");
        probe.setDaemon(true);
        probe.start();
        if (interrupted) throw new RunError(RunError.FAILURES, "run: stopped before the test started");
        Environment environment = Environment.of(options, storage, out);
        // The host's processes are the run's: deaf to the terminal's signals (a Ctrl-C reaches this runner, which
        // stops the test through its stop entry), and stopped as after SIGTERM when this runner ends, however.
        ProcessBuilder builder = new ProcessBuilder(OwnedCommand.of(build, OwnedCommand.DeathSignal.TERM,
                hostCommand(options, root, build, storage, out)))
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        if (isSeries) {
            builder.redirectOutput(out.resolve(SeriesReport.RECORDS_FILE).toFile()).redirectError(console.toFile());
        } else {
            builder.redirectErrorStream(true).redirectOutput(console.toFile());
        }
        if (options.latency) Files.createDirectories(out.resolve(LatencyReport.FOLDER));
        long startMillis = System.currentTimeMillis();
        host = builder.start();
        probe.join();
        String symlinkWarning = storage.symlinkWarning();
        if (symlinkWarning != null) System.err.println("run: warning: " + symlinkWarning);
        progress = shown;
        String stuck = follow(options, out, shown, startMillis, terminal);
        long duration = System.currentTimeMillis() - startMillis;
        environment.ended();
        int hostExit = host.exitValue();

        List<String> problems = new ArrayList<>();
        RunRecord record = new RunRecord(options, out, out.resolve("results"),
                RunRecord.readLogcat(out.resolve("logcat.txt"), problems), hostExit, interrupted);
        // After a stop, a host that ended before the test started had no set-up problem.
        boolean stopped = interrupted || stuck != null;
        TestReport report = isSeries ? seriesReport(record, console, stopped) : testReport(record, console, stopped);
        if (options.latency) {
            report.latency = report instanceof SeriesReport series ? LatencyReport.read(record, series)
                    : LatencyReport.read(record);
        }
        if (stuck == null) stuck = hostGaveUp(console);
        if (stuck != null) report.errors.add(0, report.notWoundDown = stuck);
        if (!library(build).equals(build.resolve(LIBRARY))) {
            report.notes.add("the library tested is " + library(build) + " (FILESYS_LIBRARY), not the build folder's");
        }
        report.notes.addAll(problems);
        report.notes.addAll(RunRecord.copyNotes(record.copies));
        if (symlinkWarning != null) report.notes.add(symlinkWarning);
        Summary summary = new Summary(options, out, storage, report, record, command, started, duration,
                System.getProperty("filesys.run.version"), baseline, environment);
        List<String> written = summary.write();
        summary.print(System.out, written);
        if (summary.passed()) removeFresh(storage);
        return summary.status();
    }

    /** The library the hosts load: FILESYS_LIBRARY when it is set, else the build folder's. */
    static Path library(Path build) {
        String own = System.getenv("FILESYS_LIBRARY");
        if (own == null || own.isEmpty()) return build.resolve(LIBRARY);
        return Paths.get(own).toAbsolutePath().normalize();
    }

    /**
     * The command line of the host process: HostMain for one start call,
     * SeriesMain for a series, in the sandbox. With --latency, HostMain's JVM
     * runs with the latency wrapper preloaded; a series' JVM gets the wrapper
     * and the records' folder as system properties, and preloads it into
     * each boot's JVM only, each boot recording into a folder of its own
     * there (LatencyRecording; in a virtual machine the guest's JVM, its
     * records copied out after the boot).
     */
    static List<String> hostCommand(RunOptions options, Path root, Path build, Storage storage, Path out) {
        List<String> line = new ArrayList<>();
        line.add(root.resolve("host/sandbox/run-in-sandbox").toString());
        line.addAll(storage.sandboxOptions());
        line.add("--");
        // The runner's own class path (the host's, the device's and the runner's jars, and their libraries), and
        // before it FILESYS_RUN_CLASS_PATH: entries for host classes of one's own.
        String extra = System.getenv("FILESYS_RUN_CLASS_PATH");
        String jars = System.getProperty("java.class.path");
        HostCommand host = new HostCommand().jvmOptions(options.jvmOptions)
                .libraries(library(build), build.resolve("host/libfilesys_host_log.so"))
                .classPath(extra == null || extra.isEmpty() ? jars : extra + File.pathSeparator + jars);
        String wrapper = build.resolve(LATENCY_WRAPPER).toString();
        String records = out.resolve(LatencyReport.FOLDER).toString();
        String logcat = out.resolve("logcat.txt").toString();
        String copies = out.resolve("results").toString();
        if (options.test == RunOptions.Test.SYNC_REBOOT) {
            List<String> args = new ArrayList<>(List.of("--logcat", logcat, "--work", out.resolve("boots").toString(),
                    "--copy-results", copies));
            for (String option : options.jvmOptions) args.addAll(List.of("--jvm-option", option));
            args.addAll(List.of("--device", options.device, "--cut", options.cut, "--seed", Long.toString(options.seed),
                    "--trials", Integer.toString(options.trials), "--crash-check", options.crashCheck, "--build",
                    build.toString(), "--source", root.toString()));
            if (options.stride != null) args.addAll(List.of("--stride", Integer.toString(options.stride)));
            if (options.jobs != null) args.addAll(List.of("--jobs", Integer.toString(options.jobs)));
            args.addAll(List.of("run", Integer.toString(options.threads), Integer.toString(options.rounds),
                    Integer.toString(options.sizeMb)));
            if (options.latency) {
                // The series' JVM preloads the wrapper into each boot's JVM only (LatencyRecording).
                host.jvmOption("-D" + HostCommand.LATENCY_WRAPPER_PROPERTY + "=" + wrapper)
                        .jvmOption("-D" + HostCommand.LATENCY_DIR_PROPERTY + "=" + records);
            }
            line.addAll(host.main(SeriesMain.class.getName(), args));
            return line;
        }
        if (options.latency) line.addAll(HostCommand.latencyPrefix(wrapper, records));
        host.option("--logcat", logcat).option("--events", out.resolve("events.txt")).option("--copy-results", copies);
        if (options.test == RunOptions.Test.API) {
            if (options.passes > 0) host.option("--passes", options.passes);
            if (options.minutes > 0) host.option("--minutes", options.minutes);
            // The repeating mode needs test_mins other than 0; the library only logs it.
            int testMins = options.minutes > 0 ? options.minutes : options.passes > 0 ? 1 : 0;
            line.addAll(host.api("run", testMins));
        } else {
            line.addAll(host.sync("run", 1, options.threads, options.rounds, options.sizeMb));
        }
        return line;
    }

    /**
     * Shows the host's progress until it ends. After a stop (Ctrl-C,
     * SIGTERM, or the end of --minutes, when the host calls the stop entry)
     * the test has {@link #WIND_DOWN_MILLIS} to wind down; a host still
     * running then is ended with its processes, and the returned error says
     * what the test was doing. Null when the host ended by itself.
     */
    private static String follow(RunOptions options, Path out, Progress shown, long startMillis, boolean terminal)
            throws InterruptedException {
        long minutesStop = options.minutes > 0 ? startMillis + options.minutes * 60_000L : Long.MAX_VALUE;
        LogFollower logFollower = new LogFollower(out.resolve("logcat.txt"));
        LogFollower eventFollower = new LogFollower(out.resolve("events.txt"));
        LogFollower seriesFollower = new LogFollower(out.resolve(SeriesReport.RECORDS_FILE));
        String stuck = null;
        boolean done;
        do {
            done = host.waitFor(terminal ? 250 : 100, TimeUnit.MILLISECONDS);
            for (String record : logFollower.poll()) {
                try {
                    shown.record(LogcatRecord.parse(record));
                } catch (IllegalArgumentException e) {
                    // a line cut short; the summary reports unreadable lines
                }
            }
            for (String event : eventFollower.poll()) shown.event(event);
            for (String boot : seriesFollower.poll()) shown.seriesLine(boot);
            shown.render();
            long stopAt = Math.min(stopMillis, minutesStop);
            if (!done && stuck == null && stopAt != Long.MAX_VALUE
                    && System.currentTimeMillis() > stopAt + WIND_DOWN_MILLIS) {
                stuck = "the test did not wind down within " + WIND_DOWN_MILLIS / 1000 + " s after the stop call; it was"
                        + " still at " + shown.waitingFor() + "; the runner ended the host process (" + host.pid() + ")"
                        + " and its children";
                shown.end();
                System.err.println("run: " + stuck);
                host.descendants().forEach(ProcessHandle::destroyForcibly);
                host.destroyForcibly();
            }
        } while (!done);
        shown.end();
        return stuck;
    }

    private static TestReport testReport(RunRecord record, Path console, boolean stopped) throws RunError, IOException {
        record.readEvents(record.out.resolve("events.txt"));
        int hostExit = record.hostExit;
        if (hostExit == HostMain.EXIT_REFUSED || hostExit == HostMain.EXIT_THREW) throw refused(console, record.thrown);
        TestReport report = record.options.test == RunOptions.Test.API ? new ApiReport(record)
                : new CloseTimeReport(record);
        // A host that ended without starting the test: the sandbox, the JVM or the host's set-up failed.
        if (hostExit == HostMain.EXIT_USAGE || (!report.started && hostExit != 0 && !stopped)) {
            throw setUpFailed(console);
        }
        if (hostExit != 0 && hostExit != 130 && hostExit != 143 && hostExit != HostMain.EXIT_NOT_WOUND_DOWN) {
            report.errors.add("the host process ended with exit status " + hostExit + " (see console.txt)");
        }
        return report;
    }

    private static SeriesReport seriesReport(RunRecord record, Path console, boolean stopped)
            throws RunError, IOException {
        SeriesReport report = new SeriesReport(record, record.out.resolve(SeriesReport.RECORDS_FILE));
        SeriesReport.Boot refused = report.refusedBoot();
        if (refused != null) throw refused(console, "boot " + refused.number());
        if (record.hostExit == SeriesMain.EXIT_STORAGE_STOPPED) {
            // The storage failed, not the library: what the boot logged on it then is none of the library's failures.
            String said = "the storage stopped serving (see console.txt)";
            for (String line : consoleLines(console)) {
                if (line.startsWith("SeriesMain: ")) said = line.substring("SeriesMain: ".length());
            }
            report.storageStopped = said;
            report.errors.add(0, said);
            if (!report.trials.isEmpty()) report.trials.get(report.trials.size() - 1).errors.add(0, said);
            return report;
        }
        if (!report.started && record.hostExit != 0 && !stopped) throw setUpFailed(console);
        if (!report.ended() && record.hostExit != 0 && !stopped) {
            report.errors.add(0, "the series runner ended with exit status " + record.hostExit + " before the series"
                    + " ended: " + firstProblem(console, "see console.txt"));
        }
        return report;
    }

    /** What a host (HostMain, in a series each boot's) said when its test did not wind down after the stop, or null. */
    private static String hostGaveUp(Path console) throws IOException {
        return consoleLines(console).stream().filter(line -> line.startsWith("HostMain: ")
                && line.contains(" did not wind down ")).map(line -> line.substring(10)).findFirst().orElse(null);
    }

    private static List<String> consoleLines(Path console) throws IOException {
        return Files.exists(console) ? Files.readAllLines(console, StandardCharsets.UTF_8) : List.of();
    }

    /** Removes the run's fresh storage folder, if it has one; a failure is reported, not thrown. */
    private static void removeFresh(Storage storage) {
        try {
            storage.removeFresh();
        } catch (IOException e) {
            System.err.println("run: cannot remove the storage folder " + storage.folder + " (" + e.getMessage()
                    + "); remove it by hand");
        }
    }

    /** The library refused the start: -1 returned, or the NoSuchMethodError of a missing callback thrown. */
    private static RunError refused(Path console, String detail) throws IOException {
        String why = "the start call returned -1";
        if (detail != null && detail.startsWith("FILESYS-THROWN ")) {
            String[] words = detail.split(" ", 4);
            why += " and threw " + words[2] + (words.length > 3 ? " " + words[3] : "")
                    + ": the host class lacks a callback the library needs";
        } else if (detail != null) {
            why += " in " + detail;
        }
        return new RunError(RunError.REFUSED, "run: the library refused to start the test (" + why + "); "
                + firstProblem(console, "see " + console));
    }

    private static RunError setUpFailed(Path console) throws IOException {
        return new RunError(RunError.USAGE, "run: the test could not be set up: " + firstProblem(console, "see " + console));
    }

    /**
     * The first line of the host's console that names a problem (the
     * sandbox's, the host's, the JVM's), else its first line, or
     * {@code otherwise} when it has none.
     */
    private static String firstProblem(Path console, String otherwise) throws IOException {
        if (!Files.exists(console)) return otherwise;
        String first = null;
        for (String text : Files.readAllLines(console, StandardCharsets.UTF_8)) {
            if (text.startsWith("run-in-sandbox: ") || text.startsWith("HostMain: ") || text.startsWith("SeriesMain: ")) {
                return text;
            }
            if (first == null && !text.isBlank()) first = text;
        }
        return first != null ? first + " (" + otherwise + ")" : otherwise;
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * A device running a sync-reboot series, and the one driver of every series:
 * every boot is a new host JVM (HostMain, its command line from
 * {@link HostCommand}) on the same storage, the one /sdcard that this process
 * sees, and starts the sync test with test case 2 and the series' thread
 * count, round limit and write volume, as the application does after every
 * boot. A boot whose process ended with the reboot status asked for a
 * restart, and the next boot follows; so does a boot that {@link Hooks} cut
 * off (a power loss). The series ends with the first boot that ends
 * otherwise, at the boot limit, or when it is stopped.
 *
 * Run it inside the sandbox, so that all boots share its /sdcard.
 */
public final class SimulatedDevice {
    /** What the series runs and where its files go. */
    public static final class Config {
        final String name;
        final int threads;
        final int times;
        final int sizeMB;
        final List<String> jvmOptions = new ArrayList<>();
        Path logcat;
        Path workDir;
        Path copyResults;
        int maxBoots;

        /** The name of the start line, the thread count, the round limit and the write volume of every boot. */
        public Config(String name, int threads, int times, int sizeMB) {
            this.name = name;
            this.threads = threads;
            this.times = times;
            this.sizeMB = sizeMB;
            // One boot per round, test_times + 1 rounds, and the boot that ends the series.
            this.maxBoots = (int) Math.min(Integer.MAX_VALUE, Integer.toUnsignedLong(times) + 2);
        }

        /** An option for every boot's JVM, such as -Xcheck:jni. */
        public Config jvmOption(String option) {
            jvmOptions.add(option);
            return this;
        }

        /** Every boot appends its system log to this file. */
        public Config logcat(Path file) {
            logcat = file;
            return this;
        }

        /** The folder of the boots' event and output files (made when missing). */
        public Config workDir(Path dir) {
            workDir = dir;
            return this;
        }

        /** Every boot copies the sync test's result files into this folder (needs a logcat file). */
        public Config copyResults(Path dir) {
            copyResults = dir;
            return this;
        }

        /** The series stops after this many boots even if the last one asked for a restart. */
        public Config maxBoots(int boots) {
            maxBoots = boots;
            return this;
        }
    }

    /** What the callers of a series vary; every method has a default that does nothing. */
    public interface Hooks {
        /** Returned by {@link #killAfterMillis} for a boot that ends by itself. */
        long NO_KILL = -1;

        /** Before boot {@code boot} (from 1) starts: how many ms after its start to end it by SIGKILL, a power loss. */
        default long killAfterMillis(int boot) {
            return NO_KILL;
        }

        /** After a boot has ended and before the next one starts: where the storage can be changed. */
        default void afterBoot(BootOutcome outcome) throws IOException {}

        /** When the series has ended, before a stop waiting for it returns (so a report written here is out). */
        default void seriesEnded(Series series) {}
    }

    /** How a series ended. */
    public enum End {
        /** A boot ended without a restart request (and without a stop). */
        COMPLETE("complete"),
        /** The boot limit was reached. */
        BOOT_LIMIT("boot-limit"),
        /** {@link #stop} ended it. */
        STOPPED("stopped");

        public final String word;

        End(String word) {
            this.word = word;
        }
    }

    /** The boots of a series and how it ended. */
    public static final class Series {
        public final List<BootOutcome> boots;
        public final End end;

        Series(List<BootOutcome> boots, End end) {
            this.boots = List.copyOf(boots);
            this.end = end;
        }

        /** The last boot, or null when the series was stopped before its first. */
        public BootOutcome last() {
            return boots.isEmpty() ? null : boots.get(boots.size() - 1);
        }

        /** The state code that the series ended with: that of its last boot, or null when it made none. */
        public Integer finalState() {
            return boots.isEmpty() ? null : last().stateCode();
        }

        /** {@code FILESYS-SERIES boots=N state=C complete|boot-limit|stopped}. */
        public String reportLine() {
            return "FILESYS-SERIES boots=" + boots.size() + " state=" + (finalState() == null ? "-" : finalState())
                    + " " + end.word;
        }
    }

    private final Config config;
    private final PrintStream output;
    private final SeriesStop stop = new SeriesStop();
    private volatile int booted;

    /** A device whose boots copy their console output to {@code output} (null: kept in the work folder only). */
    public SimulatedDevice(Config config, PrintStream output) throws IOException {
        this.config = config;
        this.output = output;
        if (config.workDir == null) config.workDir = Files.createTempDirectory("filesys-device");
        Files.createDirectories(config.workDir);
    }

    /** Boots until a boot ends without a restart request, the boot limit is reached, or a stop. */
    public Series runSeries(Hooks hooks) throws IOException, InterruptedException {
        List<BootOutcome> boots = new ArrayList<>();
        try {
            Series series = new Series(boots, bootUntilEnd(hooks, boots));
            hooks.seriesEnded(series);
            return series;
        } finally {
            stop.seriesEnded();
        }
    }

    private End bootUntilEnd(Hooks hooks, List<BootOutcome> boots) throws IOException, InterruptedException {
        while (!stop.stopped()) {
            BootOutcome outcome = boot(hooks.killAfterMillis(booted + 1));
            boots.add(outcome);
            hooks.afterBoot(outcome);
            // A boot that a stop ended asks for no restart: the series ends stopped, not complete.
            if (!outcome.rebootRequested() && !outcome.killed) return stop.stopped() ? End.STOPPED : End.COMPLETE;
            if (!stop.stopped() && boots.size() >= config.maxBoots) return End.BOOT_LIMIT;
        }
        return End.STOPPED;
    }

    /**
     * Stops the series: the boot in progress gets SIGTERM (its host calls the
     * stop entry and winds the test down), and no further boot starts. Waits
     * until the series has ended, at most {@value SeriesStop#WAIT_MILLIS} ms, and
     * then ends a boot still running with SIGKILL.
     */
    public void stop() {
        stop.stop(() -> "SimulatedDevice: boot " + booted + " did not end within " + SeriesStop.WAIT_MILLIS / 1000
                + " s of the stop; ending it with SIGKILL");
    }

    /** Stops the series on SIGINT or SIGTERM (see {@link #stop}) unless it has ended. */
    public void stopOnSignal() {
        stop.onSignal(this::stop, "series-stop");
    }

    /** Runs the next boot to its end, outside a series' loop (a caller's own loop uses no hooks). */
    public BootOutcome boot() throws IOException, InterruptedException {
        return boot(Hooks.NO_KILL);
    }

    private BootOutcome boot(long killAfterMillis) throws IOException, InterruptedException {
        int boot = booted + 1;
        Path events = config.workDir.resolve("boot-" + boot + ".events");
        Path console = config.workDir.resolve("boot-" + boot + ".out");
        Files.deleteIfExists(events);
        long logFrom = logSize();
        Process process;
        booted = boot;
        process = stop.start(new ProcessBuilder(command(events)).redirectErrorStream(true)
                .redirectOutput(console.toFile()));
        boolean killed = false;
        if (killAfterMillis >= 0 && !process.waitFor(killAfterMillis, TimeUnit.MILLISECONDS)) {
            process.destroyForcibly();  // SIGKILL: the power goes
            killed = true;
        }
        int status = process.waitFor();
        stop.bootEnded();
        String text = new String(Files.readAllBytes(console), StandardCharsets.UTF_8);
        if (output != null) {
            output.println("---- boot " + boot + ": exit status " + status + (killed ? " (power cut)" : "") + ", console:");
            output.print(text);
            output.println("---- end of boot " + boot);
            output.flush();
        }
        EventLine.Recorded recorded = EventLine.read(events);
        SyncState state = SyncState.read();
        if (output != null) {
            for (String damage : state.damage) output.println("SimulatedDevice: after boot " + boot + ": " + damage);
        }
        return new BootOutcome(boot, status, killed, recorded, state, text, logFrom, logSize());
    }

    private long logSize() throws IOException {
        return config.logcat != null && Files.exists(config.logcat) ? Files.size(config.logcat) : 0;
    }

    private List<String> command(Path events) {
        HostCommand command = new HostCommand().jvmOptions(config.jvmOptions).option("--events", events);
        if (config.logcat != null) command.option("--logcat", config.logcat);
        if (config.copyResults != null) command.option("--copy-results", config.copyResults);
        return command.sync(config.name, 2, config.threads, config.times, config.sizeMB);
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import com.kelm.kalvoro.test.filesys.host.HostMain;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * A device running a sync-reboot series: every boot is a new host JVM
 * (HostMain) on the same storage, the one /sdcard that this process sees, and
 * starts the sync test with test case 2 and the series' thread count, round
 * limit and write volume, as the application does after every boot. A boot
 * whose process ended with the reboot status asked for a restart, and the
 * next boot follows; the series ends with the first boot that ends otherwise.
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

        /** The series stops after this many boots even if the last one asked for a restart. */
        public Config maxBoots(int boots) {
            maxBoots = boots;
            return this;
        }
    }

    /** The boots of a series and how it ended. */
    public static final class Series {
        public final List<BootOutcome> boots;
        /** False when the boot limit cut the series short. */
        public final boolean complete;

        Series(List<BootOutcome> boots, boolean complete) {
            this.boots = List.copyOf(boots);
            this.complete = complete;
        }

        public BootOutcome last() {
            return boots.get(boots.size() - 1);
        }

        /** The state code that the series ended with: that of its last boot, or null when it made none. */
        public Integer finalState() {
            return boots.isEmpty() ? null : last().stateCode();
        }

        /** {@code FILESYS-SERIES boots=N state=C complete|boot-limit}. */
        public String reportLine() {
            return "FILESYS-SERIES boots=" + boots.size() + " state=" + (finalState() == null ? "-" : finalState())
                    + (complete ? " complete" : " boot-limit");
        }
    }

    private final Config config;
    private final PrintStream output;
    private int booted;

    /** A device whose boots copy their console output to {@code output}. */
    public SimulatedDevice(Config config, PrintStream output) throws IOException {
        this.config = config;
        this.output = output;
        if (config.workDir == null) config.workDir = Files.createTempDirectory("filesys-device");
        Files.createDirectories(config.workDir);
    }

    /** Boots until a boot ends without a restart request or the boot limit is reached. */
    public Series runSeries(Consumer<BootOutcome> afterBoot) throws IOException, InterruptedException {
        List<BootOutcome> boots = new ArrayList<>();
        while (true) {
            BootOutcome outcome = boot();
            boots.add(outcome);
            afterBoot.accept(outcome);
            if (!outcome.rebootRequested()) return new Series(boots, true);
            if (boots.size() >= config.maxBoots) return new Series(boots, false);
        }
    }

    /** Runs the next boot to its end. */
    public BootOutcome boot() throws IOException, InterruptedException {
        int boot = ++booted;
        Path events = config.workDir.resolve("boot-" + boot + ".events");
        Path console = config.workDir.resolve("boot-" + boot + ".out");
        Files.deleteIfExists(events);
        Process process = new ProcessBuilder(command(events)).redirectErrorStream(true)
                .redirectOutput(console.toFile()).start();
        int status = process.waitFor();
        output.println("---- boot " + boot + ": exit status " + status + ", console:");
        output.print(new String(Files.readAllBytes(console), StandardCharsets.UTF_8));
        output.println("---- end of boot " + boot);
        output.flush();

        EventLine.Recorded recorded = EventLine.read(events);
        return new BootOutcome(boot, status, recorded.callbacks, recorded.result, recorded.thrown,
                SyncState.read());
    }

    private List<String> command(Path events) {
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(config.jvmOptions);
        for (String property : new String[] {"filesys.library", HostLog.PATH_PROPERTY}) {
            String value = System.getProperty(property);
            if (value != null) command.add("-D" + property + "=" + value);
        }
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(HostMain.class.getName());
        command.add("--events");
        command.add(events.toString());
        if (config.logcat != null) {
            command.add("--logcat");
            command.add(config.logcat.toString());
        }
        command.addAll(List.of("sync", config.name, "2", Integer.toString(config.threads),
                Integer.toString(config.times), Integer.toString(config.sizeMB)));
        return command;
    }
}

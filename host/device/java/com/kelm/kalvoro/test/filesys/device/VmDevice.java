package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.TimeUnit;

/**
 * A device running a sync-reboot series in a virtual machine: Debian's kernel
 * under the emulator, /sdcard a virtual disk with a real file system (ext4 or
 * f2fs), one boot of HostMain per power-on (host/vm/boot-vm, guest-init), and
 * a hard reset of the machine (the emulator killed, no shutdown) at each
 * rebootCallback while the other workers still write, or at a seeded moment
 * inside the round.
 *
 * Each boot's outcome is the simulated device's: the host's exit status (64
 * for a restart request), its callbacks, and the sync test's state on the
 * disk after it. That state, and the round's files, are what the next
 * power-on finds (a read-only mount after the file system's own recovery,
 * copied into the boot's folder as found/); after the series' last boot a
 * power-on of its own (a survey) looks. The deep check ({@link
 * DurabilityCheck}) then compares each file of the round with the boot's own
 * log. Every boot's lines go to the report as the simulated device's do
 * ({@link PowerCutHooks}): the boot line, the logcat range, the cut line and
 * the durability rows, each boot's once the power-on after it has looked.
 */
public final class VmDevice {
    /** A boot's exit status when the moment of a random cut reset it (as a process ended by SIGKILL). */
    static final int CUT_STATUS = 137;
    /** A boot's exit status when it did not end within boot-vm's time limit. */
    static final int TIMEOUT_STATUS = 124;
    /** A boot's exit status when the emulator ended before the boot was done. */
    static final int ERROR_STATUS = 125;
    /** A boot's exit status when a stop ended it. */
    static final int STOPPED_STATUS = 143;
    /** Where the guest finds its output folder, restart port and temporary folder (guest-init makes them). */
    private static final String GUEST_RUN = "/run/filesys-vm";

    /** The machine: its file system, the scripts and build that make it, its processors and memory. */
    public static final class Machine {
        /** "ext4" or "f2fs". */
        public final String fs;
        /** The folder of boot-vm, build-initramfs, kernel-version and choose-accel. */
        final Path scripts;
        /** The build folder (the initramfs goes to its vm/ folder). */
        final Path build;
        String accel = "auto";
        int smp = 2;
        int memoryMb = 1024;

        public Machine(String fs, Path scripts, Path build) {
            if (!fs.equals("ext4") && !fs.equals("f2fs")) throw new IllegalArgumentException("the file system is ext4 or f2fs");
            this.fs = fs;
            this.scripts = scripts.toAbsolutePath();
            this.build = build.toAbsolutePath();
        }

        /** "auto" (KVM where a probe boot works, else software emulation), "tcg" or "kvm". */
        public Machine accel(String accel) {
            this.accel = accel;
            return this;
        }
    }

    private final SimulatedDevice.Config config;
    private final Machine machine;
    private final PrintStream console;
    private final SeriesStop stop = new SeriesStop();
    private boolean deepCheckFailed;

    /** A machine that runs the series of {@code config}; its boots' consoles are copied to {@code console} (or null). */
    public VmDevice(SimulatedDevice.Config config, Machine machine, PrintStream console) throws IOException {
        this.config = config;
        this.machine = machine;
        this.console = console;
        if (config.workDir == null) config.workDir = Files.createTempDirectory("filesys-vm");
        Files.createDirectories(config.workDir);
    }

    /** One power-on: its folder and how it ended. */
    private static final class PowerOn {
        final Path dir;
        final String result;
        final int status;
        final EventLine.Recorded recorded;
        final long logFrom;
        final long logTo;
        final long cutAfterMillis;

        PowerOn(Path dir, String result, int status, EventLine.Recorded recorded, long logFrom, long logTo,
                long cutAfterMillis) {
            this.dir = dir;
            this.result = result;
            this.status = status;
            this.recorded = recorded;
            this.logFrom = logFrom;
            this.logTo = logTo;
            this.cutAfterMillis = cutAfterMillis;
        }

        boolean restarted() {
            return result.equals("restart");
        }

        boolean cut() {
            return result.equals("cut");
        }
    }

    /**
     * Runs the series: boots until one ends without a restart request (or a
     * cut), the boot limit, or a stop. With {@code moment} RANDOM, boots 2 on
     * are reset at a moment drawn from {@code seed}: 0 to 5/4 of boot 1's
     * round (from its first log record to its restart request) after the
     * boot's first log record, or at its restart request when that comes
     * first. The report gets the lines of {@link PowerCutHooks}.
     */
    public SimulatedDevice.Series runSeries(CutMoment moment, long seed, PrintStream report, boolean logRanges)
            throws IOException, InterruptedException {
        List<BootOutcome> boots = new ArrayList<>();
        try {
            SimulatedDevice.End end = bootUntilEnd(moment, seed, report, logRanges, boots);
            SimulatedDevice.Series series = new SimulatedDevice.Series(boots, end);
            report.println(series.reportLine());
            report.flush();
            return series;
        } finally {
            stop.seriesEnded();
        }
    }

    private SimulatedDevice.End bootUntilEnd(CutMoment moment, long seed, PrintStream report, boolean logRanges,
            List<BootOutcome> boots) throws IOException, InterruptedException {
        String kernel = output(machine.scripts.resolve("kernel-version").toString()).trim();
        Path initramfs = machine.build.resolve("vm").resolve("initramfs-" + kernel + ".img");
        output(machine.scripts.resolve("build-initramfs").toString(), kernel, initramfs.toString());
        String accel = machine.accel.equals("auto") ? output(machine.scripts.resolve("choose-accel").toString(), kernel,
                initramfs.toString(), machine.build.resolve("vm").resolve("kvm-probe-" + kernel).toString()).trim()
                : machine.accel;
        Path disk = makeDisk();
        Random random = new Random(seed);
        long firstRoundMillis = -1;
        PowerOn previous = null;
        SimulatedDevice.End end = null;
        for (int boot = 1; end == null; boot++) {
            if (stop.stopped()) {
                end = SimulatedDevice.End.STOPPED;
                break;
            }
            long cutAfter = SimulatedDevice.Hooks.NO_KILL;
            if (moment == CutMoment.RANDOM && boot > 1 && firstRoundMillis > 0) {
                cutAfter = (long) (random.nextDouble() * firstRoundMillis * 5 / 4);
            }
            PowerOn now = powerOn(boot, bootDir(boot), disk, kernel, initramfs, accel, cutAfter);
            if (boot == 1) firstRoundMillis = roundMillis(now.dir);
            if (previous != null) boots.add(finish(previous, now.dir, report, logRanges));
            previous = now;
            if (stop.stopped()) end = SimulatedDevice.End.STOPPED;
            else if (!now.restarted() && !now.cut()) end = SimulatedDevice.End.COMPLETE;
            else if (boot >= config.maxBoots) end = SimulatedDevice.End.BOOT_LIMIT;
        }
        if (previous != null) {
            // What the last boot left: a power-on of its own looks, unless the series was stopped.
            Path survey = previous.dir.resolve("survey");
            if (!stop.stopped()) survey(survey, disk, kernel, initramfs, accel);
            boots.add(finish(previous, survey, report, logRanges));
        }
        // The disk stays for a look only after a series that did not pass.
        Integer state = boots.isEmpty() ? null : boots.get(boots.size() - 1).stateCode();
        if (end == SimulatedDevice.End.COMPLETE && Integer.valueOf(1).equals(state) && !deepCheckFailed) {
            Files.deleteIfExists(disk);
        }
        return end;
    }

    private Path bootDir(int boot) {
        return config.workDir.resolve("boot-" + boot);
    }

    /** The raw disk image, formatted with the file system's own defaults; room for two rounds' files. */
    private Path makeDisk() throws IOException, InterruptedException {
        Path disk = config.workDir.resolve("disk.img");
        long fileMb = (100L * (Math.max(config.sizeMB, 0) * 1024L + 1047552L) + 1048575L) / 1048576L;
        long diskMb = Math.max(1024, 2L * Math.max(config.threads, 1) * fileMb + 256);
        Files.deleteIfExists(disk);
        try (RandomAccessFile image = new RandomAccessFile(disk.toFile(), "rw")) {
            image.setLength(diskMb * 1024 * 1024);
        }
        if (machine.fs.equals("ext4")) output("mkfs.ext4", "-q", "-F", disk.toString());
        else output("mkfs.f2fs", "-q", "-f", disk.toString());
        return disk;
    }

    /** A boot: the host's command in the guest, the emulator until its reset or power off. */
    private PowerOn powerOn(int boot, Path dir, Path disk, String kernel, Path initramfs, String accel, long cutAfter)
            throws IOException, InterruptedException {
        Files.createDirectories(dir.resolve("results"));
        GuestOutput.writeNew(dir.resolve("boot.env"), "FS=" + machine.fs + "\n");
        GuestOutput.writeNew(dir.resolve("boot.args"), guestCommand());
        List<String> command = new ArrayList<>(List.of(machine.scripts.resolve("boot-vm").toString(), "--disk",
                disk.toString(), "--out", dir.toString(), "--initramfs", initramfs.toString(), "--kernel", kernel,
                "--accel", accel, "--smp", Integer.toString(machine.smp), "--memory", Integer.toString(machine.memoryMb)));
        command.addAll(GuestShares.options(machine.build));
        if (cutAfter >= 0) command.addAll(List.of("--cut-after", String.format(Locale.ROOT, "%.3f", cutAfter / 1000.0)));
        long logFrom = logSize();
        // A boot-vm that failed (a name of its own taken by the guest, say) leaves no result to trust.
        boolean ran = runBootVm(command, dir, true);
        long logTo = logSize();
        String result = ran ? readWord(dir.resolve("result"), stop.stopped() ? "stopped" : "error")
                : stop.stopped() ? "stopped" : "error";
        if (stop.stopped() && !result.equals("exit") && !result.equals("restart") && !result.equals("cut")) {
            result = "stopped";
            if (!Files.exists(dir.resolve("result"), LinkOption.NOFOLLOW_LINKS)) {
                GuestOutput.writeNew(dir.resolve("result"), result + "\n");
            }
        }
        int status;
        switch (result) {
            case "restart": status = FileSysSync.REBOOT_EXIT_STATUS; break;
            case "cut": status = CUT_STATUS; break;
            case "exit": status = parseStatus(readWord(dir.resolve("java-exit"), "")); break;
            case "timeout": status = TIMEOUT_STATUS; break;
            case "stopped": status = STOPPED_STATUS; break;
            default: status = ERROR_STATUS; break;
        }
        copyEvents(dir.resolve("events.txt"), config.workDir.resolve("boot-" + boot + ".events"));
        copyResults(dir.resolve("results"));
        return new PowerOn(dir, result, status, EventLine.read(dir.resolve("events.txt")), logFrom, logTo, cutAfter);
    }

    /** The survey power-on after the series' last boot: the disk copied as found, then power off. */
    private void survey(Path dir, Path disk, String kernel, Path initramfs, String accel)
            throws IOException, InterruptedException {
        // A new folder in the last boot's folder: one that its guest left there is an error, never used.
        try {
            Files.createDirectory(dir);
        } catch (java.nio.file.FileAlreadyExistsException e) {
            throw new IOException("the guest of the last boot left " + dir + " in its output folder; no survey power-on");
        }
        GuestOutput.writeNew(dir.resolve("boot.env"), "FS=" + machine.fs + "\nSURVEY=1\n");
        GuestOutput.writeNew(dir.resolve("boot.args"), "");
        List<String> command = new ArrayList<>(List.of(machine.scripts.resolve("boot-vm").toString(), "--disk",
                disk.toString(), "--out", dir.toString(), "--initramfs", initramfs.toString(), "--kernel", kernel, "--accel",
                accel, "--smp", Integer.toString(machine.smp), "--memory", Integer.toString(machine.memoryMb), "--timeout",
                "300"));
        command.addAll(GuestShares.options(machine.build));
        runBootVm(command, dir, false);
    }

    /**
     * Runs boot-vm to its end; with {@code followLog}, the boot's system log
     * is appended to the series' logcat file as the guest writes it (the
     * output folder is a share without a cache), so that a runner sees the
     * boot's progress.
     */
    private boolean runBootVm(List<String> command, Path dir, boolean followLog) throws IOException, InterruptedException {
        Process process;
        process = stop.start(new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(dir.resolve("boot-vm.txt").toFile()));
        LogAppender log = followLog && config.logcat != null ? new LogAppender(dir.resolve("logcat.txt"), config.logcat)
                : null;
        while (!process.waitFor(LOG_POLL_MILLIS, TimeUnit.MILLISECONDS)) {
            if (log != null) log.copyNew();
        }
        if (log != null) log.finish();
        stop.bootEnded();
        return process.exitValue() == 0;
    }

    /** How often a running boot's new log lines are appended to the series' logcat file. */
    private static final long LOG_POLL_MILLIS = 200;

    /** Appends what a boot's log file gains to the series' logcat file, and ends a line that the reset cut short. */
    private static final class LogAppender {
        private final Path from;
        private final Path to;
        private long copied;
        private int last = '\n';

        LogAppender(Path from, Path to) {
            this.from = from;
            this.to = to;
        }

        void copyNew() throws IOException {
            byte[] bytes = GuestOutput.read(from, copied, GuestOutput.LOG_BYTES - copied);
            if (bytes.length == 0) return;
            Files.write(to, bytes, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            copied += bytes.length;
            last = bytes[bytes.length - 1];
        }

        void finish() throws IOException {
            copyNew();
            if (last != '\n') Files.write(to, new byte[] {'\n'}, StandardOpenOption.APPEND);
        }
    }

    /**
     * The report of a boot, once the power-on after it (the next boot, or
     * the survey) has copied what the disk held: the state and the deep check
     * of the round's files.
     */
    private BootOutcome finish(PowerOn boot, Path next, PrintStream report, boolean logRanges) throws IOException {
        Path found = boot.dir.resolve("found");
        Path copy = next.resolve("found-at-power-on");
        boolean surveyed = Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS);
        if (surveyed) {
            Files.move(copy, found);
            Path listing = next.resolve("found-at-power-on.txt");
            if (Files.exists(listing)) Files.move(listing, boot.dir.resolve("found.txt"));
        } else {
            Files.createDirectories(found);
        }
        SyncState state = SyncState.read(found);
        String text = GuestOutput.text(boot.dir.resolve("console.txt"), GuestOutput.COPY_BYTES);
        int number = Integer.parseInt(boot.dir.getFileName().toString().substring("boot-".length()));
        BootOutcome outcome = new BootOutcome(number, boot.status, boot.cut(), boot.recorded, state, text, boot.logFrom,
                boot.logTo);
        if (console != null) {
            console.println("---- boot " + number + ": " + boot.result + ", exit status " + boot.status + ", console:");
            console.print(text);
            console.println("---- end of boot " + number);
            for (String damage : state.damage) console.println("VmDevice: after boot " + number + ": " + damage);
            console.flush();
        }
        report.println(outcome.reportLine());
        if (logRanges) report.println(PowerCutHooks.BOOT_LOG_LINE + number + " " + boot.logFrom + " " + boot.logTo);
        if (boot.restarted() || boot.cut()) {
            String moment = boot.cut() ? "random:" + boot.cutAfterMillis + "ms"
                    : boot.cutAfterMillis >= 0 ? "reboot(random:" + boot.cutAfterMillis + "ms)" : "reboot";
            report.println(PowerCutHooks.CUT_LINE + number + " moment=" + moment + " reset=" + machine.fs
                    + "-machine-reset seconds=" + readWord(boot.dir.resolve("reset-seconds"), "-")
                    + (surveyed ? "" : " not-surveyed"));
            if (surveyed) {
                DurabilityCheck.Result check = DurabilityCheck.check(records(boot.dir.resolve("logcat.txt")), found);
                for (DurabilityCheck.Row row : check.rows) report.println(PowerCutHooks.durabilityLine(number, row));
                StringBuilder lines = new StringBuilder();
                for (DurabilityCheck.Row row : check.rows) lines.append(row.reportLine()).append('\n');
                GuestOutput.writeNew(boot.dir.resolve("durability.txt"), lines + check.table());
                // The copied test files are kept only when a row failed: the listing and the table stay.
                if (check.passed()) dropTestFiles(found);
                else deepCheckFailed = true;
            }
        }
        report.flush();
        return outcome;
    }

    /** The boot's records; a last line cut short by the reset is left out. */
    private static List<LogcatRecord> records(Path logcat) throws IOException {
        List<LogcatRecord> records = new ArrayList<>();
        for (String line : GuestOutput.text(logcat, GuestOutput.LOG_BYTES).split("\n")) {
            try {
                records.add(LogcatRecord.parse(line));
            } catch (IllegalArgumentException e) {
                // not a whole record
            }
        }
        return records;
    }

    private static void dropTestFiles(Path found) throws IOException {
        Path files = found.resolve("Kalvoro/filesys_sync/sync_files");
        if (!Files.isDirectory(files, LinkOption.NOFOLLOW_LINKS)) return;
        for (String folder : List.of("A", "B")) {
            Path dir = files.resolve(folder);
            if (Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) FileTree.delete(dir);
        }
    }

    /** Boot 1's round in ms, from its first log record to its reset (boot-vm's round-seconds), or -1. */
    private static long roundMillis(Path dir) throws IOException {
        String seconds = readWord(dir.resolve("round-seconds"), "");
        try {
            return seconds.isEmpty() ? -1 : Math.round(Double.parseDouble(seconds) * 1000);
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** The guest's command, one argument per line: the host's JVM with the series' test, its files in the boot's folder. */
    private List<String> guestCommand() {
        HostCommand command = new HostCommand().classPath(absoluteClassPath())
                .jvmOption("-XX:-UsePerfData").jvmOption("-Djava.io.tmpdir=" + GUEST_RUN + "/tmp")
                .jvmOptions(config.jvmOptions)
                .jvmOption("-Dfilesys.restart_channel=" + GUEST_RUN + "/restart")
                .option("--logcat", GUEST_RUN + "/out/logcat.txt").option("--events", GUEST_RUN + "/out/events.txt")
                .option("--copy-results", GUEST_RUN + "/out/results");
        List<String> line = new ArrayList<>(command.sync(config.name, 2, config.threads, config.times, config.sizeMB));
        line.set(0, realPath(line.get(0)));
        return line;
    }

    /** The class path of this JVM with every entry absolute and without links: the guest's chroot has another folder. */
    private static String absoluteClassPath() {
        List<String> entries = new ArrayList<>();
        for (String entry : System.getProperty("java.class.path").split(java.io.File.pathSeparator)) {
            if (!entry.isEmpty()) entries.add(realPath(entry));
        }
        return String.join(java.io.File.pathSeparator, entries);
    }

    private static String realPath(String path) {
        try {
            return Paths.get(path).toRealPath().toString();
        } catch (IOException e) {
            return Paths.get(path).toAbsolutePath().toString();
        }
    }

    private long logSize() throws IOException {
        return config.logcat != null && Files.exists(config.logcat) ? Files.size(config.logcat) : 0;
    }

    private static void copyEvents(Path from, Path to) throws IOException {
        GuestOutput.copy(from, to);
    }

    /** The boot's result copies into the series' copies folder: regular files only, never through a link, bounded. */
    private void copyResults(Path from) throws IOException {
        if (config.copyResults == null || !Files.isDirectory(from, LinkOption.NOFOLLOW_LINKS)) return;
        Files.createDirectories(config.copyResults);
        for (Path file : GuestOutput.regularFiles(from)) {
            GuestOutput.copy(file, config.copyResults.resolve(file.getFileName().toString()));
        }
    }

    private static String readWord(Path file, String otherwise) throws IOException {
        return GuestOutput.word(file, otherwise);
    }

    private static int parseStatus(String text) {
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            return ERROR_STATUS;
        }
    }

    /** Runs a set-up command (the scripts, mkfs) to its end; its standard output, or IOException naming its failure. */
    private String output(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        int status = process.waitFor();
        if (status != 0) throw new IOException(String.join(" ", command) + " failed with exit status " + status);
        return text;
    }

    /**
     * Stops the series: the boot in progress is reset at once (boot-vm kills
     * its emulator on SIGTERM), and no further boot starts. Waits until the
     * series has ended, at most {@value SeriesStop#WAIT_MILLIS} ms, then kills
     * boot-vm and its emulator.
     */
    public void stop() {
        stop.stop(() -> "VmDevice: the boot did not end within " + SeriesStop.WAIT_MILLIS / 1000
                + " s of the stop; ending it and its emulator with SIGKILL");
    }

    /** Stops the series on SIGINT or SIGTERM (see {@link #stop}) unless it has ended. */
    public void stopOnSignal() {
        stop.onSignal(this::stop, "vm-series-stop");
    }
}

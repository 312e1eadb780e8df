package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import com.kelm.kalvoro.test.filesys.host.SyncVolume;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * A virtual machine with a real file system on its disk (host/vm): Debian's
 * kernel under the emulator, /sdcard a raw disk image formatted ext4 or
 * f2fs, kept for the whole series. Each power-on is one emulator (boot-vm):
 * the guest mounts the disk read-only (the file system's own recovery runs,
 * as at a device's next power-on), copies what the last boot left, marks
 * the copy complete, and waits for the boot's command; a boot runs the host
 * (HostMain) in the guest, and the machine is reset without any shutdown
 * at the boot's restart request or at the cut point (the emulator killed),
 * while the other workers still write. A survey is a power-on that only
 * copies and powers off.
 *
 * Per power-on its folder boots/boot-N/ (console.txt, logcat.txt,
 * events.txt, results/, qemu.txt, result, reset-seconds, ...); the copy that
 * the power-on after boot N made goes to boot-N/found/ with its listing
 * found.txt, and the survey after the last boot runs in boot-N/survey/. The
 * boot's log is appended to the series' logcat file while it runs. With
 * --latency the guest's host JVM preloads the latency wrapper (the build
 * folder's, which the guest sees read-only at its own path) and writes its
 * records into boot-N/latency/; after the boot they are copied into the
 * boot's folder of the series' records, as GuestOutput reads what a guest
 * left.
 *
 * A record boot ({@link #recordNextBoot}) runs on the guest's write log over
 * the disk (host/vm: the device-mapper target log-writes): its power-on
 * copies the disk first (record-N/base.img, outside the guest's folder) and
 * gives the guest a log disk (record-N/log.img); after the boot the log must
 * replay onto the copy to exactly the disk the boot left, and the disk that
 * the next power-on finds is the crash state at the boot's end (the log
 * replayed to its restart mark: every write that the boot's flushes had made
 * durable, and none that they had not), not the disk as the guest left it
 * after its write log was completed. {@link #recordedBoot} then has every
 * crash state of the boot, and {@link #replay} writes the disk at any of
 * them.
 */
public final class VmDevice implements Device, CrashStates.Explorer {
    /** The file systems of the machine's disk. */
    public static final List<String> FILE_SYSTEMS = List.of("ext4", "f2fs");
    /** KVM where a probe boot works, else software emulation. */
    public static final String AUTO_ACCEL = "auto";
    private static final String PREFIX = "vm-";
    /** A boot's exit status when it did not end within boot-vm's time limit. */
    static final int TIMEOUT_STATUS = 124;
    /** A boot's exit status when the emulator ended before the boot was done. */
    static final int ERROR_STATUS = 125;
    /** A boot's exit status when a stop ended it. */
    static final int STOPPED_STATUS = 143;
    /** Where the guest finds its output folder, restart port and temporary folder (guest-init makes them). */
    private static final String GUEST_RUN = "/run/filesys-vm";
    /** The folder of a boot's latency records in its output folder. */
    private static final String LATENCY_FOLDER = "latency";
    /** The names of the latency wrapper's records (host/latency), and of one left half written. */
    private static final java.util.regex.Pattern LATENCY_RECORD =
            java.util.regex.Pattern.compile("latency-\\d{1,9}-(\\d{1,9}|end)\\.csv(\\.part)?");
    /** The most latency records copied from a boot (its host writes one end record, in a series no other). */
    private static final int LATENCY_RECORDS_BOUND = 64;
    /** How often a running machine's files are looked at. */
    private static final long TICK_MILLIS = 50;
    /** The longest power-on until the copy is complete, and the longest survey. */
    private static final long SURVEY_LIMIT_MILLIS = 300_000;
    /** The longest set-up command (the initramfs is built once per kernel; the KVM probe takes up to 30 s). */
    private static final long SET_UP_LIMIT_MILLIS = 600_000;
    private static final int SMP = 2;
    private static final int MEMORY_MB = 1024;

    private final DeviceContext context;
    private final String fs;
    private final Path scripts;
    private final String kernel;
    private final Path initramfs;
    private final String accel;
    private final Path disk;
    private final Path replayer;
    /** The machine powered on and waiting for its boot (null: off), and its folder. */
    private Process machine;
    private Path machineDir;
    private int booted;
    /** True when the next power-on is a record boot's. */
    private boolean recordNext;
    /** The record boot in progress or last done (null: none). */
    private Recording recording;
    /** True for a machine on a given disk: what its first power-on found is kept (the crash state's look). */
    private final boolean onImage;

    /** The row of the device table for the file system {@code fs}. */
    static DeviceChoice choice(String fs) {
        return new DeviceChoice(PREFIX + fs, "a virtual machine (as root) whose /sdcard is a virtual disk with that file"
                + " system, reset without a shutdown at each boot's end", true,
                new DeviceChoice.OwnDisk(fs, "the virtual machine's own disk"), null,
                new DeviceChoice.Needs("the virtual machine is set up and run as the superuser", List.of(),
                        List.of("host/vm/boot-vm"), List.of("qemu-system-x86_64", "mkfs." + fs), "vm"),
                "in the virtual machine, " + fs + " on its disk, reset", "", context -> new VmDevice(context, fs));
    }

    private VmDevice(DeviceContext context, String fs) throws IOException, InterruptedException {
        this(context, fs, null);
    }

    /**
     * A machine whose disk is {@code image} (used in place, not copied), or
     * a fresh disk of its own when null.
     */
    private VmDevice(DeviceContext context, String fs, Path image) throws IOException, InterruptedException {
        this.context = context;
        this.fs = fs;
        replayer = context.build().toAbsolutePath().resolve(REPLAYER);
        // The guest sees the build folder, not the rest of the host: a wrapper elsewhere would not be preloaded.
        Path build = Paths.get(realPath(context.build().toString()));
        if (context.latency() != null && !Paths.get(realPath(context.latency().wrapper().toString())).startsWith(build)) {
            throw new IOException("the latency wrapper " + context.latency().wrapper() + " is not in the build folder "
                    + context.build() + ", the one the virtual machine's guest sees");
        }
        Files.createDirectories(context.work());
        scripts = context.source().resolve("host/vm").toAbsolutePath();
        Path vm = context.build().toAbsolutePath().resolve("vm");
        kernel = setUp(scripts.resolve("kernel-version").toString()).trim();
        initramfs = vm.resolve("initramfs-" + kernel + ".img");
        setUp(scripts.resolve("build-initramfs").toString(), kernel, initramfs.toString());
        accel = context.accel().equals(AUTO_ACCEL) ? setUp(scripts.resolve("choose-accel").toString(), kernel,
                initramfs.toString(), vm.resolve("kvm-probe-" + kernel).toString()).trim() : context.accel();
        disk = image != null ? image.toAbsolutePath() : makeDisk();
        onImage = image != null;
    }

    /** A machine on the disk image {@code image}, which its boots change in place (a crash state's copy). */
    static VmDevice onImage(DeviceContext context, String fs, Path image) throws IOException, InterruptedException {
        return new VmDevice(context, fs, image);
    }

    /** The replayer of the write log, in the build folder. */
    static final String REPLAYER = "host/vm/filesys_log_replay";
    /** The guest's marker of a record boot's log records, in the build folder (which the guest sees read-only). */
    static final String MARKER = "host/vm/filesys_log_marker";

    /**
     * Makes the next power-on a record boot's (the write log covers that
     * power-on's recovery too, so it must come before it: IOException when
     * the machine is on already).
     */
    @Override
    public void recordNextBoot() throws IOException {
        if (machine != null) throw new IOException("the machine is on already: a record boot starts at its power-on");
        recordNext = true;
    }

    /**
     * The record boot done last: its write log with every crash state, or
     * null when no record boot ran. IOException when its log does not hold
     * what the boot wrote.
     */
    public Recording recordedBoot() throws IOException {
        if (recording == null || recording.log == null) return null;
        if (recording.problem != null) throw new IOException(recording.problem);
        return recording;
    }

    /**
     * A record boot: its number, the disk before its power-on, its log
     * disk, the write log read from it (null until the boot ended), and why
     * the log cannot be used (null when it can).
     */
    public static final class Recording {
        public final int boot;
        public final Path base;
        public final Path logDisk;
        public WriteLog log;
        public String problem;

        Recording(int boot, Path base, Path logDisk) {
            this.boot = boot;
            this.base = base;
            this.logDisk = logDisk;
        }
    }

    @Override
    public List<CrashStates.Result> explore(CrashStates.Request request) throws IOException, InterruptedException {
        return new VmCrashStates(this, context, fs, accel).explore(request);
    }

    /** Writes the new disk image {@code out}: the recorded boot's disk at {@code state}. */
    public void replay(Recording record, WriteLog.State state, Path out) throws IOException, InterruptedException {
        WriteLog.replay(context.processes(), replayer, record.logDisk, record.base, out, state.applied());
    }

    /**
     * A power-on that only looks (the survey of a crash state's disk): what
     * the file system's recovery leaves, copied into {@code look}/ of the
     * device's work folder; then the power goes off.
     */
    public Found look() throws IOException, InterruptedException {
        Path dir = context.work().resolve("look");
        Process survey = start(dir, true);
        if (!survey.waitFor(SURVEY_LIMIT_MILLIS, TimeUnit.MILLISECONDS)) context.processes().kill(survey);
        survey.waitFor();
        Path copy = dir.resolve("found-at-power-on");
        if (!surveyed(dir) || !Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS)) return Found.nothing();
        return Found.copied(copy);
    }

    private String setUp(String... command) throws IOException, InterruptedException {
        return context.processes().output(SET_UP_LIMIT_MILLIS, List.of(command));
    }

    /** The raw disk image, formatted with the file system's own defaults, with room for two rounds' files. */
    private Path makeDisk() throws IOException, InterruptedException {
        Path image = context.work().toAbsolutePath().resolve("disk.img");
        Files.deleteIfExists(image);
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
            file.setLength(SyncVolume.of(context.plan().threads, context.plan().sizeMB).diskBytes());
        }
        if (fs.equals("ext4")) setUp("mkfs.ext4", "-q", "-F", image.toString());
        else setUp("mkfs.f2fs", "-q", "-f", image.toString());
        return image;
    }

    @Override
    public boolean losesUnsyncedData() {
        return true;
    }

    @Override
    public Found powerOn() throws IOException, InterruptedException {
        Path dir = context.work().resolve("boot-" + (booted + 1));
        machine = start(dir, false);
        machineDir = dir;
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(SURVEY_LIMIT_MILLIS);
        while (!surveyed(dir)) {
            if (machine == null || !machine.isAlive() || context.processes().stopped() || System.nanoTime() > deadline) {
                if (machine != null) context.processes().kill(machine);
                machine = null;
                return keepCopy(dir, false);
            }
            machine.waitFor(TICK_MILLIS, TimeUnit.MILLISECONDS);
        }
        return keepCopy(dir, true);
    }

    @Override
    public Found survey() throws IOException, InterruptedException {
        if (booted == 0 || context.processes().stopped()) return Found.nothing();
        Path dir = context.work().resolve("boot-" + booted).resolve("survey");
        Process survey = start(dir, true);
        if (!survey.waitFor(SURVEY_LIMIT_MILLIS, TimeUnit.MILLISECONDS)) context.processes().kill(survey);
        survey.waitFor();
        return keepCopy(dir, surveyed(dir));
    }

    /**
     * Powers the machine on in {@code dir}, a folder of the host's own (made
     * here; for a survey inside the last boot's folder, which its guest could
     * write, a name it took is an error): boot-vm, with the boot's command to
     * come (or none, for a survey).
     */
    private Process start(Path dir, boolean survey) throws IOException, InterruptedException {
        if (survey) {
            try {
                Files.createDirectory(dir);
            } catch (java.nio.file.FileAlreadyExistsException e) {
                throw new IOException("the guest of the last boot left " + dir + " in its output folder; no survey"
                        + " power-on");
            }
        }
        Files.createDirectories(dir.resolve("results"));
        if (!survey && context.latency() != null) Files.createDirectories(dir.resolve(LATENCY_FOLDER));
        boolean record = !survey && recordNext;
        if (record) recording = prepareRecord(booted + 1);
        GuestOutput.writeNew(dir.resolve("boot.env"), "FS=" + fs + "\n" + (survey ? "SURVEY=1\n" : "")
                + (record ? "RECORD=1\nMARKER=" + realPath(context.build().resolve(MARKER).toString()) + "\n" : ""));
        List<String> command = new ArrayList<>(List.of(scripts.resolve("boot-vm").toString(), "--disk", disk.toString(),
                "--out", dir.toAbsolutePath().toString(), "--initramfs", initramfs.toString(), "--kernel", kernel,
                "--accel", accel, "--smp", Integer.toString(SMP), "--memory", Integer.toString(MEMORY_MB)));
        if (record) command.addAll(List.of("--log-disk", recording.logDisk.toString()));
        command.addAll(GuestShares.options(context.build()));
        return context.processes().start(new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(dir.resolve("boot-vm.txt").toFile()), SeriesProcesses.Role.BOOT);
    }

    /** True when the guest has marked its copy of the disk complete. */
    private static boolean surveyed(Path dir) {
        return GuestOutput.isRegularFile(dir.resolve("survey-done"));
    }

    /**
     * What the power-on in {@code dir} found: its copy, moved into the folder
     * of the boot before (found/ and found.txt); the copy of a fresh disk,
     * before boot 1, is dropped. An incomplete copy is no survey.
     */
    private Found keepCopy(Path dir, boolean complete) throws IOException {
        Path copy = dir.resolve("found-at-power-on");
        Path listing = dir.resolve("found-at-power-on.txt");
        if (booted == 0 && onImage) {
            Path kept = context.work().resolve("found-at-start");
            if (Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS)) Files.move(copy, kept);
            else Files.createDirectories(kept);
            if (Files.isRegularFile(listing, LinkOption.NOFOLLOW_LINKS)) {
                Files.move(listing, context.work().resolve("found-at-start.txt"));
            }
            return complete ? Found.copied(kept) : Found.nothing();
        }
        if (booted == 0) {
            if (Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS)) FileTree.delete(copy);
            Files.deleteIfExists(listing);
            return Found.nothing();
        }
        Path bootDir = context.work().resolve("boot-" + booted);
        Path found = bootDir.resolve("found");
        if (Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS)) {
            Files.move(copy, found);
        } else {
            Files.createDirectories(found);
        }
        if (Files.isRegularFile(listing, LinkOption.NOFOLLOW_LINKS)) Files.move(listing, bootDir.resolve("found.txt"));
        return complete ? Found.copied(found) : Found.nothing();
    }

    @Override
    public BootEnd boot(int boot, BootPlan plan, CutPoint cut) throws IOException, InterruptedException {
        booted = boot;
        Path dir = context.work().resolve("boot-" + boot);
        Process running = machine;
        machine = null;
        if (running == null || !running.isAlive() || !dir.equals(machineDir)) {
            // The power-on failed: the machine is not there to boot.
            return end(boot, dir, cut, false, -1, -1, -1);
        }
        // The guest can write this folder: the command goes to a file of the host's own, then by rename into place.
        Path part = dir.resolve("boot.args.part");
        GuestOutput.writeNew(part, guestCommand(plan));
        Files.move(part, dir.resolve("boot.args"), StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        long logFrom = logSize();
        LogAppender log = new LogAppender(dir.resolve("logcat.txt"), context.logcat());
        BootWatch watch = BootWatch.watch(running, new LogFollower(dir.resolve("logcat.txt")), cut, TICK_MILLIS,
                log::copyNewQuietly, () -> resetNow(running));
        log.finish();
        // A boot-vm that failed (a name of its own taken by the guest, say) leaves no result to trust.
        BootEnd end = end(boot, dir, cut, running.exitValue() == 0, logFrom, logSize(), watch.roundMillis());
        if (recordNext) {
            recordNext = false;
            finishRecord(end);
        }
        return end;
    }

    /** The record boot's copy of the disk and its log disk, in record-N/ of the work folder (the guest cannot reach it). */
    private Recording prepareRecord(int boot) throws IOException, InterruptedException {
        Path dir = context.work().toAbsolutePath().resolve("record-" + boot);
        if (Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) FileTree.delete(dir);
        Files.createDirectories(dir);
        Path base = dir.resolve("base.img");
        setUp("cp", "--sparse=always", disk.toString(), base.toString());
        Path logDisk = dir.resolve("log.img");
        try (RandomAccessFile file = new RandomAccessFile(logDisk.toFile(), "rw")) {
            file.setLength(LOG_DISK_FACTOR * Files.size(disk));
        }
        return new Recording(boot, base, logDisk);
    }

    /** The log disk's size, in sizes of the disk: a round writes at most its files and its metadata twice. */
    private static final long LOG_DISK_FACTOR = 4;

    /**
     * After the record boot: the write log read; it must replay onto the copy
     * of the disk to exactly the disk the boot left (else it missed writes,
     * and no state of it is used); for a boot that asked for a restart, the
     * disk becomes the crash state at its restart mark.
     */
    private void finishRecord(BootEnd end) throws IOException, InterruptedException {
        Recording record = recording;
        if (record == null) return;
        if (!end.lostPower() && end.how != BootEnd.How.EXIT) {
            record.problem = "the record boot " + record.boot + " ended " + end.how.word + ": its write log is not whole";
            return;
        }
        record.log = WriteLog.read(context.processes(), replayer, record.logDisk, Files.size(disk));
        if (record.log.ending() == null || record.log.markIndex(WriteLog.START) < 0) {
            record.problem = "the write log of boot " + record.boot + " has no start or end mark (the guest's console: "
                    + end.console + ")";
            return;
        }
        Path whole = record.base.resolveSibling("replayed-whole.img");
        Files.deleteIfExists(whole);
        WriteLog.replay(context.processes(), replayer, record.logDisk, record.base, whole, record.log.entries);
        boolean same = sameBytes(whole, disk);
        Files.deleteIfExists(whole);
        if (!same) {
            record.problem = "the write log of boot " + record.boot + " replayed whole is not the disk the boot left: it"
                    + " missed writes (see the guest's console " + end.console + ")";
            return;
        }
        if (WriteLog.RESTART.equals(record.log.ending())) {
            WriteLog.State atEnd = record.log.atEnd();
            Path state = record.base.resolveSibling("at-restart.img");
            Files.deleteIfExists(state);
            replay(record, atEnd, state);
            Files.move(state, disk, StandardCopyOption.REPLACE_EXISTING);
        }
    }

    /** True when the two files hold the same bytes (cmp). */
    private boolean sameBytes(Path a, Path b) throws IOException, InterruptedException {
        Process cmp = context.processes().start(new ProcessBuilder("cmp", "-s", a.toString(), b.toString())
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD), SeriesProcesses.Role.COMMAND);
        if (!cmp.waitFor(SET_UP_LIMIT_MILLIS, TimeUnit.MILLISECONDS)) {
            context.processes().kill(cmp);
            throw new IOException("cmp of " + a + " and " + b + " did not end");
        }
        return cmp.exitValue() == 0;
    }

    /** The cut: boot-vm resets the machine at once (SIGUSR1), unless the guest's command has ended already. */
    private void resetNow(Process bootVm) {
        try {
            context.processes().output(SeriesProcesses.STOP_WAIT_MILLIS, List.of("kill", "-USR1",
                    Long.toString(bootVm.pid())));
        } catch (IOException e) {
            // boot-vm has ended already: the boot ended by itself
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** How the boot in {@code dir} ended, from boot-vm's result and the guest's exit status. */
    private BootEnd end(int boot, Path dir, CutPoint cut, boolean ran, long logFrom, long logTo, long roundMillis)
            throws IOException {
        boolean stopped = context.processes().stopped();
        String result = ran ? readWord(dir.resolve("result"), "error") : "error";
        if (stopped && !result.equals("exit") && !result.equals("restart") && !result.equals("cut")) {
            result = BootEnd.How.STOPPED.word;
            if (!Files.exists(dir.resolve("result"), LinkOption.NOFOLLOW_LINKS)) {
                GuestOutput.writeNew(dir.resolve("result"), result + "\n");
            }
        }
        BootEnd.How how;
        try {
            how = BootEnd.How.of(result);
        } catch (IllegalArgumentException e) {
            how = BootEnd.How.ERROR;
        }
        int status;
        switch (how) {
            case RESTART: status = FileSysSync.REBOOT_EXIT_STATUS; break;
            case CUT: status = BootEnd.CUT_STATUS; break;
            case EXIT: status = parseStatus(readWord(dir.resolve("java-exit"), "")); break;
            case TIMEOUT: status = TIMEOUT_STATUS; break;
            case STOPPED: status = STOPPED_STATUS; break;
            default: status = ERROR_STATUS; break;
        }
        Path events = dir.resolve("events.txt");
        copyEvents(events, context.work().resolve("boot-" + boot + ".events"));
        copyResults(dir.resolve("results"));
        copyLatency(boot, dir.resolve(LATENCY_FOLDER));
        PowerLoss loss = how == BootEnd.How.RESTART || how == BootEnd.How.CUT
                ? new PowerLoss(fs + "-machine-reset", null, null, null, null, null, readWord(dir.resolve("reset-seconds"), null))
                : null;
        long from = Math.max(logFrom, 0);
        return new BootEnd(boot, how, status, cut, EventLine.read(events), from, Math.max(logTo, from), roundMillis,
                dir.resolve("console.txt"), loss);
    }

    @Override
    public void release(boolean passed) throws IOException, InterruptedException {
        if (machine != null) {
            context.processes().kill(machine);
            machine.waitFor(SeriesProcesses.END_WAIT_MILLIS, TimeUnit.MILLISECONDS);
            machine = null;
        }
        // The disk stays for a look only after a series that did not pass.
        if (passed) Files.deleteIfExists(disk);
    }

    /**
     * The guest's command, one argument per line: the host's JVM with the
     * series' test, its files in the boot's folder; with --latency, the
     * wrapper preloaded from the build folder's share.
     */
    private List<String> guestCommand(BootPlan plan) {
        HostCommand command = new HostCommand().classPath(absoluteClassPath())
                .jvmOption("-XX:-UsePerfData").jvmOption("-Djava.io.tmpdir=" + GUEST_RUN + "/tmp")
                .jvmOption("-Dfilesys.restart_channel=" + GUEST_RUN + "/restart");
        if (context.latency() != null) {
            command.latency(realPath(context.latency().wrapper().toString()), GUEST_RUN + "/out/" + LATENCY_FOLDER);
        }
        // A record boot's log records go through guest-init, which marks the write log after each.
        List<String> line = new ArrayList<>(plan.hostCommand(command, recordNext ? GUEST_RUN + "/logcat" : GUEST_RUN + "/out/logcat.txt",
                GUEST_RUN + "/out/events.txt", GUEST_RUN + "/out/results"));
        // The JDK is shared at its real path.
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        line.set(line.indexOf(java), realPath(java));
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
        return Files.exists(context.logcat()) ? Files.size(context.logcat()) : 0;
    }

    private static void copyEvents(Path from, Path to) throws IOException {
        GuestOutput.copy(from, to);
    }

    /** The boot's result copies into the series' copies folder: regular files only, never through a link, bounded. */
    private void copyResults(Path from) throws IOException {
        Path copies = context.plan().copyResults;
        if (copies == null || !Files.isDirectory(from, LinkOption.NOFOLLOW_LINKS)) return;
        Files.createDirectories(copies);
        for (Path file : GuestOutput.regularFiles(from)) {
            GuestOutput.copy(file, copies.resolve(file.getFileName().toString()));
        }
    }

    /**
     * The boot's latency records into its folder of the series' records: the
     * wrapper's files only (a record left half written too, which the runner
     * names), regular files, never through a link, bounded in size and
     * number (what goes beyond is named on the series' console).
     */
    private void copyLatency(int boot, Path from) throws IOException {
        if (context.latency() == null) return;
        Path records = context.latency().bootFolder(boot);
        int copied = 0;
        int left = 0;
        for (Path file : GuestOutput.regularFiles(from)) {
            String name = file.getFileName().toString();
            if (!LATENCY_RECORD.matcher(name).matches()) continue;
            if (copied < LATENCY_RECORDS_BOUND) {
                GuestOutput.copy(file, records.resolve(name));
                copied++;
            } else {
                left++;
            }
        }
        if (left > 0 && context.console() != null) {
            context.console().println("VmDevice: boot " + boot + " left " + (copied + left) + " latency records in "
                    + from + "; the first " + copied + " by name were copied");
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

        void copyNewQuietly() {
            try {
                copyNew();
            } catch (IOException e) {
                // copied at the next look
            }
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
}

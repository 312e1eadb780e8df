package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.host.OwnedCommand;
import com.kelm.kalvoro.test.filesys.host.SyncVolume;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileStore;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The storage that the test sees as /sdcard, and the checks made before a
 * run: that the sandbox can be made, that a storage folder exists and is
 * writable, and that the file API test's files fit.
 */
final class Storage {
    /** The bytes of the seven large files that every file API pass writes and reads: 4 B to 1 GiB. */
    static final long API_PASS_BYTES = com.kelm.kalvoro.test.filesys.host.LibraryContract.PASS_BYTES;
    /** Room for the hundred small files and folders, the result file and the file system's own needs. */
    static final long API_MARGIN_BYTES = 128L << 20;
    static final long API_NEEDED_BYTES = API_PASS_BYTES + API_MARGIN_BYTES;
    /** The sandbox's /sdcard of a series on a device with a disk of its own, which writes nothing there. */
    static final String OWN_DISK_SANDBOX_TMPFS = "16m";
    /**
     * The memory of the test's processes beside a tmpfs: the runner's and the
     * host's JVMs (their peak resident sets 55 to 75 MiB each in a file API
     * pass and a 16-thread close-time round) and the workers' chunks (up to
     * 1 MiB a thread).
     */
    static final long PROCESS_BYTES = 256L << 20;

    /** What a test needs of free space, and a text that says why. */
    record Need(long bytes, String what) {}

    /**
     * The free space a run needs: a file API pass's large files and a margin,
     * or for the sync tests every thread's file of 100 cycles, each at most
     * the cycle limit and one largest chunk, and a margin.
     */
    static Need need(RunOptions options) {
        if (options.test == RunOptions.Test.API) {
            return new Need(API_NEEDED_BYTES, "a file API pass needs (" + Fmt.grouped(API_PASS_BYTES)
                    + " bytes of large files and a margin)");
        }
        SyncVolume volume = SyncVolume.of(options.threads, options.sizeMb);
        return new Need(volume.storageBytes(), "the sync test needs (" + options.threads + (options.threads == 1
                ? " thread" : " threads") + " x " + SyncVolume.CYCLES + " cycles x " + Fmt.grouped(volume.cycleBytes())
                + " bytes, the cycle limit and its largest chunk, and a margin)");
    }

    /** A tmpfs of this size, or null for a folder. */
    final String tmpfs;
    /** The folder, or null for a tmpfs. */
    final Path folder;
    /** True when the runner made the folder under var/ for this run. */
    final boolean fresh;
    /** The file system of the virtual machine's disk (--device vm-FS), or null: the test's /sdcard is that disk. */
    final String virtualDisk;
    /** The lock of a storage folder for this run, or null. */
    private RunLock lock;
    /** The file system of the folder as the mount table names it: type, mount options, size and free bytes. */
    private final Map<String, Object> fileSystem = new LinkedHashMap<>();
    /**
     * True when the test's /sdcard is mounted nosymfollow (no path call on it
     * follows a link), false where the kernel lacks the flag, null when it
     * could not be found out. Set by {@link #probeNosymfollow}.
     */
    volatile Boolean nosymfollow;

    private Storage(String tmpfs, Path folder, boolean fresh) {
        this(tmpfs, folder, fresh, null);
    }

    private Storage(String tmpfs, Path folder, boolean fresh, String virtualDisk) {
        this.tmpfs = tmpfs;
        this.folder = folder;
        this.fresh = fresh;
        this.virtualDisk = virtualDisk;
        if (virtualDisk != null) {
            fileSystem.put("file_system", virtualDisk);
            fileSystem.put("image", "boots/disk.img");
        } else if (tmpfs != null) {
            long bytes = tmpfsBytes(tmpfs, MemoryLimit.meminfo(Paths.get("/"), "MemTotal:"));
            fileSystem.put("file_system", "tmpfs");
            fileSystem.put("mount_options", "rw,relatime");
            fileSystem.put("file_system_options", "size=" + tmpfs + ",mode=0777");
            fileSystem.put("size_bytes", bytes);
            fileSystem.put("free_bytes_at_start", bytes);
        } else {
            readFileSystem();
        }
    }

    /**
     * The storage as structured facts for summary.json: the path the test
     * sees as /sdcard, what it is, its file system, mount options, size and
     * the free space before the test.
     */
    Map<String, Object> facts(boolean passed) {
        Map<String, Object> facts = new LinkedHashMap<>();
        facts.put("path", folder == null ? null : folder.toString());
        facts.put("kind", virtualDisk != null ? "virtual disk" : tmpfs != null ? "tmpfs" : fresh ? "fresh folder" : "folder");
        facts.putAll(fileSystem);
        facts.put("nosymfollow", nosymfollow);
        facts.put("removed_after_run", virtualDisk != null ? passed : tmpfs != null || (fresh && passed));
        return facts;
    }

    /** The file system that holds the folder (its type, its size and free space) and its options in the mount table. */
    private void readFileSystem() {
        try {
            FileStore store = Files.getFileStore(folder);
            fileSystem.put("file_system", store.type());
            String[] options = mountOptions(folder.toRealPath());
            fileSystem.put("mount_options", options[0]);
            fileSystem.put("file_system_options", options[1]);
            fileSystem.put("size_bytes", store.getTotalSpace());
            fileSystem.put("free_bytes_at_start", store.getUsableSpace());
        } catch (IOException e) {
            fileSystem.put("error", e.getMessage());
        }
    }

    /** The mount and the file system's options of the longest mount point in /proc/self/mountinfo that holds the folder. */
    private static String[] mountOptions(Path real) throws IOException {
        String[] options = {null, null};
        int longest = -1;
        for (String line : Files.readAllLines(Paths.get("/proc/self/mountinfo"), StandardCharsets.UTF_8)) {
            // id parent major:minor root mount-point options [optional fields...] - type source super-options
            List<String> fields = List.of(line.split(" "));
            int dash = fields.indexOf("-");
            if (dash < 6 || dash + 3 >= fields.size()) continue;
            Path point = Paths.get(fields.get(4).replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\"));
            if (real.startsWith(point) && point.getNameCount() >= longest) {
                longest = point.getNameCount();
                options = new String[] {fields.get(5), fields.get(dash + 3)};
            }
        }
        return options;
    }

    /** The sandbox options that give the test this storage as /sdcard. */
    List<String> sandboxOptions() {
        return tmpfs != null ? List.of("--tmpfs", tmpfs) : List.of("--storage", folder.toString());
    }

    String describe() {
        if (virtualDisk != null) {
            return "virtual disk of the virtual machine, " + virtualDisk + " on a raw image (boots/disk.img, removed"
                    + " after a run that passed)";
        }
        if (tmpfs != null) return "tmpfs of " + tmpfs + " (memory)";
        return (fresh ? "fresh folder " : "folder ") + folder;
    }

    /**
     * Chooses and checks the storage of a run: --tmpfs, --storage, or a fresh
     * folder var/storage-STAMP under the project (made here, after the checks).
     * A storage folder is locked for {@code holder} until {@link #release}: a
     * folder that another run uses is refused, naming that run.
     */
    static Storage choose(RunOptions options, Path root, String stamp, RunLock.Holder holder) throws RunError {
        DeviceChoice.OwnDisk ownDisk = options.test == RunOptions.Test.SYNC_REBOOT
                ? DeviceChoice.parse(options.device).ownDisk() : null;
        if (ownDisk != null) {
            // The sandbox's /sdcard is only a mount point here: the series runs on the device's own disk (the options
            // refuse --storage and --tmpfs with such a device).
            return new Storage(OWN_DISK_SANDBOX_TMPFS, null, false, ownDisk.fileSystem());
        }
        Need need = need(options);
        if (options.tmpfs != null) {
            checkTmpfsRoom(options.tmpfs, need, MemoryLimit.room(Paths.get("/")),
                    MemoryLimit.meminfo(Paths.get("/"), "MemTotal:"));
            return new Storage(options.tmpfs, null, false);
        }
        if (options.storage != null) {
            checkFolder(options.storage);
            Storage storage = new Storage(null, options.storage, false);
            storage.lock = RunLock.take(options.storage, RunLock.Made.NOT_MADE, "storage folder", "--storage DIR", holder,
                    marked -> { });
            try {
                checkRoom(options.storage, options.storage.toString(), need);
            } catch (RunError e) {
                storage.release();
                throw e;
            }
            return storage;
        }
        Path var = root.resolve("var");
        try {
            Files.createDirectories(var);
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot make the folder " + var + " for the default storage ("
                    + e.getMessage() + "); make it writable, or name a storage folder with --storage DIR");
        }
        checkFolder(var);
        checkRoom(var, var + " (the default storage)", need);
        // A name that another run took in the same second is taken by that run: the next one is tried.
        Path fresh = var.resolve("storage-" + stamp);
        for (int n = 2; ; n++) {
            try {
                Files.createDirectory(fresh);
                break;
            } catch (java.nio.file.FileAlreadyExistsException e) {
                fresh = var.resolve("storage-" + stamp + "-" + n);
            } catch (IOException e) {
                throw new RunError(RunError.USAGE, "run: cannot make the storage folder " + fresh + " (" + Fmt.reason(e)
                        + "); name a storage folder with --storage DIR");
            }
        }
        Storage storage = new Storage(null, fresh, true);
        storage.lock = RunLock.take(fresh, RunLock.Made.STORAGE, "storage folder", "--storage DIR", holder, marked -> { });
        return storage;
    }

    /** Ends the lock of the storage folder, if it has one. */
    void release() {
        if (lock != null) lock.close();
        lock = null;
    }

    /**
     * Finds out whether the sandbox mounts the test's /sdcard nosymfollow on
     * this machine (Linux 5.10 and later, as the sandbox reports it to its
     * command). The virtual machine's guest mounts its disk so itself.
     */
    void probeNosymfollow(Path root, Path build) {
        if (virtualDisk != null) {
            nosymfollow = true;
            return;
        }
        try {
            // Owned by the run like its test (the thread that starts it waits for its end).
            Process probe = new ProcessBuilder(OwnedCommand.of(build, OwnedCommand.DeathSignal.TERM,
                    List.of(root.resolve("host/sandbox/run-in-sandbox").toString(), "--tmpfs", "1m", "--", "/bin/sh",
                    "-c", "printf %s \"$FILESYS_SDCARD_NOSYMFOLLOW\"")))
                    .redirectError(ProcessBuilder.Redirect.DISCARD).start();
            probe.getOutputStream().close();
            String said = new String(probe.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
            if (!probe.waitFor(30, TimeUnit.SECONDS)) probe.destroyForcibly();
            nosymfollow = said.equals("1") ? Boolean.TRUE : said.equals("0") ? Boolean.FALSE : null;
        } catch (IOException e) {
            nosymfollow = null;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            nosymfollow = null;
        }
    }

    /**
     * What a run on this storage must say when its /sdcard follows links (the
     * kernel lacks nosymfollow), or null when it does not.
     */
    String symlinkWarning() {
        if (!Boolean.FALSE.equals(nosymfollow)) return null;
        return "/sdcard was not mounted nosymfollow (the kernel " + System.getProperty("os.version") + " lacks it;"
                + " Linux 5.10 and later have it): the library's and the host's own opens and removals never follow a"
                + " link, but the file API items' timed path calls follow a link that another process swaps into the"
                + " work folder during a pass";
    }

    /** Fails unless the sandbox can be made: root, or user namespaces for an ordinary user. */
    static void checkSandbox() throws RunError {
        if (uid() == 0) return;
        if (!Files.isDirectory(Paths.get("/sdcard")) || !Files.exists(Paths.get("/system/bin/sh"))) {
            throw new RunError(RunError.USAGE, "run: the mount points /sdcard and /system/bin/sh are missing; run ./run"
                    + " once as root (it creates them), or create them as root: mkdir -p /sdcard /system/bin"
                    + " && touch /system/bin/sh");
        }
        String why;
        try {
            Process probe = new ProcessBuilder("unshare", "--user", "--map-root-user", "--mount", "true")
                    .redirectErrorStream(true).start();
            probe.getOutputStream().close();
            byte[] output = probe.getInputStream().readAllBytes();
            if (!probe.waitFor(30, TimeUnit.SECONDS)) probe.destroyForcibly();
            if (probe.exitValue() == 0) return;
            why = new String(output, StandardCharsets.UTF_8).trim().replace('\n', ' ');
        } catch (IOException | InterruptedException | IllegalThreadStateException e) {
            why = e.getMessage();
        }
        throw new RunError(RunError.USAGE, "run: cannot give the test its own /sdcard: not running as root, and user"
                + " namespaces are not available (" + why + "); run as root (sudo ./run ...), or let users make"
                + " namespaces (sysctl user.max_user_namespaces above 0, kernel.unprivileged_userns_clone=1)");
    }

    private static void checkFolder(Path folder) throws RunError {
        if (!Files.exists(folder)) {
            throw new RunError(RunError.USAGE, "run: storage folder " + folder + " does not exist; create it (mkdir -p "
                    + folder + ") or name another with --storage DIR");
        }
        if (!Files.isDirectory(folder)) {
            throw new RunError(RunError.USAGE, "run: storage " + folder + " is not a folder; name a folder with"
                    + " --storage DIR");
        }
        if (!writable(folder)) {
            throw new RunError(RunError.USAGE, "run: storage folder " + folder + " is read-only (it cannot be written"
                    + " by this user); remount it read-write or fix its permissions, or name another with"
                    + " --storage DIR");
        }
    }

    private static boolean writable(Path folder) {
        if (!Files.isWritable(folder)) return false;
        try {
            Path probe = Files.createTempFile(folder, ".run-probe-", "");
            Files.delete(probe);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    private static void checkRoom(Path folder, String what, Need need) throws RunError {
        long free;
        try {
            free = Files.getFileStore(folder).getUsableSpace();
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot read the free space of " + what + " (" + e.getMessage()
                    + "); name another storage folder with --storage DIR");
        }
        if (free < need.bytes()) {
            throw new RunError(RunError.USAGE, "run: " + what + " has " + Fmt.bytes(free) + " free, less than the "
                    + Fmt.bytes(need.bytes()) + " that " + need.what() + "; free some space, or name a larger folder"
                    + " with --storage DIR");
        }
    }

    /**
     * Fails unless a tmpfs of {@code size} holds what the test needs, and
     * the memory this run may still fill (the machine's, or its memory
     * cgroup's where that is less) holds it and the test's processes.
     */
    static void checkTmpfsRoom(String size, Need need, MemoryLimit.Room room, long memoryTotal) throws RunError {
        long bytes = tmpfsBytes(size, memoryTotal);
        if (bytes < need.bytes()) {
            throw new RunError(RunError.USAGE, "run: a tmpfs of " + size + " (" + Fmt.bytes(bytes) + ") is smaller than"
                    + " the " + Fmt.bytes(need.bytes()) + " that " + need.what() + "; give --tmpfs "
                    + suggestedTmpfs(need.bytes()) + " or more");
        }
        long wanted = need.bytes() + PROCESS_BYTES;
        if (room.bytes() >= 0 && room.bytes() < wanted) {
            String whose = room.limitedBy() == null ? "the machine has only " + Fmt.bytes(room.bytes())
                    + " of memory available" : room.limitedBy() + " leaves this run only " + Fmt.bytes(room.bytes())
                    + " of memory";
            throw new RunError(RunError.USAGE, "run: " + whose + ", less than the " + Fmt.bytes(wanted) + " that the"
                    + " test would put in the tmpfs (" + Fmt.bytes(need.bytes()) + ") and its processes need ("
                    + Fmt.bytes(PROCESS_BYTES) + "); free memory, or run on a disk with --storage DIR");
        }
    }

    private static String suggestedTmpfs(long bytes) {
        return bytes >= 1L << 30 ? ((bytes + (1L << 30) - 1) >> 30) + "g" : ((bytes + (1L << 20) - 1) >> 20) + "m";
    }

    /** The size of a tmpfs "size=" value: bytes, k, m, g or t (powers of 1024), or a percentage of the memory. */
    static long tmpfsBytes(String size, long memoryTotal) {
        String lower = size.toLowerCase(Locale.ROOT);
        if (lower.endsWith("%")) {
            long percent = Long.parseLong(lower.substring(0, lower.length() - 1));
            return memoryTotal < 0 ? Long.MAX_VALUE : memoryTotal / 100 * percent;
        }
        int shift = 0;
        char last = lower.charAt(lower.length() - 1);
        String digits = lower;
        if (Character.isLetter(last)) {
            shift = 10 * ("kmgt".indexOf(last) + 1);
            digits = lower.substring(0, lower.length() - 1);
        }
        long value = Long.parseLong(digits);
        return value > (Long.MAX_VALUE >> shift) ? Long.MAX_VALUE : value << shift;
    }

    /** The real user id of this process. */
    static int uid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8)) {
                if (line.startsWith("Uid:")) return Integer.parseInt(line.substring(4).trim().split("\\s+")[0]);
            }
        } catch (IOException | NumberFormatException e) {
            return -1;
        }
        return -1;
    }

    /** Removes the fresh folder of this run and everything in it. */
    void removeFresh() throws IOException {
        if (fresh) com.kelm.kalvoro.test.filesys.host.FileTree.delete(folder);
    }
}

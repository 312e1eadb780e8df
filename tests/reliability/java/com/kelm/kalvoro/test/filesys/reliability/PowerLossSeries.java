package com.kelm.kalvoro.test.filesys.reliability;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.device.SyncState;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import com.kelm.kalvoro.test.filesys.host.HostMain;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * Power loss during a sync-reboot series on the simulated device: each seeded
 * trial runs a series boot after boot (one host JVM per boot, as the device
 * supervisor does) on the storage of this sandbox, but one boot is ended by
 * SIGKILL at a random moment instead of by its own restart request, as a
 * power loss would end it. Every boot after that must do what the sync-reboot
 * test prescribes for the state it finds (round number, failed round, folder
 * written, state files), and the series must still end.
 *
 * <pre>PowerLossSeries WORK_DIR</pre>
 * The boots' consoles go to WORK_DIR. The JVM of every boot gets -Xcheck:jni.
 * FILESYS_POWER_LOSS_TRIALS sets the number of trials (default 4; the full
 * count is 20).
 */
public final class PowerLossSeries {
    private static final int FIRST_SEED = 5000;
    private static final long BOOT_TIMEOUT_SECONDS = 120;

    private PowerLossSeries() {}

    /** What a boot must leave, predicted from the state it starts on. */
    private static final class Expected {
        boolean ends;          // no round: the series ends with this boot
        int finalState;        // when it ends: 1 finished, 0 error
        String counters;       // after a round: "total,failures"
        String flag;           // after a round: the folder written, "1" for A, "0" for B
        String folders;        // after a round: only the folder written
        String describe() {
            return ends ? "series ends with state " + finalState
                        : "round, then counters " + counters + ", flag " + flag + ", folders " + folders;
        }
    }

    public static void main(String[] args) throws Exception {
        Path work = Paths.get(args[0]);
        int trials = 4;
        String count = System.getenv("FILESYS_POWER_LOSS_TRIALS");
        if (count != null && count.matches("[1-9][0-9]*")) trials = Integer.parseInt(count);
        Files.createDirectories(work);
        Verdict verdict = new Verdict();
        int kills = 0;
        int boots = 0;
        for (int trial = 0; trial < trials; trial++) {
            int[] counts = runTrial(FIRST_SEED + trial, work, verdict);
            kills += counts[0];
            boots += counts[1];
        }
        System.err.println("power-loss trials: " + trials + ", boots: " + boots + ", boots cut by SIGKILL: " + kills);
        verdict.finish();
    }

    /** Runs one series with one power loss; returns {kills that landed, boots}. */
    private static int[] runTrial(int seed, Path work, Verdict verdict) throws Exception {
        Random random = new Random(seed);
        int threads = 1 + random.nextInt(3);
        int times = 1 + random.nextInt(2);
        // The boot (from 1) whose round the power loss cuts, and when.
        int cutBoot = 1 + random.nextInt(times + 1);
        long cutAfterMs = 100 + random.nextInt(1000);
        String trial = "seed " + seed + " (threads " + threads + ", times " + times + ", cut boot " + cutBoot
                + " after " + cutAfterMs + " ms)";
        deleteTree(DeviceStorage.SYNC_WORK_FOLDER);
        Files.createDirectories(DeviceStorage.APP_FOLDER);

        int kills = 0;
        int boot = 0;
        boolean cut = false;
        int maxBoots = times + 6;
        while (boot < maxBoots) {
            boot++;
            SyncState before = SyncState.read();
            Expected expected = predict(before, threads, times);
            boolean cutThis = !cut && boot >= cutBoot && !expected.ends;
            Path console = work.resolve("seed-" + seed + "-boot-" + boot + ".out");
            Process process = new ProcessBuilder(command(threads, times)).redirectErrorStream(true)
                    .redirectOutput(console.toFile()).start();
            boolean ended = process.waitFor(cutThis ? cutAfterMs : BOOT_TIMEOUT_SECONDS * 1000, TimeUnit.MILLISECONDS);
            if (!ended && cutThis) {
                process.destroyForcibly();  // SIGKILL: the power goes
                process.waitFor();
                cut = true;
                kills++;
                continue;
            }
            if (!ended) {
                process.destroyForcibly();
                verdict.check(false, trial + ": boot " + boot + " did not end");
                return new int[] {kills, boot};
            }
            // A boot that reached its restart request before the cut came: the
            // power loss moves to the next round.
            String text = new String(Files.readAllBytes(console), StandardCharsets.UTF_8);
            verdict.check(!text.contains("WARNING in native method") && !text.contains("FATAL ERROR in native method"),
                    trial + ": boot " + boot + " without JNI warnings");
            SyncState after = SyncState.read();
            String what = trial + ": boot " + boot + " on flag " + before.flag + ", counters " + before.counters
                    + ", folders " + before.folders + " (" + expected.describe() + ")";
            if (expected.ends) {
                verdict.equal(0, process.exitValue(), what + ": the start returns");
                verdict.check(text.contains("FILESYS-EVENT sync stateCallback " + expected.finalState + " "),
                        what + ": the final state " + expected.finalState + "\n" + text);
                verdict.equal(expected.finalState == 0, Files.exists(DeviceStorage.SYNC_WORK_FOLDER),
                        what + ": the sync folder stays only after failures");
                verdict.check(cut, trial + ": the power loss came");
                return new int[] {kills, boot};
            }
            verdict.equal(FileSysSync.REBOOT_EXIT_STATUS, process.exitValue(), what + ": the round asks for the restart");
            verdict.equal(expected.counters, after.counters, what + ": counters");
            verdict.equal(expected.flag, after.flag, what + ": flag");
            verdict.equal(expected.folders, after.folders, what + ": folders");
        }
        verdict.check(false, trial + ": the series did not end within " + maxBoots + " boots");
        return new int[] {kills, boot};
    }

    /** The sync-reboot test's course for a boot that finds {@code state}. */
    private static Expected predict(SyncState state, int threads, int times) throws IOException {
        long total = 0;
        long failures = 0;
        if (state.counters != null && !state.counters.isEmpty()) {
            String[] fields = state.counters.split(",");
            total = Long.parseLong(fields[0]);
            failures = fields.length > 1 ? Long.parseLong(fields[1]) : 0;
        }
        Expected expected = new Expected();
        if (total > times) {
            expected.ends = true;
            expected.finalState = failures == 0 ? 1 : 0;
            return expected;
        }
        int lastType = "0".equals(first(state.flag)) ? 0 : "1".equals(first(state.flag)) ? 1 : 2;
        boolean a = state.folders.contains("A");
        boolean b = state.folders.contains("B");
        boolean failed = false;
        if (lastType != 2) {
            boolean exception = (a && b) || (lastType == 0 && a) || (lastType == 1 && b);
            Path previous = lastType == 0 ? SyncState.FOLDER_B : SyncState.FOLDER_A;
            boolean allThere = Files.isDirectory(previous);
            for (int n = 0; n < threads && allThere; n++) {
                allThere = Files.isRegularFile(previous.resolve("sync_TestFile_" + n + ".txt"));
            }
            boolean othersThere = false;
            if (Files.isDirectory(previous)) {
                try (Stream<Path> entries = Files.list(previous)) {
                    othersThere = entries.count() > threads || !allThere;
                }
            }
            // The check fails on a missing file, the deletion on a missing folder or a stray file.
            failed = exception || !allThere || othersThere;
        }
        boolean writesB = "1".equals(first(state.flag));
        expected.counters = (total + 1) + "," + (failures + (failed ? 1 : 0));
        expected.flag = writesB ? "0" : "1";
        expected.folders = writesB ? "B" : "A";
        return expected;
    }

    private static String first(String text) {
        return text == null || text.isEmpty() ? null : text.substring(0, 1);
    }

    private static List<String> command(int threads, int times) {
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xcheck:jni");
        for (String property : new String[] {"filesys.library", HostLog.PATH_PROPERTY}) {
            String value = System.getProperty(property);
            if (value != null) command.add("-D" + property + "=" + value);
        }
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(HostMain.class.getName());
        command.addAll(List.of("sync", "power-loss", "2", Integer.toString(threads), Integer.toString(times), "-1"));
        return command;
    }

    private static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root)) return;
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) Files.delete(path);
        }
    }
}

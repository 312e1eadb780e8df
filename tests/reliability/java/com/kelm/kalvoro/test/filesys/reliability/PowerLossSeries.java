package com.kelm.kalvoro.test.filesys.reliability;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.CutRule;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SyncState;
import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.e2e.E2eSeries;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Random;
import java.util.stream.Stream;

/**
 * Power loss during a sync-reboot series on the plain storage: each seeded
 * trial runs a series (one host JVM per boot) on the storage of this sandbox,
 * but one boot is ended by SIGKILL at a random moment after its first log
 * line instead of by its own restart request, as a power loss would end it
 * (a cut rule of this test's own). Every boot after that must
 * do what the sync-reboot test prescribes for the state it finds (round
 * number, failed round, folder written, state files), and the series must
 * still end.
 *
 * <pre>PowerLossSeries WORK_DIR</pre>
 * The boots' consoles go to WORK_DIR. The JVM of every boot gets -Xcheck:jni.
 * FILESYS_POWER_LOSS_TRIALS sets the number of trials (default 4; the full
 * count is 20).
 */
public final class PowerLossSeries {
    private static final int FIRST_SEED = 5000;

    private PowerLossSeries() {}

    /** What a boot must leave, predicted from the state it starts on. */
    private static final class Expected {
        boolean ends;          // no round: the series ends with this boot
        int finalState;        // when it ends: 1 finished, 0 error
        String counters;       // after a round: "total,failures"
        String flag;           // after a round: the folder written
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
        int kills = 0;
        int boots = 0;
        for (int trial = 0; trial < trials; trial++) {
            Trial done = runTrial(FIRST_SEED + trial, work);
            kills += done.kills;
            boots += done.boots;
        }
        System.err.println("power-loss trials: " + trials + ", boots: " + boots + ", boots cut by SIGKILL: " + kills);
        Checks.finish();
    }

    /**
     * One series with one power loss: its cut rule predicts each boot from
     * the state it finds and cuts the chosen one; its output checks what each
     * boot left.
     */
    private static final class Trial implements CutRule, Series.Output {
        final String name;
        final int threads;
        final int times;
        final int cutBoot;
        final long cutAfterMs;
        int kills;
        int boots;
        SyncState before;
        Expected expected;

        Trial(int seed) {
            Random random = new Random(seed);
            threads = 1 + random.nextInt(3);
            times = 1 + random.nextInt(2);
            // The boot (from 1) whose round the power loss cuts, and when.
            cutBoot = 1 + random.nextInt(times + 1);
            cutAfterMs = 100 + random.nextInt(1000);
            name = "seed " + seed + " (threads " + threads + ", times " + times + ", cut boot " + cutBoot + " after "
                    + cutAfterMs + " ms)";
        }

        @Override
        public CutPoint pointFor(int boot) {
            before = SyncState.read();
            expected = predict(before, threads, times);
            // A boot that reached its restart request before the cut came moves the power loss to the next round.
            boolean cutThis = kills == 0 && boot >= cutBoot && !expected.ends;
            return cutThis ? CutPoint.after(cutAfterMs, "power-loss") : CutPoint.AT_RESTART;
        }

        @Override
        public void boot(Series.Trial trial, Series.Boot boot) {
            BootEnd outcome = boot.end;
            boots = outcome.boot;
            if (outcome.cutShort()) {
                kills++;
                return;
            }
            String console;
            try {
                console = Files.readString(outcome.console);
            } catch (IOException e) {
                console = "";
            }
            check(!console.contains("WARNING in native method") && !console.contains("FATAL ERROR in native method"),
                    name + ": boot " + outcome.boot + " without JNI warnings");
            String what = name + ": boot " + outcome.boot + " on flag " + before.flag + ", counters " + before.counters
                    + ", folders " + before.folders + " (" + expected.describe() + ")";
            SyncState after = boot.found.state;
            if (expected.ends) {
                equal(0, outcome.exitStatus, what + ": the start returns");
                equal(expected.finalState, outcome.stateCode(), what + ": the final state\n" + console);
                equal(expected.finalState == 0, Files.exists(DeviceStorage.SYNC_WORK_FOLDER),
                        what + ": the sync folder stays only after failures");
                check(kills > 0, name + ": the power loss came");
                return;
            }
            equal(FileSysSync.REBOOT_EXIT_STATUS, outcome.exitStatus, what + ": the round asks for the restart");
            equal(expected.counters, after.counters, what + ": counters");
            equal(expected.flag, after.flag, what + ": flag");
            equal(expected.folders, after.folders, what + ": folders");
        }
    }

    private static Trial runTrial(int seed, Path work) throws Exception {
        Trial trial = new Trial(seed);
        FileTree.delete(DeviceStorage.SYNC_WORK_FOLDER);
        DeviceStorage.ensureAppFolder();
        Series.Trial series = E2eSeries.run(DeviceChoice.plain(), "power-loss", trial.threads, trial.times, -1,
                new CutRules.Row("power-loss", "one boot cut at a seeded moment", "at a seeded moment", true, s -> trial),
                work.resolve("seed-" + seed), work.resolve("seed-" + seed + ".logcat"), (long) trial.times + 6, trial);
        equal(Series.End.COMPLETE, series.end, trial.name + ": the series ends within " + (trial.times + 6) + " boots");
        return trial;
    }

    /** The sync-reboot test's course for a boot that finds {@code state}. */
    private static Expected predict(SyncState state, int threads, int times) {
        long[] counters = state.counters == null || state.counters.isEmpty() ? new long[2] : state.counterValues();
        Expected expected = new Expected();
        if (!check(counters != null, "the counters file is in its format: " + state.counters)) counters = new long[2];
        long total = counters[0];
        long failures = counters[1];
        if (Long.compareUnsigned(total, Integer.toUnsignedLong(times)) > 0) {
            expected.ends = true;
            expected.finalState = failures == 0 ? 1 : 0;
            return expected;
        }
        int lastType = LibraryContract.lastType(state.flag);
        boolean a = state.folders.contains("A");
        boolean b = state.folders.contains("B");
        boolean failed = false;
        if (lastType != LibraryContract.LAST_TYPE_FIRST_RUN) {
            boolean wroteB = lastType == LibraryContract.LAST_TYPE_WROTE_B;
            boolean exception = (a && b) || (wroteB && a) || (!wroteB && b);
            Path previous = wroteB ? DeviceStorage.FOLDER_B : DeviceStorage.FOLDER_A;
            boolean allThere = Files.isDirectory(previous);
            for (int n = 0; n < threads && allThere; n++) {
                allThere = Files.isRegularFile(DeviceStorage.testFile(previous, n));
            }
            boolean othersThere = false;
            if (Files.isDirectory(previous)) {
                try (Stream<Path> entries = Files.list(previous)) {
                    othersThere = entries.count() > threads || !allThere;
                } catch (IOException e) {
                    check(false, "the folder " + previous + " can be listed: " + e);
                }
            }
            // The check fails on a missing file, the deletion on a missing folder or a stray file.
            failed = exception || !allThere || othersThere;
        }
        boolean writesB = lastType == LibraryContract.LAST_TYPE_WROTE_A;
        expected.counters = LibraryContract.show(total + 1) + "," + LibraryContract.show(failures + (failed ? 1 : 0));
        expected.flag = writesB ? LibraryContract.FLAG_WROTE_B : LibraryContract.FLAG_WROTE_A;
        expected.folders = writesB ? "B" : "A";
        return expected;
    }
}

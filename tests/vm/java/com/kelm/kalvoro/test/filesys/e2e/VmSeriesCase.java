package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.BootPlan;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesProcesses;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.Set;

/**
 * A short sync-reboot series in the virtual machine through the engine:
 * ext4 on the virtual disk, 2 rounds of 2 workers at the smallest write
 * volume, software emulation, -Xcheck:jni in every boot. It must boot
 * rounds + 2 times, reset the machine at every restart request while another
 * worker was still writing, keep the state files across each reset, end with
 * state_finished, and find every synced byte of every round on the disk.
 *
 * <pre>VmSeriesCase WORK_DIR</pre>
 * Exit status 77 (skipped) names what this machine lacks.
 */
public final class VmSeriesCase {
    private static final int ROUNDS = 2;
    private static final int THREADS = 2;

    private VmSeriesCase() {}

    public static void main(String[] args) {
        Checks.run("vm-series", () -> {
            Path work = Paths.get(args[0]);
            DeviceChoice device = E2eSeries.machineOrSkip("vm-ext4");
            FileTree.delete(work);
            Files.createDirectories(work);
            series(work, device);
        });
    }

    private static void series(Path work, DeviceChoice device) throws Exception {
        Path boots = work.resolve("boots");
        Path logcat = work.resolve("series.logcat");
        BootPlan plan = new BootPlan("vm-ext4", THREADS, ROUNDS, 0, E2eSeries.CHECKED_JVM, null);
        Series.Trial trial = new Series(device, plan, CutRules.parse(CutRules.DEFAULT), boots, logcat, E2eSeries.build(),
                E2eSeries.build().getParent(), new SeriesProcesses(), new Series.Output() {}, System.err).accel("tcg")
                .run().get(0);
        equal(ROUNDS + 2, trial.boots.size(), "rounds + 2 boots");
        for (Series.Boot boot : trial.boots) {
            String console = read(boot.end.console);
            check(!console.contains("WARNING in native method") && !console.contains("FATAL ERROR in native method"),
                    "boot " + boot.number() + ": no JNI warning in its console");
        }
        for (Series.Boot boot : trial.boots.subList(0, ROUNDS + 1)) {
            int n = boot.number();
            Path dir = boots.resolve("boot-" + n);
            check(boot.end.rebootRequested(), "boot " + n + " was reset at its restart request: " + boot.end.how.word);
            equal("FILESYS-RESTART", read(dir.resolve("restart-line")).trim(), "boot " + n + ": the restart port carried"
                    + " the request");
            check(boot.found.surveyed(), "boot " + n + ": the next power-on copied the disk");
            if (!boot.found.surveyed()) continue;
            equal(LibraryContract.show(n) + ",0", boot.found.state.counters, "boot " + n + ": the counters file, written"
                    + " before the restart request, was on the disk after the reset");
            check(boot.found.state.flag != null && !boot.found.state.flag.isEmpty(), "boot " + n + ": and the flag file");
            check(anotherWorkerWrote(boot.end, logcat), "boot " + n + ": another worker was still writing at the reset");
            DurabilityCheck.Result deep = boot.check;
            check(deep != null && deep.rows.size() == THREADS && deep.passed(), "boot " + n + ": every synced byte"
                    + " found: " + (deep == null ? "no deep check" : deep.table()));
        }
        // A real file system that kept its promise: every cut trial passes (its files read before a copy drops them).
        equal(ROUNDS + 1, trial.outcomes.size(), "a cut trial per reset");
        for (com.kelm.kalvoro.test.filesys.device.SeriesRecords.Outcome outcome : trial.outcomes) {
            check(!outcome.kind().fails, "the cut trial after boot " + outcome.boot() + ": " + outcome.outcome() + " ("
                    + outcome.why() + ")");
        }
        Series.Boot last = trial.last();
        check(last.end.how.word.equals("exit") && last.end.exitStatus == 0, "the last boot ended by itself with status 0");
        equal(Series.End.COMPLETE, trial.end, "the series' end");
        equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), trial.finalState(), "the series ended with state_finished");
        equal("survey", read(boots.resolve("boot-" + last.number() + "/survey/result")).trim(), "a survey after the last"
                + " boot");
        check(!Files.exists(boots.resolve("disk.img")), "the disk image is removed after a series that passed");
        if (Checks.failures() == 0) FileTree.delete(work);
    }

    /** True when a worker of the boot other than the one that asked for the restart had not ended its thread. */
    private static boolean anotherWorkerWrote(com.kelm.kalvoro.test.filesys.device.BootEnd end, Path logcat)
            throws Exception {
        byte[] all = Files.readAllBytes(logcat);
        String text = new String(all, (int) end.logFrom, (int) (end.logTo - end.logFrom), StandardCharsets.UTF_8);
        Set<Integer> active = new HashSet<>();
        for (String line : text.split("\n")) {
            LogcatRecord record;
            try {
                record = LogcatRecord.parse(line);
            } catch (IllegalArgumentException e) {
                continue;
            }
            if (LibraryContract.SYNC_WRITING.matches(record.message)) active.add(record.tid);
            if (record.message.startsWith("[syncTest]: INFO -- pthread_exit... index:")) active.remove(record.tid);
        }
        return !active.isEmpty();
    }

    private static String read(Path file) throws Exception {
        return file != null && Files.isRegularFile(file) ? Files.readString(file, StandardCharsets.UTF_8) : "";
    }
}

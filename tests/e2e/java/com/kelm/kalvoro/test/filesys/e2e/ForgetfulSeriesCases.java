package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.PowerLoss;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/**
 * Sync-reboot series on the forgetful storage, boot by boot, through the
 * engine's series and its forgetful device (a daemon of its own mounted over
 * this sandbox's /sdcard): each boot is a host JVM, ended by rebootCallback
 * like a power switch while the other worker still writes; then the power is
 * cut (every unsynced byte dropped), the storage remounted, the round's files
 * deep-checked against the boot's log, and the next boot starts. Two
 * workers, round limit 1, write volume -1 (one chunk per cycle).
 *
 * What each mode must give: honest, keep-size and torn-writes, the
 * library's state_finished and every synced byte found; lying-data,
 * state_finished (its check looks at presence only) while the deep check
 * names the lost bytes; lying-delay, the deep check naming lost bytes and the
 * library's next boot finding its state file empty; lying-all, a series that
 * does not progress (every name of a boot vanishes, so every boot is a first
 * run) until the boot limit, and the deep check finds the files missing;
 * lose-round, the library's own previous-round check reporting the missing
 * files, so the series ends in state_error.
 *
 * strict-names (names durable only at their folder's fsync) is a storage
 * that keeps its promise, and a library that syncs each folder whose names
 * it relies on passes it as it passes honest: from an empty storage (the
 * host's application folder, the sync folder and its sub-folders, the
 * round's folder and files), and from a round that an earlier boot left
 * (its removal made durable before the flag names the other folder).
 */
public final class ForgetfulSeriesCases {
    private static final String FLAG_FILE = "/Kalvoro/filesys_sync/sync_last_flag.txt";
    private static final String COUNTERS_FILE = "/Kalvoro/filesys_sync/sync_times.txt";

    private ForgetfulSeriesCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            switch (name) {
                case "honest": honest(run); break;
                case "lying-data": lyingData(run); break;
                case "lying-all": lyingAll(run); break;
                case "keep-size": case "torn-writes": case "strict-names":
                    promiseKept(series(run, "e2e-" + name, name));
                    break;
                case "lose-round": loseRound(run); break;
                case "lying-delay": lyingDelay(run); break;
                case "strict-names-round": strictNamesRound(run); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
            if (Checks.failures() > 0) showLogTail(run.dir.resolve("series.logcat"));
        });
    }

    /** The last lines of the series' system log, after a failed check: what the library said last. */
    private static void showLogTail(Path logcat) throws IOException {
        if (!Files.isRegularFile(logcat, LinkOption.NOFOLLOW_LINKS)) return;
        List<String> lines = Files.readAllLines(logcat, StandardCharsets.UTF_8);
        System.err.println("---- the last lines of " + logcat + ":");
        lines.subList(Math.max(0, lines.size() - 40), lines.size()).forEach(System.err::println);
        System.err.println("---- end of " + logcat);
    }

    /** One boot, and after a restart request the power cut, the remount and the deep check. */
    private static final class Boot {
        final BootEnd outcome;
        final PowerLoss cut;
        final DurabilityCheck.Result check;

        Boot(Series.Boot boot) {
            this.outcome = boot.end;
            this.cut = boot.end.powerLoss;
            this.check = boot.check;
        }
    }

    /** The series through the one driver and the forgetful device that ./run sync-reboot --device MODE uses, at most 3 boots. */
    private static List<Boot> series(E2eRun run, String name, String mode) throws Exception {
        return series(run, name, DeviceChoice.parse(mode));
    }

    private static List<Boot> series(E2eRun run, String name, DeviceChoice device) throws Exception {
        Series.Trial trial = E2eSeries.run(device, name, 2, 1, -1, CutRules.parse(CutRules.DEFAULT),
                run.dir.resolve("boots"), run.dir.resolve("series.logcat"), 3L, new Series.Output() {});
        List<Boot> boots = new ArrayList<>();
        for (Series.Boot boot : trial.boots) {
            equal(boot.end.rebootRequested(), boot.powerCut(), "boot " + boot.number()
                    + ": the power is cut exactly after a boot that asked for a restart");
            if (boot.check != null) System.err.print(boot.check.table());
            boots.add(new Boot(boot));
        }
        return boots;
    }

    /** The strict-names storage, with {@code prepare} run on it (mounted, empty) before boot 1. */
    private static DeviceChoice strictNames(Prepare prepare) {
        return E2eSeries.changed(DeviceChoice.parse("strict-names"), boot -> {
            if (boot == 0) prepare.run();
        });
    }

    private interface Prepare {
        void run() throws IOException;
    }

    private static void honest(E2eRun run) throws Exception {
        List<Boot> boots = series(run, "e2e-honest", "honest");
        Boot first = boots.get(0);
        // The library makes its state files durable before it asks for the
        // restart: an honest storage must lose none of their bytes at the cut.
        check(first.cut == null || !(first.cut.dropped(FLAG_FILE) || first.cut.dropped(COUNTERS_FILE)),
                "the state files were synced before rebootCallback (the cut dropped none of their bytes)");
        promiseKept(boots);
        for (Boot boot : boots.subList(0, boots.size() - 1)) {
            for (DurabilityCheck.Row row : boot.check.rows) {
                // The honest storage keeps exactly what the syncs made durable:
                // at most the last logged cycle more than the log proves.
                check(row.foundBytes >= row.durableBytes && row.foundBytes <= row.loggedBytes,
                        row.file + ": found " + row.foundBytes + " between " + row.durableBytes + " and " + row.loggedBytes);
            }
        }
    }

    /** A storage that keeps every synced byte: three boots, state_finished, every synced byte found. */
    private static void promiseKept(List<Boot> boots) {
        equal(3, boots.size(), "three boots");
        Boot last = boots.get(boots.size() - 1);
        equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), last.outcome.stateCode(), "the series' state");
        long synced = 0;
        for (Boot boot : boots.subList(0, boots.size() - 1)) {
            equal(2, boot.check.rows.size(), "boot " + boot.outcome.boot + " wrote two files");
            equal(List.of(), boot.check.failures(), "boot " + boot.outcome.boot + ": every synced byte found");
            for (DurabilityCheck.Row row : boot.check.rows) synced += row.durableBytes;
        }
        check(synced > 0, "the series synced bytes");
    }

    /** The boots' lines of the library, boot by boot. */
    private static List<List<LogcatRecord>> logged(E2eRun run) throws Exception {
        return DurabilityCheck.boots(LogcatRecord.read(run.dir.resolve("series.logcat")));
    }

    private static boolean logs(List<LogcatRecord> boot, String start) {
        return boot.stream().anyMatch(r -> r.message.startsWith(start));
    }

    /** The deep check of a boot finds the round's files missing. */
    private static void filesMissing(Boot boot) {
        check(!boot.check.rows.isEmpty(), "boot " + boot.outcome.boot + " has files to check");
        for (DurabilityCheck.Row row : boot.check.rows) {
            equal(-1L, row.foundBytes, "boot " + boot.outcome.boot + ": " + row.file + " vanished");
        }
    }

    /** The round's new files vanish at each cut: the library's own check of the next boot reports it. */
    private static void loseRound(E2eRun run) throws Exception {
        List<Boot> boots = series(run, "e2e-lose-round", "lose-round");
        equal(3, boots.size(), "three boots");
        filesMissing(boots.get(0));
        check(boots.get(0).cut.vanishedNames() >= 2, "the cut removed the round's two files");
        List<LogcatRecord> second = logged(run).get(1);
        check(logs(second, "[syncTest]: ERROR: [check] open file /sdcard/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt failed."),
                "boot 2's previous-round check reports the missing file");
        check(logs(second, "[syncTest]: ERROR -- Failed to check write files... before!"), "and counts the round failed");
        equal(Integer.valueOf(FileSysEvent.STATE_ERROR), boots.get(2).outcome.stateCode(),
                "the series ends in state_error");
    }

    /** Nothing reaches the storage before its write-back delay: the boot's last data and its state files are lost. */
    private static void lyingDelay(E2eRun run) throws Exception {
        List<Boot> boots = series(run, "e2e-lying-delay", "lying-delay");
        Boot first = boots.get(0);
        check(!first.check.passed(), "the deep check fails the first boot: " + first.check.failures());
        check(first.cut.droppedBytes() > 0, "the cut dropped bytes that fsync had been told were durable");
        check(logs(logged(run).get(1), "[syncTest]: ERROR: state file /sdcard/Kalvoro/filesys_sync/sync_last_flag.txt damaged."),
                "the next boot finds the flag file damaged (written, fsynced, but never written back)");
        Boot last = boots.get(boots.size() - 1);
        equal(Integer.valueOf(FileSysEvent.STATE_ERROR), last.outcome.stateCode(), "the series ends in state_error");
    }

    /** Makes a folder or file durable through the mount: an fsync of it (and of each folder named after it). */
    private static void durable(Path... paths) throws IOException {
        for (Path path : paths) {
            try (FileChannel channel = FileChannel.open(path, StandardOpenOption.READ)) {
                channel.force(true);
            }
        }
    }

    /**
     * A round on strict-names that starts from what an earlier round left,
     * durable (folder B with its two files, flag "0"): boot 1 checks and
     * removes B, makes A and its files, and each of these names is durable
     * before the round relies on it, so boot 2 finds A whole and B gone, and
     * the series ends as on honest storage.
     */
    private static void strictNamesRound(E2eRun run) throws Exception {
        DeviceChoice device = strictNames(() -> {
            Path sync = DeviceStorage.SYNC_WORK_FOLDER;
            Files.createDirectories(DeviceStorage.FOLDER_B);
            Files.createDirectories(sync.resolve("sync_log"));
            List<Path> made = new ArrayList<>(List.of(DeviceStorage.SDCARD, DeviceStorage.APP_FOLDER, sync,
                    sync.resolve("sync_log"), DeviceStorage.SYNC_FILES_FOLDER, DeviceStorage.FOLDER_B));
            for (int i = 0; i < 2; i++) {
                Path file = DeviceStorage.testFile(DeviceStorage.FOLDER_B, i);
                Files.write(file, new byte[4096]);
                made.add(file);
            }
            Files.writeString(DeviceStorage.FLAG_FILE, "0");
            Files.writeString(DeviceStorage.COUNTERS_FILE, "0,0");
            made.add(DeviceStorage.FLAG_FILE);
            made.add(DeviceStorage.COUNTERS_FILE);
            durable(made.toArray(new Path[0]));
            durable(DeviceStorage.FOLDER_B, DeviceStorage.SYNC_FILES_FOLDER, sync, DeviceStorage.APP_FOLDER,
                    DeviceStorage.SDCARD);
        });
        List<Boot> boots = series(run, "e2e-strict-names", device);
        List<List<LogcatRecord>> logged = logged(run);
        check(logs(logged.get(0), "[syncTest]: INFO: delete_old_files TYPE:0."), "boot 1 checks and removes B");
        for (List<LogcatRecord> boot : logged) {
            check(!logs(boot, "[syncTest]: ERROR"), "no boot logs an error: " + boot.get(0).message);
        }
        check(logs(logged.get(1), "[syncTest]: ###################################### INFO: Start sync_reboot Test, thread:[2], Last Type:B"),
                "boot 2 reads the new flag");
        promiseKept(boots);
    }

    private static void lyingData(E2eRun run) throws Exception {
        List<Boot> boots = series(run, "e2e-lying-data", "lying-data");
        equal(3, boots.size(), "three boots");
        Boot last = boots.get(boots.size() - 1);
        equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), last.outcome.stateCode(),
                "the library's check (presence only) passes the series");
        // The worker that asked for the restart never closed its file: the
        // lying storage still held all of it at the cut. A worker that closed
        // its file before the cut had it written back, as a lying device's
        // cache eventually does. (A cycle may write 0 bytes, so a file can
        // have nothing to lose.)
        int failed = 0;
        for (Boot boot : boots.subList(0, boots.size() - 1)) {
            for (DurabilityCheck.Row row : boot.check.rows) {
                boolean lost = boot.cut.dropped(row.file.substring("/sdcard".length())) && row.durableBytes > 0;
                equal(lost, !row.passed, "boot " + boot.outcome.boot + ": " + row.file
                        + " fails exactly when the cut dropped its synced bytes: " + row.verdict);
                if (row.passed) continue;
                failed++;
                equal(0L, row.foundBytes, row.file + " is empty after the cut");
                equal("FAILED: " + row.file + " lost synced bytes 0 to " + (row.durableBytes - 1) + " ("
                        + row.durableBytes + " bytes)", row.verdict, "the verdict names the bytes");
            }
        }
        check(failed > 0, "the deep check fails the series");
    }

    private static void lyingAll(E2eRun run) throws Exception {
        neverProgresses(run, series(run, "e2e-lying-all", "lying-all"));
    }

    /**
     * A series that does not progress: every boot a first run that asks for
     * a restart again, every cut taking the boot's new names, the round's
     * files missing, and the boot limit ending it.
     */
    private static void neverProgresses(E2eRun run, List<Boot> boots) throws Exception {
        equal(3, boots.size(), "the boot limit ends the series");
        List<List<LogcatRecord>> logged = logged(run);
        for (Boot boot : boots) {
            equal(true, boot.outcome.rebootRequested(), "boot " + boot.outcome.boot + " still asks for a restart");
            equal(null, boot.outcome.stateCode(), "boot " + boot.outcome.boot + " reaches no end state");
            check(boot.cut.vanishedNames() > 0, "the cut after boot " + boot.outcome.boot + " removed its new names");
            filesMissing(boot);
            check(logs(logged.get(boot.outcome.boot - 1), "[syncTest]INFO --- first sync_running..."),
                    "boot " + boot.outcome.boot + " is a first run: the state files vanished with the rest");
        }
    }
}

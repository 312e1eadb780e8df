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
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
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
 * What each mode must give: honest, the library's state_finished and every
 * synced byte found; lying-data, state_finished (its check looks at presence
 * only) while the deep check names the lost bytes; lying-all, a series that
 * does not progress (every name of a boot vanishes, so every boot is a first
 * run) until the boot limit, and the deep check finds the files missing.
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
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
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
        Series.Trial trial = E2eSeries.run(DeviceChoice.parse(mode), name, 2, 1, -1, CutRules.parse(CutRules.DEFAULT),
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

    private static void honest(E2eRun run) throws Exception {
        List<Boot> boots = series(run, "e2e-honest", "honest");
        Boot first = boots.get(0);
        // The library makes its state files durable before it asks for the
        // restart: an honest storage must lose none of their bytes at the cut.
        check(first.cut == null || !(first.cut.dropped(FLAG_FILE) || first.cut.dropped(COUNTERS_FILE)),
                "the state files were synced before rebootCallback (the cut dropped none of their bytes)");
        equal(3, boots.size(), "three boots");
        Boot last = boots.get(boots.size() - 1);
        equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), last.outcome.stateCode(), "the series' state");
        long synced = 0;
        for (Boot boot : boots.subList(0, boots.size() - 1)) {
            equal(2, boot.check.rows.size(), "boot " + boot.outcome.boot + " wrote two files");
            equal(List.of(), boot.check.failures(), "boot " + boot.outcome.boot + ": every synced byte found");
            for (DurabilityCheck.Row row : boot.check.rows) {
                synced += row.durableBytes;
                // The honest storage keeps exactly what the syncs made durable:
                // at most the last logged cycle more than the log proves.
                check(row.foundBytes >= row.durableBytes && row.foundBytes <= row.loggedBytes,
                        row.file + ": found " + row.foundBytes + " between " + row.durableBytes + " and " + row.loggedBytes);
            }
        }
        check(synced > 0, "the series synced bytes");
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
        List<Boot> boots = series(run, "e2e-lying-all", "lying-all");
        equal(3, boots.size(), "the boot limit ends the series");
        for (Boot boot : boots) {
            equal(true, boot.outcome.rebootRequested(), "boot " + boot.outcome.boot + " still asks for a restart");
            equal(null, boot.outcome.stateCode(), "boot " + boot.outcome.boot + " reaches no end state");
            check(boot.cut.vanishedNames() > 0, "the cut after boot " + boot.outcome.boot + " removed its new names");
            check(!boot.check.passed(), "the deep check fails boot " + boot.outcome.boot);
            for (DurabilityCheck.Row row : boot.check.rows) {
                equal(-1L, row.foundBytes, row.file + " vanished");
            }
        }
        List<List<LogcatRecord>> logged = DurabilityCheck.boots(LogcatRecord.read(run.dir.resolve("series.logcat")));
        for (List<LogcatRecord> boot : logged) {
            check(boot.stream().anyMatch(r -> r.message.equals("[syncTest]INFO --- first sync_running...\n")),
                    "every boot is a first run: the state files vanished with the rest");
        }
    }
}

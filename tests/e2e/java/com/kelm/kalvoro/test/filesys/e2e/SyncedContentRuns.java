package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The deep check never fails a byte the library wrote: a sync-reboot series
 * of the real library on this sandbox's plain /sdcard (a tmpfs, which loses
 * nothing when a boot's process ends), and after every boot the deep check
 * of the round's files against the boot's own records, before the next boot
 * removes them. Every file must pass, synced bytes and content alike.
 *
 * <pre>SyncedContentRuns THREADS SIZE_MB ROUNDS</pre>
 *
 * prints one line FILESYS-CONTENT-RUNS threads=T size_mb=V boots=B files=F
 * synced_bytes=N failed=K.
 */
public final class SyncedContentRuns {
    private SyncedContentRuns() {}

    public static void main(String[] args) {
        Checks.run("synced-content-runs", () -> {
            int threads = Integer.parseInt(args[0]);
            int sizeMB = Integer.parseInt(args[1]);
            int rounds = Integer.parseInt(args[2]);
            E2eRun run = E2eRun.start();
            Path logcat = run.dir.resolve("series.logcat");
            List<DurabilityCheck.Row> rows = new ArrayList<>();
            List<Integer> writingBoots = new ArrayList<>();
            // After each boot's power-on, before the next boot removes them: the round's files against its records.
            DeviceChoice checked = E2eSeries.changed(DeviceChoice.plain(), boot -> {
                if (boot == 0) return;
                List<List<LogcatRecord>> boots = DurabilityCheck.boots(LogcatRecord.read(logcat));
                DurabilityCheck.Result result = DurabilityCheck.check(boots.get(boots.size() - 1), DeviceStorage.SDCARD);
                if (!result.rows.isEmpty()) writingBoots.add(boot);
                rows.addAll(result.rows);
                if (!result.passed()) System.err.print(result.table());
            });
            Series.Trial series = E2eSeries.run(checked, "content", threads, rounds, sizeMB,
                    CutRules.parse(CutRules.DEFAULT), run.dir.resolve("boots"), logcat, null, new Series.Output() {});
            equal(Series.End.COMPLETE, series.end, "the series ends by itself");
            equal(Integer.valueOf(1), series.finalState(), "the series ends with state_finished");
            equal(rounds + 1, writingBoots.size(), "every round's boot wrote files");
            equal((rounds + 1) * threads, rows.size(), "one file per worker and round");
            long synced = 0;
            int failed = 0;
            for (DurabilityCheck.Row row : rows) {
                synced += row.durableBytes;
                if (!check(row.passed, "boot's file passes the deep check: " + row.verdict)) failed++;
                check(row.durableCycles > 0, row.file + ": synced cycles to check (" + row.durableCycles + ")");
            }
            System.out.println("FILESYS-CONTENT-RUNS threads=" + threads + " size_mb=" + sizeMB + " boots="
                    + series.boots.size() + " files=" + rows.size() + " synced_bytes=" + synced + " failed=" + failed);
        });
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.BootPlan;
import com.kelm.kalvoro.test.filesys.device.CutOutcome;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.ProtocolWindow;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesProcesses;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.ArrayList;
import java.util.List;

/**
 * The proof's cuts inside a boot, through the engine on the honest forgetful
 * storage (two workers, round limit 1, one chunk per cycle): a cut at a log
 * line is exact (the line is the boot's last record, the cycles before it
 * are the synced ones, and nothing is lost), and a cut inside the round's
 * clean-up leaves the next boot a failed round that the protocol's window
 * explains, so the series passes; and --cut every, whose cut points (every
 * N-th durability boundary of each boot, rebuilt from the boot's record, a
 * next boot run on each) all pass or are explained, on honest storage and on
 * strict-names, whose names are durable only at their folder's fsync.
 */
public final class CutSeriesCases {
    private CutSeriesCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            switch (name) {
                case "line-write-file": lineWriteFile(run); break;
                case "line-clean-up": lineCleanUp(run); break;
                case "every-honest": every(run, "honest", 30); break;
                case "every-strict-names": every(run, "strict-names", 45); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    private static Series.Trial series(E2eRun run, String cut) throws Exception {
        return E2eSeries.run(DeviceChoice.parse("honest"), "e2e-" + cut, 2, 1, -1, CutRules.parse(cut),
                run.dir.resolve("boots"), run.dir.resolve("series.logcat"), null, new Series.Output() {});
    }

    /**
     * --cut every with {@code stride}: each boot recorded and explored, every
     * cut point's outcome passed or explained, a point inside the round's
     * clean-up explained by its window, and the series itself as with the
     * reboot cut.
     */
    private static void every(E2eRun run, String mode, int stride) throws Exception {
        List<SeriesRecords.Exploration> explored = new ArrayList<>();
        BootPlan plan = new BootPlan("e2e-every", 2, 1, -1, E2eSeries.CHECKED_JVM, null);
        Series series = new Series(DeviceChoice.parse(mode), plan, CutRules.parse("every"), run.dir.resolve("boots"),
                run.dir.resolve("series.logcat"), E2eSeries.build(), E2eSeries.build().getParent(),
                new SeriesProcesses(), new Series.Output() {
                    @Override
                    public void exploration(Series.Trial trial, SeriesRecords.Exploration exploration) {
                        explored.add(exploration);
                    }
                }, System.err).explore(stride, 2);
        Series.Trial trial = series.run().get(0);
        equal(3, trial.boots.size(), "three boots, each cut at its restart request (or ending the series)");
        equal(List.of(1, 2, 3), explored.stream().map(SeriesRecords.Exploration::boot).toList(), "every boot explored");
        for (SeriesRecords.Exploration x : explored) {
            check(x.boundaries() > 0, "boot " + x.boot() + " has boundaries");
            equal(x.boundaries() / stride + (x.boundaries() % stride == 0 ? 0 : 1), x.points(), "boot " + x.boot()
                    + ": every " + stride + "th boundary and the last");
        }
        List<SeriesRecords.Outcome> points = trial.outcomes.stream().filter(o -> o.point() != null).toList();
        equal(explored.stream().mapToInt(SeriesRecords.Exploration::points).sum(), points.size(), "an outcome per point");
        for (SeriesRecords.Outcome point : points) {
            check(point.kind() == CutOutcome.Kind.PASSED || point.kind() == CutOutcome.Kind.EXPLAINED,
                    mode + ": cut point " + point.point() + " of boot " + point.boot() + " passes: " + point);
        }
        check(points.stream().anyMatch(o -> o.boot() == 2 && o.kind() == CutOutcome.Kind.EXPLAINED
                && ProtocolWindow.CLEAN_UP.text.equals(o.window())), "a point inside boot 2's clean-up is explained");
        passedEveryCut(trial);
    }

    /** The boots' records, boot by boot. */
    private static List<List<LogcatRecord>> logged(E2eRun run) throws Exception {
        return DurabilityCheck.boots(LogcatRecord.read(run.dir.resolve("series.logcat")));
    }

    private static void passedEveryCut(Series.Trial trial) {
        for (SeriesRecords.Outcome outcome : trial.outcomes) {
            check(!outcome.kind().fails, "the cut after boot " + outcome.boot() + " passes: " + outcome);
        }
        check(trial.passed(), "the series passes");
    }

    /** Worker 0's 4th "write_file" line: its 4th cycle written, the three before it synced and claimed. */
    private static void lineWriteFile(E2eRun run) throws Exception {
        Series.Trial trial = series(run, "line:write_file:0:4");
        Series.Boot first = trial.boots.get(0);
        equal(BootEnd.How.CUT, first.end.how, "boot 1 is cut at the line");
        equal(BootEnd.CUT_STATUS, first.end.exitStatus, "its host ended itself by SIGKILL");
        equal("line:write_file:0:4", first.end.moment(), "the cut's moment");
        List<LogcatRecord> boot1 = logged(run).get(0);
        LogcatRecord last = boot1.get(boot1.size() - 1);
        check(last.message.startsWith("[syncTest]: INFO write_file thread id:0, "), "the line is boot 1's last record: "
                + last.message);
        equal(4L, boot1.stream().filter(r -> r.message.startsWith("[syncTest]: INFO write_file thread id:0, "))
                .count(), "and worker 0's 4th of its kind");
        DurabilityCheck.Row worker0 = first.check.rows.stream().filter(r -> r.file.endsWith("sync_TestFile_0.txt"))
                .findFirst().orElseThrow();
        equal(3, worker0.durableCycles, "the three cycles before the line are durable by the log");
        equal(4, worker0.cycles, "four logged");
        equal(List.of(), first.check.failures(), "the honest storage kept them");
        equal(4, trial.boots.size(), "the cut boot's round runs again: one boot more");
        equal(Series.End.COMPLETE, trial.end, "the series ends");
        equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), trial.finalState(), "in state_finished");
        passedEveryCut(trial);
    }

    /**
     * Boot 2's second "cur_times" line: the round before (A) removed, the
     * flag still naming it. Boot 3 checks A, finds it gone and fails the
     * round; the series ends in state_error, which the cut's window explains.
     */
    private static void lineCleanUp(E2eRun run) throws Exception {
        Series.Trial trial = series(run, "line:clean-up-end");
        equal(BootEnd.How.RESTART, trial.boots.get(0).end.how, "boot 1 logs no clean-up: cut at its restart request");
        equal(BootEnd.How.CUT, trial.boots.get(1).end.how, "boot 2 is cut at its clean-up's end");
        List<LogcatRecord> boot3 = logged(run).get(2);
        check(boot3.stream().anyMatch(r -> r.message.startsWith("[syncTest]: ERROR: [check] open file "
                + "/sdcard/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt failed.")), "boot 3 finds A gone");
        check(boot3.stream().anyMatch(r -> r.message.startsWith("[syncTest]: ERROR -- Failed to check write files")),
                "and fails its round");
        SeriesRecords.Outcome cut = trial.outcomes.stream().filter(o -> o.boot() == 2).findFirst().orElseThrow();
        equal(CutOutcome.Kind.EXPLAINED, cut.kind(), "the cut trial of boot 2 is explained: " + cut.why());
        equal(ProtocolWindow.CLEAN_UP.text, cut.window(), "by the clean-up's window");
        equal(Integer.valueOf(FileSysEvent.STATE_ERROR), trial.finalState(), "the series ends in state_error");
        passedEveryCut(trial);
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CutOutcome;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.ProtocolWindow;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.List;

/**
 * The proof's cuts inside a boot, through the engine on the honest forgetful
 * storage (two workers, round limit 1, one chunk per cycle): a cut at a log
 * line is exact (the line is the boot's last record, the cycles before it
 * are the synced ones, and nothing is lost), and a cut inside the round's
 * clean-up leaves the next boot a failed round that the protocol's window
 * explains, so the series passes.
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
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    private static Series.Trial series(E2eRun run, String cut) throws Exception {
        return E2eSeries.run(DeviceChoice.parse("honest"), "e2e-" + cut, 2, 1, -1, CutRules.parse(cut),
                run.dir.resolve("boots"), run.dir.resolve("series.logcat"), null, new Series.Output() {});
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

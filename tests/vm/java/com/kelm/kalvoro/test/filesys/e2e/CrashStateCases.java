package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CrashStates;
import com.kelm.kalvoro.test.filesys.device.CutOutcome;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.Found;
import com.kelm.kalvoro.test.filesys.device.SyncLog;
import com.kelm.kalvoro.test.filesys.device.WriteLog;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * The machine's crash states without a machine: the write log's states as
 * the replayer prints them (which belong to the boot, how many of its
 * records each one follows), the stride's choice, and a state's cut trial
 * from the records before it, what its power-on found and what the next
 * boot did. Plain Java, no sandbox.
 *
 * <pre>CrashStateCases WORK_DIR</pre>
 */
public final class CrashStateCases {
    private CrashStateCases() {}

    public static void main(String[] args) {
        Checks.run("crash-states", () -> {
            Path work = Path.of(args[0]);
            FileTree.delete(work);
            Files.createDirectories(work);
            writeLogStates();
            stride();
            outcomes(work);
        });
    }

    private static void writeLogStates() {
        // A record boot: the power-on's recovery (state at 2), the start, three
        // records, the restart, then the unmount after it (state at 14, "end").
        String printed = "log sector-size=512 entries=15\n"
                + "mark 0 power-on\n" + "mark 3 start\n" + "mark 4 L1\n" + "mark 7 L2\n" + "mark 8 L3\n"
                + "mark 11 restart\n" + "mark 14 dm-log-writes-end\n"
                + "state 0 1 start\n" + "state 2 2 fua\n" + "state 6 3 flush\n" + "state 10 6 fua\n" + "state 13 6 fua\n"
                + "state 15 7 end\n";
        WriteLog log = WriteLog.parse(printed);
        equal(WriteLog.RESTART, log.ending(), "the boot ended at its restart request");
        List<WriteLog.State> boot = log.bootStates();
        // The state at 2 covers the start (its marks include it); the one at 13
        // comes after the restart mark, the one at 15 is the unmount's.
        equal(List.of(2L, 6L, 10L), boot.stream().map(WriteLog.State::applied).toList(), "the boot's states");
        equal(List.of(0, 1, 3), boot.stream().map(WriteLog.State::records).toList(),
                "the records logged (and marked) before each state");
        equal(10L, log.atEnd().applied(), "the state at the restart request");
        check(WriteLog.parse("log sector-size=512 entries=2\nmark 0 start\nstate 1 1 fua\n").bootStates().isEmpty(),
                "a log without an end mark (a boot cut short) has no states of the boot");
        for (String bad : new String[] {"", "log sector-size=512 entries=1\nstate 1 2 fua\n",
                "log sector-size=x entries=1\n", "log sector-size=512 entries=1\nwhat 1\n"}) {
            try {
                WriteLog.parse(bad);
                check(false, "refused: " + bad.replace("\n", "|"));
            } catch (IllegalArgumentException e) {
                check(true, "refused: " + bad.replace("\n", "|"));
            }
        }
    }

    private static void stride() {
        equal(List.of(0, 3, 6, 9), CrashStates.chosen(10, 3), "every third of 10, the last too");
        equal(List.of(0, 4, 8, 9), CrashStates.chosen(10, 4), "every fourth of 10 and the last");
        equal(List.of(0), CrashStates.chosen(1, 5), "one state");
        equal(List.of(), CrashStates.chosen(0, 5), "no state");
    }

    private static LogcatRecord sync(String message) {
        return new LogcatRecord("2026-12-25", "08:00:00.000000", 1, 2, 4, "Kalvoro_filesys_sync", message);
    }

    /** A folder that stands for /sdcard with the state files and the round's files in B given (null: none). */
    private static Found found(Path root, String flag, String counters, int filesInB) throws Exception {
        FileTree.delete(root);
        Path sync = root.resolve(DeviceStorage.SDCARD.relativize(DeviceStorage.SYNC_WORK_FOLDER).toString());
        Path b = root.resolve(DeviceStorage.SDCARD.relativize(DeviceStorage.FOLDER_B).toString());
        Files.createDirectories(b);
        if (flag != null) Files.write(sync.resolve("sync_last_flag.txt"), flag.getBytes(StandardCharsets.US_ASCII));
        if (counters != null) Files.write(sync.resolve("sync_times.txt"), counters.getBytes(StandardCharsets.US_ASCII));
        for (int i = 0; i < filesInB; i++) Files.write(b.resolve("sync_TestFile_" + i + ".txt"), new byte[] {1});
        return Found.copied(root);
    }

    /**
     * A crash state's facts as the exploration builds them, judged by the
     * cut trials' classes: the records before the state give the window,
     * the state's power-on gives the state files and the round's files, the
     * next boot its check.
     */
    private static void outcomes(Path work) throws Exception {
        // The recorded boot found flag "1" (round 1 wrote A) and counters "1,0".
        Found bootFound = found(work.resolve("before"), "1", "1,0", 0);
        List<LogcatRecord> inCleanUp = List.of(sync("[syncTest]: ####################: cur_times: 2\n"),
                sync("[syncTest]: INFO: delete_old_files TYPE:1. \n"));
        List<LogcatRecord> afterOnceStep = List.of(sync("[syncTest]: ####################: cur_times: 2\n"),
                sync("[syncTest]: INFO: delete_old_files TYPE:1. \n"),
                sync("[syncTest]: INFO -- sync 100 times finish! thread num:0, Time:x\n"),
                sync("######## Write test res: toal=2, fail=0 \n"),
                sync("[syncTest]: INFO -- set type flag:B, Time:x\n"));
        List<LogcatRecord> checked = List.of(sync("[syncTest]: ####################: cur_times: 3\n"),
                sync("[syncTest]: ####################: cur_times: 3\n"));
        List<LogcatRecord> failed = List.of(sync("[syncTest]: ####################: cur_times: 3\n"),
                sync("[syncTest]: ERROR -- Failed to check write files... before!, Time:x\n"),
                sync("[syncTest]: ####################: cur_times: 3\n"));
        BootEnd cut = new BootEnd(1, BootEnd.How.CUT, 137, CutPoint.AT_RESTART, new EventLine.Recorded(), 0, 0, -1,
                null, null);
        Object[][] cases = {
            // records before the state, flag, counters, files in B, next boot's log (null: survey), outcome
            {inCleanUp, "1", "1,0", 0, null, "passed"},
            {afterOnceStep, "0", "2,0", 2, null, "passed"},
            {afterOnceStep, "1", "1,0", 0, null, "state-files-damaged"},
            {inCleanUp, "", "1,0", 0, null, "state-files-damaged"},
            {afterOnceStep, "0", "2,0", 1, checked, "loss-not-reported"},
            {inCleanUp, "1", "1,0", 0, failed, "explained"},
            {afterOnceStep, "0", "2,0", 2, failed, "unexplained"},
            {afterOnceStep, "0", "2,0", 2, checked, "passed"},
        };
        Path root = work.resolve("found");
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            List<LogcatRecord> before = (List<LogcatRecord>) c[0];
            @SuppressWarnings("unchecked")
            List<LogcatRecord> next = (List<LogcatRecord>) c[4];
            Found state = found(root, (String) c[1], (String) c[2], (Integer) c[3]);
            CutOutcome.Outcome outcome = CutOutcome.classify(CrashStates.facts(before, null, bootFound, state, 2,
                    next == null ? null : cut, next == null ? null : SyncLog.of(next)));
            equal(c[5], outcome.kind().word, (before == inCleanUp ? "in the clean-up" : "after the once-step") + ", flag "
                    + c[1] + ", counters " + c[2] + ", " + c[3] + " files in B, next boot " + (next == null ? "none"
                    : next == failed ? "failed its round" : "passed its check") + ": " + outcome.why());
        }
        equal("unexplained", CutOutcome.classify(CrashStates.facts(inCleanUp, null, bootFound, Found.nothing(), 2, null,
                null)).kind().word, "a power-on on the state that did not look");
    }
}

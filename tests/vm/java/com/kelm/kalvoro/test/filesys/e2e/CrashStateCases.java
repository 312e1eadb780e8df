package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CrashStates;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.Found;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.device.SyncState;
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
 * records each one follows), the stride's choice, the protocol's window
 * from the records before a state, and the outcome of a state from what the
 * power-on found and what the next boot did. Plain Java, no sandbox.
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
            windows();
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

    private static void windows() {
        LogcatRecord cleanUp = sync("[syncTest]: INFO: delete_old_files TYPE:1. \n");
        LogcatRecord flag = sync("[syncTest]: INFO -- set type flag:B, Time:x\n");
        equal(null, CrashStates.window(List.of()), "before the clean-up: no window");
        equal(CrashStates.CLEAN_UP_WINDOW, CrashStates.window(List.of(cleanUp)), "the clean-up started");
        equal(null, CrashStates.window(List.of(cleanUp, flag)), "the flag stored: the window closed");
    }

    /** A folder that stands for /sdcard with the state files and the round's files given (null: none). */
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

    private static BootEnd next(BootEnd.How how, int status) {
        return new BootEnd(1, how, status, CutPoint.AT_RESTART, new EventLine.Recorded(), 0, 0, -1, null, null);
    }

    private static SeriesRecords.Reading reading(boolean checked, boolean failed) {
        return new SeriesRecords.Reading(true, 3L, checked, 0, false, false, failed, "A", null, null, false, 0,
                failed ? List.of("[syncTest]: ERROR: [check] open file ... failed") : List.of(), 10, 0);
    }

    private static void outcomes(Path work) throws Exception {
        Path root = work.resolve("found");
        // The boot found flag "1" (it wrote A before) and counters "1,0"; its once-step stored "0" and "2,0" (B).
        SyncState before = found(work.resolve("before"), "1", "1,0", 0).state;
        String[] stored = CrashStates.stored(List.of(sync("######## Write test res: toal=2, fail=0 \n"),
                sync("[syncTest]: INFO -- set type flag:B, Time:x\n")));
        equal(List.of("0", "2,0"), List.of(stored), "the state files as the once-step's lines say it stored them");
        equal(java.util.Arrays.asList(null, null), java.util.Arrays.asList(CrashStates.stored(List.of())),
                "no once-step: nothing stored");
        BootEnd cut = next(BootEnd.How.CUT, 137);
        Object[][] cases = {
            // flag, counters, files in B, window, next boot's end (null: survey), checked, failed round, outcome
            {"1", "1,0", 0, null, null, false, false, "passed"},
            {"0", "2,0", 2, null, null, false, false, "passed"},
            {"", "1,0", 0, null, null, false, false, "state-files-damaged"},
            {"0", "2,", 2, null, null, false, false, "state-files-damaged"},
            {null, "1,0", 0, null, null, false, false, "state-files-damaged"},
            {"0", "2,0", 1, null, cut, true, false, "loss-not-reported"},
            {"0", "2,0", 1, null, cut, true, true, "unexplained"},
            {"1", "2,0", 0, CrashStates.CLEAN_UP_WINDOW, cut, true, true, "explained"},
            {"1", "1,0", 0, null, cut, true, true, "unexplained"},
            {"0", "2,0", 2, null, cut, true, false, "passed"},
            {"0", "2,0", 2, null, next(BootEnd.How.ERROR, 125), false, false, "unexplained"},
        };
        for (Object[] c : cases) {
            Found state = found(root, (String) c[0], (String) c[1], (Integer) c[2]);
            BootEnd nextEnd = (BootEnd) c[4];
            String[] outcome = CrashStates.classify(null, state, before, stored, 2, (String) c[3], nextEnd,
                    nextEnd == null ? null : reading((Boolean) c[5], (Boolean) c[6]));
            equal(c[7], outcome[0], "flag " + c[0] + ", counters " + c[1] + ", " + c[2] + " files in B, window " + c[3]
                    + ", next boot " + (nextEnd == null ? "none" : nextEnd.how.word + " checked " + c[5] + " failed "
                    + c[6]) + ": " + outcome[1]);
        }
        equal("passed", CrashStates.classify(null, found(root, null, null, 0), null, new String[2], 2, null, null,
                null)[0],
                "a fresh storage before the boot and no state files after it");
        equal("unexplained", CrashStates.classify(null, Found.nothing(), before, stored, 2, null, null, null)[0],
                "a power-on that did not look");
    }
}

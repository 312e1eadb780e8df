package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.CutOutcome;
import com.kelm.kalvoro.test.filesys.device.CutOutcome.Failures;
import com.kelm.kalvoro.test.filesys.device.CutOutcome.Kind;
import com.kelm.kalvoro.test.filesys.device.CutOutcome.NextBoot;
import com.kelm.kalvoro.test.filesys.device.CutOutcome.StateFiles;
import com.kelm.kalvoro.test.filesys.device.ProtocolSteps;
import com.kelm.kalvoro.test.filesys.device.ProtocolWindow;
import java.util.List;

/**
 * The outcome classes of a cut trial and the protocol's windows, as tables:
 * what the cut boot logged before the power went, the state files before
 * the boot and after the cut, the deep check, and what the next boot did,
 * against the class, the window and a piece of the reason. Plain Java.
 */
public final class CutOutcomeCases {
    private CutOutcomeCases() {}

    // The steps a cut boot logged before the power went.
    private static final ProtocolSteps NOTHING = ProtocolSteps.NONE;
    private static final ProtocolSteps ROUND_2 = steps(2L, "");
    private static final ProtocolSteps CLEAN_UP_2 = steps(2L, "clean-up");
    private static final ProtocolSteps FIRST_COUNTERS = steps(1L, "once counters");
    private static final ProtocolSteps FIRST_FLAG_ONLY = steps(1L, "once flag");
    private static final ProtocolSteps FIRST_STORED = steps(1L, "once counters flag restart");
    private static final ProtocolSteps LATER_COUNTERS = steps(2L, "clean-up once counters");
    private static final ProtocolSteps LATER_STORED = steps(2L, "clean-up once counters flag");
    private static final ProtocolSteps LATER_RESTART = steps(2L, "clean-up once counters flag restart");
    private static final ProtocolSteps SERIES_END = steps(3L, "end");

    // State files.
    private static final StateFiles NONE = StateFiles.NONE;
    private static final StateFiles AFTER_1 = new StateFiles("1", null, "1,0", null);
    private static final StateFiles AFTER_2 = new StateFiles("0", null, "2,0", null);

    // Next boots.
    private static final NextBoot FINE = next(true, false, false, List.of(), "restart", 64);
    private static final NextBoot FAILED_ROUND = next(true, true, false, List.of(), "restart", 64);
    private static final NextBoot DAMAGED = next(false, false, true, List.of(), "exit", 3);
    private static final List<String> A_MISSING = List.of("A/sync_TestFile_0.txt");
    private static final String LOST = "/sdcard/.../A/sync_TestFile_0.txt lost synced bytes 0 to 1023 (1024 bytes)";

    private static ProtocolSteps steps(Long round, String logged) {
        List<String> words = List.of(logged.split(" "));
        return new ProtocolSteps(round, words.contains("clean-up"), words.contains("once"), words.contains("counters"),
                words.contains("flag"), words.contains("restart"), words.contains("end"));
    }

    private static NextBoot next(boolean checked, boolean roundFailed, boolean damaged, List<String> other,
            String ending, int status) {
        Long endFailures = status == 3 ? Long.valueOf(1) : null;
        return new NextBoot(new Failures(true, checked, roundFailed, damaged, other, endFailures), ending, status);
    }

    private record Case(String name, ProtocolSteps cut, List<String> lost, StateFiles before, StateFiles after,
            List<String> missing, NextBoot next, String unordered, Kind kind, ProtocolWindow window, String why) {}

    private static Case c(String name, ProtocolSteps cut, StateFiles before, StateFiles after, NextBoot next, Kind kind,
            ProtocolWindow window, String why) {
        return new Case(name, cut, List.of(), before, after, List.of(), next, null, kind, window, why);
    }

    public static void main(String[] args) {
        Checks.run("cut-outcomes", () -> {
            outcomes();
            windows();
        });
    }

    private static void outcomes() {
        List<Case> cases = List.of(
                c("a cut at the restart request, the next boot checks the round", LATER_RESTART, AFTER_1, AFTER_2, FINE,
                        Kind.PASSED, null, null),
                c("a cut before anything changed: the next boot repeats the round", ROUND_2, AFTER_1, AFTER_1, FINE,
                        Kind.PASSED, null, null),
                new Case("synced bytes lost", LATER_RESTART, List.of(LOST), AFTER_1, AFTER_2, List.of(), FINE, null,
                        Kind.SYNCED_BYTES_LOST, null, "lost synced bytes 0 to 1023"),
                c("an empty flag file", LATER_RESTART, AFTER_1, new StateFiles("", null, "2,0", null), FINE,
                        Kind.STATE_FILES_DAMAGED, null, "the flag file holds nothing (empty)"),
                c("a flag stored and lost (its name not durable)", FIRST_STORED, NONE, new StateFiles(null, null, "1,0",
                        null), FINE, Kind.STATE_FILES_DAMAGED, null, "the flag file is missing after the cut, though"),
                c("the old flag back after the new one was stored", LATER_STORED, AFTER_1, new StateFiles("1", null, "2,0",
                        null), FINE, Kind.STATE_FILES_DAMAGED, null, "though the boot had stored \"0\""),
                c("a torn counters file", LATER_COUNTERS, AFTER_1, new StateFiles("1", null, "2,", null), FAILED_ROUND,
                        Kind.STATE_FILES_DAMAGED, ProtocolWindow.ONCE_STEP, "which is not two counters"),
                c("the counters file gone before it was stored", CLEAN_UP_2, AFTER_1, new StateFiles("1", null, null,
                        null), FAILED_ROUND, Kind.STATE_FILES_DAMAGED, ProtocolWindow.CLEAN_UP,
                        "neither the one before the boot"),
                c("a folder in the flag file's place", LATER_RESTART, AFTER_1, new StateFiles(null, "folder", "2,0",
                        null), FINE, Kind.STATE_FILES_DAMAGED, null, "the flag file is a folder"),
                new Case("a clean-up cut: the next boot's check fails the round", CLEAN_UP_2, List.of(), AFTER_1, AFTER_1,
                        A_MISSING, FAILED_ROUND, null, Kind.EXPLAINED, ProtocolWindow.CLEAN_UP, "failed its round"),
                new Case("a clean-up cut: the next boot's check passes a missing file", CLEAN_UP_2, List.of(), AFTER_1,
                        AFTER_1, A_MISSING, FINE, null, Kind.LOSS_NOT_REPORTED, ProtocolWindow.CLEAN_UP,
                        "A/sync_TestFile_0.txt was missing"),
                new Case("the counters stored, the flag not: the next boot checks a removed folder", LATER_COUNTERS,
                        List.of(), AFTER_1, new StateFiles("1", null, "2,0", null), A_MISSING, FAILED_ROUND, null,
                        Kind.EXPLAINED, ProtocolWindow.ONCE_STEP, "failed its round"),
                c("a round failed after a cut outside every window", LATER_RESTART, AFTER_1, AFTER_2, FAILED_ROUND,
                        Kind.UNEXPLAINED, null, "outside the protocol's windows"),
                c("a round failed after a cut that left the round before whole", ROUND_2, AFTER_1, AFTER_1, FAILED_ROUND,
                        Kind.UNEXPLAINED, null, "outside the protocol's windows"),
                c("one state file found after a clean-up cut", CLEAN_UP_2, AFTER_1, AFTER_1, DAMAGED, Kind.UNEXPLAINED,
                        ProtocolWindow.CLEAN_UP, "inside \"clean-up started, flag not yet stored\""),
                c("a first round's counters stored, its flag not: one state file", FIRST_COUNTERS, NONE,
                        new StateFiles(null, null, "1,0", null), DAMAGED, Kind.EXPLAINED, ProtocolWindow.ONCE_STEP,
                        "one state file without the other"),
                c("a first round's flag stored before its counters: one state file", FIRST_FLAG_ONLY, NONE,
                        new StateFiles("1", null, null, null), DAMAGED, Kind.EXPLAINED, ProtocolWindow.ONCE_STEP,
                        "one state file without the other"),
                c("one state file found after a cut outside every window", LATER_RESTART, AFTER_1, AFTER_2, DAMAGED,
                        Kind.UNEXPLAINED, null, "found its state files damaged"),
                c("a cut in the series' final removal", SERIES_END, AFTER_2, new StateFiles("0", null, null, null),
                        DAMAGED, Kind.EXPLAINED, ProtocolWindow.SERIES_END, "one state file without the other"),
                c("a counted failure of another kind", LATER_RESTART, AFTER_1, AFTER_2, next(true, false, false,
                        List.of("[syncTest]: ERROR: fsync file ... failed."), "restart", 64), Kind.UNEXPLAINED, null,
                        "fsync file"),
                c("the series' end after explained failures returns -1", CLEAN_UP_2, AFTER_1, AFTER_1,
                        next(true, true, false, List.of(), "exit", 3), Kind.EXPLAINED, ProtocolWindow.CLEAN_UP, null),
                c("a host that crashed", LATER_RESTART, AFTER_1, AFTER_2, next(false, false, false, List.of(), "exit", 134),
                        Kind.UNEXPLAINED, null, "exit status 134"),
                c("-1 returned without a failure counted", LATER_RESTART, AFTER_1, AFTER_2, new NextBoot(new Failures(true,
                        true, false, false, List.of(), 0L), "exit", 3), Kind.UNEXPLAINED, null, "exit status 3"),
                new Case("the round's files lost and not reported: both named", LATER_RESTART, List.of(LOST), AFTER_1,
                        AFTER_2, List.of("B/sync_TestFile_0.txt"), FINE, null, Kind.SYNCED_BYTES_LOST, null,
                        "lost synced bytes"),
                new Case("records that cannot be ordered", LATER_RESTART, List.of(), AFTER_1, AFTER_2, List.of(), FINE,
                        "the clocks disagree", Kind.UNEXPLAINED, null, "the clocks disagree"),
                c("the last cut of a capped series (no next boot)", NOTHING, AFTER_1, AFTER_1, null, Kind.PASSED, null,
                        null));
        for (Case k : cases) {
            CutOutcome.Outcome outcome = CutOutcome.classify(new CutOutcome.Facts(k.cut, k.lost, k.before, k.after,
                    k.missing, k.next, k.unordered));
            equal(k.kind, outcome.kind(), k.name + ": the class (" + outcome.why() + ")");
            equal(k.window, outcome.window(), k.name + ": the window");
            if (k.why != null) {
                check(outcome.why() != null && outcome.why().contains(k.why), k.name + ": the reason names \"" + k.why
                        + "\": " + outcome.why());
            }
            equal(k.kind.fails, outcome.fails(), k.name + ": fails the series");
        }
        CutOutcome.Outcome both = CutOutcome.classify(new CutOutcome.Facts(LATER_RESTART, List.of(LOST), AFTER_1,
                AFTER_2, List.of("B/sync_TestFile_0.txt"), FINE, null));
        check(both.also().size() == 1 && both.also().get(0).startsWith("loss-not-reported: "),
                "a loss that the next boot did not report is named beside the synced bytes lost: " + both.also());
        CutOutcome.Outcome reported = CutOutcome.classify(new CutOutcome.Facts(LATER_RESTART, List.of(LOST), AFTER_1,
                AFTER_2, List.of("B/sync_TestFile_0.txt"), FAILED_ROUND, null));
        equal(Kind.SYNCED_BYTES_LOST, reported.kind(), "the round's files lost and reported: the loss");
        equal(List.of(), reported.also(), "the next boot's report of a loss the storage made is no failure beside it");
        CutOutcome.Outcome elsewhere = CutOutcome.classify(new CutOutcome.Facts(LATER_RESTART, List.of(LOST), AFTER_1,
                AFTER_2, List.of(), FAILED_ROUND, null));
        check(elsewhere.also().size() == 1 && elsewhere.also().get(0).startsWith("unexplained: "),
                "a failed round beside a loss outside the round's files stays unexplained: " + elsewhere.also());
    }

    private static void windows() {
        Object[][] cases = {
            {NOTHING, null}, {ROUND_2, null}, {CLEAN_UP_2, ProtocolWindow.CLEAN_UP},
            {FIRST_COUNTERS, ProtocolWindow.ONCE_STEP}, {FIRST_FLAG_ONLY, ProtocolWindow.ONCE_STEP},
            {LATER_COUNTERS, ProtocolWindow.ONCE_STEP}, {LATER_STORED, null}, {FIRST_STORED, null},
            {LATER_RESTART, null}, {SERIES_END, ProtocolWindow.SERIES_END},
            {steps(2L, "clean-up once"), ProtocolWindow.ONCE_STEP}, {steps(1L, "once"), ProtocolWindow.ONCE_STEP},
        };
        for (Object[] k : cases) {
            equal(k[1], ProtocolWindow.of((ProtocolSteps) k[0]), "the window after " + k[0]);
        }
        for (ProtocolWindow window : ProtocolWindow.values()) {
            equal(window, ProtocolWindow.named(window.text), window + " by its name");
        }
    }
}

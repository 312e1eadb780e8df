package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/**
 * Every crash state of one boot (--cut every on a device that records a
 * boot's writes): the boot runs once, recorded; each crash state is then
 * the storage as a power loss at that moment leaves it, checked as the next
 * power-on finds it, and is a cut trial of its own with one outcome
 * ({@link CutOutcome}: the cut boot's records logged before the state, the
 * deep check of its round on the state, the state files before the boot
 * and at the state, the round's files the flag names, and the next boot).
 *
 * The next boot's part needs the check {@code boot} (the library's next boot
 * runs on the state, to the end of its check of the round before); with the
 * check {@code survey} (a power-on that looks, and the deep check) there is
 * no next boot, and the outcome is synced-bytes-lost, state-files-damaged
 * or passed.
 */
public final class CrashStates {
    /** The rule's name on command lines. */
    public static final String WORD = "every";
    /** The check of a crash state: the survey and the deep check only. */
    public static final String SURVEY = "survey";
    /** The check of a crash state: the library's next boot too. */
    public static final String BOOT = "boot";

    private CrashStates() {}

    /** A device that can record a boot and check every crash state of it. */
    public interface Explorer {
        /** Records the next boot, from the power-on that precedes it (so called before that power-on). */
        void recordNextBoot() throws IOException;

        /** Checks the crash states of the boot recorded last, as {@code request} says. */
        List<Result> explore(Request request) throws IOException, InterruptedException;
    }

    /**
     * What an exploration is given: the trial, the recorded boot, the plan,
     * the boot's log records (in the order logged), what its power-on found,
     * every {@code stride}-th state (the first and the last always), {@code
     * jobs} states at once, and the check.
     */
    public record Request(int trial, int boot, BootPlan plan, List<LogcatRecord> records, Found before,
            int stride, int jobs, String check) {}

    /**
     * One crash state's check: its number among the boot's states (from 1)
     * and their count, where it lies in the write log (entries applied, the
     * durability point's kind), the boot's log records before it, the check
     * and its seconds, and the cut trial's outcome.
     */
    public record Result(int state, int states, long applied, String kind, int records, String check, double seconds,
            CutOutcome.Outcome outcome) {
        /** The moment of the cut in the records: "every:12/401 (fua after 57 entries, 14 records)". */
        public String moment() {
            return WORD + ":" + state + "/" + states + " (" + kind + " after " + applied + " entries, " + records
                    + " records)";
        }
    }

    /** Every {@code stride}-th of {@code count} states (indices from 0), the first and the last always. */
    public static List<Integer> chosen(int count, int stride) {
        List<Integer> indices = new ArrayList<>();
        for (int i = 0; i < count; i += Math.max(1, stride)) indices.add(i);
        if (count > 0 && indices.get(indices.size() - 1) != count - 1) indices.add(count - 1);
        return indices;
    }

    /**
     * The facts of a crash state's cut trial: the records logged before it,
     * the deep check of the round there, what the recorded boot's power-on
     * found and what the state's power-on found, and the next boot (null
     * with the survey check, or when the power-on did not look).
     */
    public static CutOutcome.Facts facts(List<LogcatRecord> before, DurabilityCheck.Result deep, Found bootFound,
            Found found, int threads, BootEnd next, SyncLog nextLog) {
        List<String> lost = new ArrayList<>();
        if (deep != null) {
            for (String failure : deep.failures()) lost.add(failure.replaceFirst("^FAILED: ", ""));
        }
        CutOutcome.NextBoot nextBoot = next == null ? null
                : new CutOutcome.NextBoot(nextLog.failureLines(), next.how.word, next.exitStatus);
        String unsurveyed = found.surveyed() ? null : "the power-on on the crash state did not look";
        return new CutOutcome.Facts(SyncLog.of(before).steps(), lost,
                CutOutcome.StateFiles.of(SeriesRecords.State.of(bootFound == null ? null : bootFound.state)),
                CutOutcome.StateFiles.of(SeriesRecords.State.of(found.state)), found.missingRoundFiles(threads),
                nextBoot, unsurveyed);
    }
}

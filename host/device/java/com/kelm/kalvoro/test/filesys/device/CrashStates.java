package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Pattern;

/**
 * Every crash state of one boot (--cut every on a device that can record a
 * boot's writes): the boot runs once, recorded; each crash state is then
 * the storage as a power loss at that moment leaves it, checked as the next
 * power-on finds it, and given one outcome:
 *
 * <ul>
 * <li>{@code synced-bytes-lost}: the deep check of the boot's round, with the
 * log records logged before the state, found synced bytes missing or broken;
 * <li>{@code state-files-damaged}: a state file is neither the one the boot
 * found nor the one its once-step stored (empty, torn, missing where it was,
 * a folder or link in its place);
 * <li>{@code loss-not-reported}: a file of the round that the flag names is
 * missing, and the next boot's check ran to its end without failing the
 * round;
 * <li>{@code explained}: the next boot failed its round, and the state lies in
 * the protocol's own window ("clean-up started, flag not yet stored": the
 * round's clean-up removes the round before while the flag still names it);
 * <li>{@code unexplained}: any other failure of the next boot;
 * <li>{@code passed}.
 * </ul>
 *
 * The next boot's part needs the check {@code boot} (the library's next boot
 * runs on the state, to the end of its check of the round before); with the
 * check {@code survey} (a power-on that only looks, and the deep check) the
 * outcome is one of synced-bytes-lost, state-files-damaged and passed.
 */
public final class CrashStates {
    /** The rule's name on command lines. */
    public static final String WORD = "every";
    /** The check of a crash state: the survey and the deep check only. */
    public static final String SURVEY = "survey";
    /** The check of a crash state: the library's next boot too. */
    public static final String BOOT = "boot";
    /** The window of a state inside the round's clean-up, before the flag names the new folder. */
    public static final String CLEAN_UP_WINDOW = "clean-up started, flag not yet stored";
    private static final Pattern CLEAN_UP = LibraryContract.SYNC_DELETE_TYPE.pattern;
    private static final Pattern FLAG_STORED = Pattern.compile("^\\[syncTest\\]: INFO -- set type flag:([AB]),");
    private static final Pattern COUNTERS_STORED = Pattern.compile("^#{8} Write test res: toal=(\\d+), fail=(\\d+) \n$");

    private CrashStates() {}

    /** A device that can record a boot and check every crash state of it. */
    public interface Explorer {
        /** Records the next boot (called before the power-on that precedes it). */
        void recordNextBoot() throws IOException, InterruptedException;

        /** Checks the crash states of the boot recorded last, as {@code request} says. */
        List<Result> explore(Request request) throws IOException, InterruptedException;
    }

    /**
     * What an exploration is given: the trial, the plan, the recorded boot's
     * log records (in the order logged), the state files that its power-on
     * found (null for a fresh storage), every {@code stride}-th state (the
     * first and the last always), {@code jobs} states at once, and the check.
     */
    public record Request(int trial, int boot, BootPlan plan, List<LogcatRecord> records, SyncState before,
            int stride, int jobs, String check) {
        /** The flag and counters files as the boot's once-step stored them, by its log (each null: not stored). */
        public String[] stored() {
            return CrashStates.stored(records);
        }
    }

    /**
     * The flag and counters files' bytes that the once-step stored, by its
     * lines ("set type flag:B" stores "0", "Write test res: toal=2, fail=0"
     * stores "2,0"); each null when its line is not among {@code records}.
     */
    public static String[] stored(List<LogcatRecord> records) {
        String flag = null;
        String counters = null;
        for (LogcatRecord record : records) {
            if (!LibraryContract.SYNC_TAG.equals(record.tag)) continue;
            java.util.regex.Matcher matcher = FLAG_STORED.matcher(record.message);
            if (matcher.find()) flag = matcher.group(1).equals("A") ? LibraryContract.FLAG_WROTE_A : LibraryContract.FLAG_WROTE_B;
            matcher = COUNTERS_STORED.matcher(record.message);
            if (matcher.find()) counters = matcher.group(1) + "," + matcher.group(2);
        }
        return new String[] {flag, counters};
    }

    /**
     * One crash state's outcome: its number among the boot's states (from 1)
     * and their count, where it lies in the write log (entries applied, the
     * durability point's kind), the boot's log records before it, the
     * protocol's window it lies in (null: none), the outcome class and why,
     * the check and its seconds.
     */
    public record Result(int state, int states, long applied, String kind, int records, String window,
            String outcome, String why, String check, double seconds) {
        public boolean fails() {
            return !outcome.equals("passed") && !outcome.equals("explained");
        }
    }

    /** Every {@code stride}-th of {@code count} states (indices from 0), the first and the last always. */
    public static List<Integer> chosen(int count, int stride) {
        List<Integer> indices = new java.util.ArrayList<>();
        for (int i = 0; i < count; i += Math.max(1, stride)) indices.add(i);
        if (count > 0 && indices.get(indices.size() - 1) != count - 1) indices.add(count - 1);
        return indices;
    }

    /** The window of the protocol that the boot was in once {@code before} had been logged (null: none). */
    public static String window(List<LogcatRecord> before) {
        boolean cleanUp = false;
        boolean flagStored = false;
        for (LogcatRecord record : before) {
            if (!LibraryContract.SYNC_TAG.equals(record.tag)) continue;
            if (CLEAN_UP.matcher(record.message).find()) cleanUp = true;
            if (FLAG_STORED.matcher(record.message).find()) flagStored = true;
        }
        return cleanUp && !flagStored ? CLEAN_UP_WINDOW : null;
    }

    /**
     * The outcome of one crash state, and why: its deep check, the state
     * files found against those the boot found ({@code before}, null for a
     * fresh storage) and those its once-step stored ({@code stored}: flag
     * and counters, each null when not stored), and (null with the survey
     * check) how the next boot ended and what its log shows.
     */
    public static String[] classify(DurabilityCheck.Result deep, Found found, SyncState before, String[] stored,
            int threads, String window, BootEnd next, SeriesRecords.Reading nextLog) {
        if (found == null || !found.surveyed()) return new String[] {"unexplained", "the power-on after the cut did not look"};
        if (deep != null && !deep.passed()) return new String[] {"synced-bytes-lost", deep.failures().get(0)};
        SyncState state = found.state;
        String beforeFlag = before == null ? null : before.flag;
        String beforeCounters = before == null ? null : before.counters;
        String flag = stateFile("flag", state.flag, state.flagDamaged, beforeFlag,
                stored[0] != null ? stored[0] : beforeFlag);
        String counters = stateFile("counters", state.counters, state.countersDamaged, beforeCounters,
                stored[1] != null ? stored[1] : beforeCounters);
        if (flag != null || counters != null) {
            return new String[] {"state-files-damaged", flag != null ? flag : counters};
        }
        if (next == null) return new String[] {"passed", "survey: every synced byte found, the state files whole"};
        String missing = missingRoundFile(found, threads);
        boolean failedRound = nextLog.roundFailed() || nextLog.exception();
        if (missing != null && nextLog.checked() && !failedRound) {
            return new String[] {"loss-not-reported", missing + ", and the next boot's check passed the round"};
        }
        boolean abnormal = next.how == BootEnd.How.ERROR || next.how == BootEnd.How.TIMEOUT
                || (next.how == BootEnd.How.EXIT && next.exitStatus != 0)
                || Integer.valueOf(FileSysEvent.STATE_ERROR).equals(next.stateCode()) && !failedRound;
        if (abnormal) return new String[] {"unexplained", "the next boot ended " + next.how.word + " with exit status "
                + next.exitStatus};
        if (failedRound) {
            String what = "the next boot failed its round" + (nextLog.checkLines().isEmpty() ? ""
                    : " (" + nextLog.checkLines().get(0) + ")");
            return window != null ? new String[] {"explained", what + ": " + window}
                    : new String[] {"unexplained", what + " outside the protocol's windows"};
        }
        return new String[] {"passed", "the next boot's check passed"};
    }

    /**
     * Why a state file is damaged (null: it is not): it must be the one the
     * boot found or the one it stored, byte for byte.
     */
    private static String stateFile(String name, String found, boolean damaged, String before, String after) {
        if (!damaged && (java.util.Objects.equals(found, before) || java.util.Objects.equals(found, after))) return null;
        return "the " + name + " file holds " + (found == null ? "nothing (missing)" : "'" + found + "'")
                + ", neither the boot's first ('" + before + "') nor its stored one ('" + after + "')";
    }

    /** The first file of the round that the flag names which the copy lacks, or null. */
    private static String missingRoundFile(Found found, int threads) {
        String flag = found.state.flag;
        Path folder;
        if (LibraryContract.FLAG_WROTE_A.equals(flag)) folder = DeviceStorage.FOLDER_A;
        else if (LibraryContract.FLAG_WROTE_B.equals(flag)) folder = DeviceStorage.FOLDER_B;
        else return null;
        Path inCopy = found.storage.resolve(DeviceStorage.SDCARD.relativize(folder).toString());
        for (int index = 0; index < threads; index++) {
            Path file = inCopy.resolve(String.format(LibraryContract.TEST_FILE_NAME, index));
            if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
                return folder.resolve(file.getFileName().toString()) + " is missing";
            }
        }
        return null;
    }
}

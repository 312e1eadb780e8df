package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;

/**
 * The outcome of one cut trial: a power cut and the boot after it. It tells
 * what the storage did from what the library's protocol does: synced bytes
 * lost, a state file that is neither the old nor the new one, and a loss
 * that the library's own check should have reported and did not, fail the
 * series; so does any failure of the next boot that no window of the
 * protocol ({@link ProtocolWindow}) explains. A failure that such a window
 * explains is named and does not fail it. The same rules hold on every
 * device: they read only the cut boot's log before the cut, the deep check,
 * the state files before the boot and after the cut, and the next boot.
 */
public final class CutOutcome {
    private CutOutcome() {}

    /** The classes, by their words in the records; the first that holds is the outcome's. */
    public enum Kind {
        SYNCED_BYTES_LOST("synced-bytes-lost", "deep check"),
        STATE_FILES_DAMAGED("state-files-damaged", "state files"),
        LOSS_NOT_REPORTED("loss-not-reported", "a loss the library's check did not report"),
        UNEXPLAINED("unexplained", "unexplained"),
        EXPLAINED("explained", null),
        PASSED("passed", null);

        public final String word;
        /** How a verdict names what failed ("deep check: ..."), or null for a class that does not fail. */
        public final String finding;
        /** True when the class fails the series. */
        public final boolean fails;

        Kind(String word, String finding) {
            this.word = word;
            this.finding = finding;
            this.fails = finding != null;
        }

        /** The class named {@code word}, or IllegalArgumentException. */
        public static Kind of(String word) {
            for (Kind kind : values()) {
                if (kind.word.equals(word)) return kind;
            }
            throw new IllegalArgumentException("not an outcome class: " + word);
        }
    }

    /**
     * A boot's failure lines, as the outcome of the cut before it reads them:
     * whether its test started, whether its check of the round before ran to
     * its end, a failed round ("Failed to check write files"), a state file
     * it found damaged, every other counted failure's line, and the failures
     * of its totals line (null: none logged).
     */
    public record Failures(boolean started, boolean checked, boolean roundFailed, boolean stateDamaged,
            List<String> other, Long endFailures) {
        public Failures {
            other = List.copyOf(other);
        }
    }

    /** The state files as a power-on found them: each one's bytes (null: missing) or what stands in its place. */
    public record StateFiles(String flag, String flagDamage, String counters, String countersDamage) {
        /** No state files. */
        public static final StateFiles NONE = new StateFiles(null, null, null, null);

        /** The state files of a power-on's record (null or not surveyed: none known). */
        public static StateFiles of(SeriesRecords.State state) {
            if (state == null || !state.surveyed()) return null;
            return new StateFiles(state.flag(), state.flagDamage(), state.counters(), state.countersDamage());
        }
    }

    /** The boot after the cut: its failure lines and how it ended ("restart", "cut", "exit", ...) with its status. */
    public record NextBoot(Failures log, String ending, int exitStatus) {}

    /**
     * What a cut trial is judged on: the protocol's steps that the cut boot
     * logged before the power went; the deep check's failures on the state
     * after the cut; the state files at the cut boot's power-on and after the
     * cut (null: not known); the files of the folder that the flag after the
     * cut names that are missing or unreadable; the next boot (null: none
     * ran); and why the trial cannot be judged (the cut's moment and the
     * log's records cannot be put in one order, the next boot did not run),
     * else null.
     */
    public record Facts(ProtocolSteps cut, List<String> lost, StateFiles before, StateFiles after,
            List<String> missingRoundFiles, NextBoot next, String unjudged) {
        public Facts {
            lost = List.copyOf(lost);
            missingRoundFiles = List.copyOf(missingRoundFiles);
        }
    }

    /**
     * One cut trial's class, the window the cut came in (null: none; it
     * explains the trial only when the class is {@link Kind#EXPLAINED}), why
     * (the bytes lost, the state file, the failure; null when it passed), and
     * every other failing class that holds too, each with its reason.
     */
    public record Outcome(Kind kind, ProtocolWindow window, String why, List<String> also) {
        public Outcome {
            also = List.copyOf(also);
        }

        public boolean fails() {
            return kind.fails;
        }
    }

    private record Finding(Kind kind, String why) {}

    /** The exit statuses of a boot that ended as a series' boot may. */
    private static final int CUT_STATUS = BootEnd.CUT_STATUS;
    private static final int REFUSED_STATUS = 3;

    /** The class of the cut trial of {@code facts}. */
    public static Outcome classify(Facts facts) {
        List<Finding> failing = new ArrayList<>();
        if (!facts.lost().isEmpty()) {
            failing.add(new Finding(Kind.SYNCED_BYTES_LOST, facts.lost().get(0) + (facts.lost().size() > 1
                    ? " (and " + (facts.lost().size() - 1) + " more)" : "")));
        }
        String damage = stateDamage(facts);
        if (damage != null) failing.add(new Finding(Kind.STATE_FILES_DAMAGED, damage));
        String unreported = unreported(facts);
        if (unreported != null) failing.add(new Finding(Kind.LOSS_NOT_REPORTED, unreported));
        List<String> explained = new ArrayList<>();
        List<String> unexplained = new ArrayList<>();
        if (facts.unjudged() != null) unexplained.add(facts.unjudged());
        if (facts.next() != null) nextBoot(facts, explained, unexplained);
        if (!unexplained.isEmpty()) failing.add(new Finding(Kind.UNEXPLAINED, String.join("; ", unexplained)));
        ProtocolWindow window = ProtocolWindow.of(facts.cut());
        if (!failing.isEmpty()) {
            List<String> also = new ArrayList<>();
            for (Finding other : failing.subList(1, failing.size())) also.add(other.kind.word + ": " + other.why);
            Finding first = failing.get(0);
            return new Outcome(first.kind, window, first.why, also);
        }
        if (!explained.isEmpty()) {
            return new Outcome(Kind.EXPLAINED, window, String.join("; ", explained), List.of());
        }
        return new Outcome(Kind.PASSED, window, null, List.of());
    }

    /** The next boot's failures, each explained by the cut's window or not. */
    private static void nextBoot(Facts facts, List<String> explained, List<String> unexplained) {
        NextBoot next = facts.next();
        Failures log = next.log();
        ProtocolWindow window = ProtocolWindow.of(facts.cut());
        boolean ended = next.ending().equals(BootEnd.How.CUT.word) || next.ending().equals(BootEnd.How.STOPPED.word);
        if (!log.started() && !ended) unexplained.add("the next boot did not start the test");
        if (log.roundFailed()) {
            if (ProtocolWindow.leavesRoundFailed(facts.cut())) {
                explained.add("the next boot failed its round: the cut came inside \"" + window.text + "\"");
            } else if (!facts.lost().isEmpty() && !facts.missingRoundFiles().isEmpty()) {
                // The check reported what the storage lost: the loss fails the trial, the report does not.
                explained.add("the next boot failed its round: its check found the files that the storage lost");
            } else {
                unexplained.add("the next boot failed its round (its check of the round before) although the cut came"
                        + (window == null ? " outside the protocol's windows" : " inside \"" + window.text + "\", which"
                        + " leaves the round before whole"));
            }
        }
        if (log.stateDamaged()) {
            if (ProtocolWindow.leavesOneStateFile(facts.cut())) {
                explained.add("the next boot found one state file without the other: the cut came inside \""
                        + window.text + "\"");
            } else {
                unexplained.add("the next boot found its state files damaged although the cut came"
                        + (window == null ? " outside the protocol's windows" : " inside \"" + window.text + "\""));
            }
        }
        for (String line : log.other()) unexplained.add("the next boot logged \"" + line + "\"");
        int status = next.exitStatus();
        boolean statusOk;
        switch (BootEnd.How.of(next.ending())) {
            case RESTART: statusOk = status == FileSysSync.REBOOT_EXIT_STATUS; break;
            case CUT: statusOk = status == CUT_STATUS; break;
            case STOPPED: statusOk = true; break;
            case EXIT:
                // A start that counted failures returns -1: the host's status 3.
                statusOk = status == 0 || (status == REFUSED_STATUS && log.endFailures() != null
                        && log.endFailures() != 0);
                break;
            default: statusOk = false; break;
        }
        if (!statusOk) unexplained.add("the next boot ended (" + next.ending() + ") with exit status " + status);
    }

    /**
     * Why a file of the round that the flag names, missing after the cut,
     * went unreported by the next boot's check, which ran to its end and
     * passed the round; null when nothing was missing or the check reported it.
     */
    private static String unreported(Facts facts) {
        NextBoot next = facts.next();
        if (next == null || facts.missingRoundFiles().isEmpty()) return null;
        if (!next.log().checked() || next.log().roundFailed()) return null;
        return "after the cut " + String.join(", ", facts.missingRoundFiles()) + (facts.missingRoundFiles().size() == 1
                ? " was" : " were") + " missing or unreadable in the folder that the flag names, and the next boot's"
                + " check of that folder passed its round";
    }

    /**
     * Why a state file after the cut is neither the one before the boot nor
     * the one its once-step writes (or, once its line was logged, is not the
     * one the boot had stored); null when both are one of them.
     */
    static String stateDamage(Facts facts) {
        StateFiles before = facts.before();
        StateFiles after = facts.after();
        if (after == null) return null;
        ProtocolSteps cut = facts.cut();
        String flag = flagDamage(cut, before, after);
        return flag != null ? flag : countersDamage(cut, before, after);
    }

    private static String flagDamage(ProtocolSteps cut, StateFiles before, StateFiles after) {
        if (after.flagDamage() != null) return "the flag file is " + standing(after.flagDamage()) + " after the cut";
        String flag = after.flag();
        String old = before == null || before.flagDamage() != null ? null : before.flag();
        boolean oldKnown = before != null && before.flagDamage() == null;
        // The once-step writes the flag of the folder its workers wrote: B when the flag said A ("1"), else A.
        String written = LibraryContract.FLAG_WROTE_A.equals(old) ? LibraryContract.FLAG_WROTE_B
                : LibraryContract.FLAG_WROTE_A;
        if (cut.seriesEnded()) {
            if (flag == null || !oldKnown || flag.equals(old)) return null;
            return "the flag file holds " + shown(flag) + " after the series' end, not " + shownOrMissing(old)
                    + " as before it";
        }
        if (flag != null && !flag.equals(LibraryContract.FLAG_WROTE_A) && !flag.equals(LibraryContract.FLAG_WROTE_B)) {
            return "the flag file holds " + shown(flag) + " after the cut, which the library never writes";
        }
        if (cut.flagStored()) {
            if (written.equals(flag)) return null;
            return "the flag file " + (flag == null ? "is missing" : "holds " + shown(flag)) + " after the cut, though the"
                    + " boot had stored " + shown(written) + " (its \"set type flag\" line came before the cut)";
        }
        if (!oldKnown || Objects.equals(flag, old) || written.equals(flag)) return null;
        return "the flag file " + (flag == null ? "is missing" : "holds " + shown(flag)) + " after the cut, neither the"
                + " one before the boot (" + shownOrMissing(old) + ") nor the one its once-step writes ("
                + shown(written) + ")";
    }

    private static String countersDamage(ProtocolSteps cut, StateFiles before, StateFiles after) {
        if (after.countersDamage() != null) {
            return "the counters file is " + standing(after.countersDamage()) + " after the cut";
        }
        String counters = after.counters();
        String old = before == null || before.countersDamage() != null ? null : before.counters();
        boolean oldKnown = before != null && before.countersDamage() == null;
        if (cut.seriesEnded()) {
            if (counters == null || !oldKnown || counters.equals(old)) return null;
            return "the counters file holds " + shown(counters) + " after the series' end, not " + shownOrMissing(old)
                    + " as before it";
        }
        long[] values = LibraryContract.counters(counters);
        if (counters != null && values == null) {
            return "the counters file holds " + shown(counters) + " after the cut, which is not two counters";
        }
        // The once-step stores the round's number as the total (and the failures counted so far).
        boolean written = values != null && cut.round() != null && values[0] == cut.round();
        String round = cut.round() == null ? "its round" : "total " + LibraryContract.show(cut.round());
        if (cut.countersStored()) {
            if (written) return null;
            return "the counters file " + (counters == null ? "is missing" : "holds " + shown(counters)) + " after the"
                    + " cut, though the boot had stored " + round + " (its \"Write test res\" line came before the cut)";
        }
        if (!oldKnown || Objects.equals(counters, old) || written) return null;
        return "the counters file " + (counters == null ? "is missing" : "holds " + shown(counters)) + " after the cut,"
                + " neither the one before the boot (" + shownOrMissing(old) + ") nor one its once-step writes (" + round
                + ")";
    }

    /** What a power-on's damage word says stands in a state file's place: "a link", "a folder", .... */
    private static String standing(String word) {
        switch (word) {
            case "link": return "a link";
            case "folder": return "a folder";
            case "special": return "a special file";
            default: return word;
        }
    }

    private static String shown(String bytes) {
        return bytes.isEmpty() ? "nothing (empty)" : "\"" + TextEscape.escape(bytes) + "\"";
    }

    private static String shownOrMissing(String bytes) {
        return bytes == null ? "missing" : shown(bytes);
    }
}

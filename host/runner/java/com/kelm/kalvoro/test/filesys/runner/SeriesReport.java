package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.CrashStates;
import com.kelm.kalvoro.test.filesys.device.CutOutcome;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.ProtocolWindow;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;

/**
 * The summary of sync-reboot series (sync test case 2): per boot the round
 * number, the folder checked and the result of the check, the folder
 * written and the counters the boot left on storage; on a device that
 * drops unsynced data the deep check after each power cut; and the trials.
 * Everything comes from the series' records ("series.jsonl", read back as
 * the engine wrote them).
 */
final class SeriesReport extends TestReport {
    /** The series' records in the output folder. */
    static final String RECORDS_FILE = "series.jsonl";
    private static final Map<String, String> RESULT_COLOURS = Map.of("passed", "#59a14f", "FAILED", "#e15759",
            "first run", "#4e79a7");

    /** One boot of the series: its record, and the power cut and deep check after it. */
    static final class Boot {
        final SeriesRecords.Boot record;
        final SeriesRecords.Reading log;
        final SeriesRecords.State found;
        final Trial trial;
        /** The power cut after the boot, or null when none was made. */
        SeriesRecords.Cut cut;
        /** The deep check of the boot's files after the cut. */
        final List<SeriesRecords.DurabilityRow> durability = new ArrayList<>();

        Boot(SeriesRecords.Boot record, Trial trial) {
            this.record = record;
            this.log = record.log();
            this.found = record.found();
            this.trial = trial;
        }

        int number() {
            return record.boot();
        }

        /** The folder whose files this boot checked (the one the boot before wrote), or null. */
        String checked() {
            Integer type = log.lastType();
            if (type == null) return null;
            return type == LibraryContract.LAST_TYPE_WROTE_A ? "A" : type == LibraryContract.LAST_TYPE_WROTE_B ? "B" : null;
        }

        /** The counters file after the boot as total and failures (unsigned, as the library wrote them), or null. */
        long[] counters() {
            return LibraryContract.counters(found.counters());
        }

        /** The counters file after the boot as the table shows it: the two numbers, else its text as it is. */
        Object countersCell() {
            long[] counters = counters();
            if (counters != null) return LibraryContract.show(counters[0]) + "," + LibraryContract.show(counters[1]);
            if (found.countersDamage() != null) return new ReportModel.Flagged("!" + found.countersDamage());
            return found.counters() == null ? null : new ReportModel.Flagged(Fmt.cut(TextEscape.escape(found.counters()),
                    40));
        }

        /** The flag file after the boot: its bytes, or what stands in its place. */
        String flagCell() {
            return found.flagDamage() != null ? "!" + found.flagDamage() : found.flag();
        }

        long[] read() {
            return log.read() == null ? null : log.read().asLongs();
        }

        long[] totals() {
            return log.totals() == null ? null : log.totals().asLongs();
        }

        /**
         * first run, passed, FAILED, not checked, series end, or none. A round
         * is passed only when its check of the boot before ran to its end (the
         * round's second "cur_times" line) and failed nothing.
         */
        String result() {
            if (log.round() == null) return log.totals() != null ? "series end" : log.started() ? "no round" : "did not start";
            if (log.firstRun()) return "first run";
            if (log.roundFailed()) return "FAILED";
            return log.checked() ? "passed" : "not checked";
        }

        String resultText() {
            switch (result()) {
                case "first run": return "first run: nothing to check" + (log.exception() ? " (both folders were there)" : "");
                case "passed": return "passed: every file there and readable, then deleted";
                case "FAILED": return "FAILED: " + (log.exception() ? "folders in an unexpected state; " : "")
                        + (log.checkLines().isEmpty() ? "see the log" : String.join("; ", log.checkLines()));
                case "not checked": return "not checked: " + (record.cutShort() ? "the power went" : "the boot ended")
                        + " before its check of the boot before had ended";
                case "series end": return "series end: total " + LibraryContract.show(totals()[0]) + ", failures "
                        + LibraryContract.show(totals()[1]);
                default: return result();
            }
        }
    }

    /** One series of the run, on a fresh storage: the run's only one without --trials. */
    static final class Trial {
        final int number;
        SeriesRecords.Trial record;
        final List<Boot> boots = new ArrayList<>();
        /** The checked crash states of its recorded boot (--cut every). */
        final List<SeriesRecords.CrashState> crashStates = new ArrayList<>();
        SeriesRecords.End end;
        /** The outcome of each cut trial of the series (a power cut and the boot after it), in order. */
        final List<SeriesRecords.Outcome> outcomes = new ArrayList<>();
        /** Each recorded boot whose boundaries were explored as cut points (--cut every). */
        final List<SeriesRecords.Exploration> explorations = new ArrayList<>();
        final List<String> errors = new ArrayList<>();
        long failures;
        /** The library's counted failures that cuts inside its protocol's windows explain (then not in failures). */
        long explained;

        Trial(int number) {
            this.number = number;
        }

        Boot last() {
            return boots.isEmpty() ? null : boots.get(boots.size() - 1);
        }

        /** The library's state at the series' end: state_finished, state_error, or why there is none. */
        String libraryState() {
            Integer state = last() == null ? null : last().record.state();
            if (Integer.valueOf(1).equals(state)) return "state_finished";
            if (Integer.valueOf(0).equals(state)) return "state_error";
            if (end != null && end.end().equals("boot-limit")) return "none (capped at " + boots.size() + " boots)";
            return "none";
        }

        boolean passed() {
            return errors.isEmpty() && failures == 0;
        }

        boolean stopped() {
            return end != null && end.end().equals("stopped");
        }
    }

    private final RunRecord record;
    final List<Boot> boots = new ArrayList<>();
    final List<Trial> trials = new ArrayList<>();
    /** The files of the rounds whose deep check found synced bytes lost or their content broken. */
    private int filesFailed;

    SeriesReport(RunRecord record, Path recordsFile) throws IOException {
        this.record = record;
        SeriesRecords.Read read = SeriesRecords.read(recordsFile);
        if (!read.unreadable().isEmpty()) {
            notes.add(read.unreadable().size() + " line(s) of " + RECORDS_FILE + " cannot be read (cut off when the series"
                    + " runner ended)");
        }
        Map<Integer, Trial> byNumber = new TreeMap<>();
        for (SeriesRecords.Record r : read.records()) {
            Trial trial = byNumber.computeIfAbsent(r.trial(), Trial::new);
            if (r instanceof SeriesRecords.Trial t) {
                trial.record = t;
            } else if (r instanceof SeriesRecords.Boot b) {
                Boot boot = new Boot(b, trial);
                trial.boots.add(boot);
                boots.add(boot);
            } else if (r instanceof SeriesRecords.Cut c && trial.last() != null) {
                trial.last().cut = c;
            } else if (r instanceof SeriesRecords.DurabilityRow row && trial.last() != null) {
                trial.last().durability.add(row);
            } else if (r instanceof SeriesRecords.Outcome o) {
                trial.outcomes.add(o);
            } else if (r instanceof SeriesRecords.Exploration x) {
                trial.explorations.add(x);
            } else if (r instanceof SeriesRecords.CrashState state) {
                trial.crashStates.add(state);
            } else if (r instanceof SeriesRecords.End e) {
                trial.end = e;
            }
        }
        trials.addAll(byNumber.values());
        judge();
    }

    /** True when the run's device cut the power between boots (its boots have a deep check). */
    boolean cutsPower() {
        return DeviceChoice.parse(record.options.device).cutsPower();
    }

    private boolean manyTrials() {
        return trials.size() > 1;
    }

    /** "boot N" or, with several trials, "trial K, boot N". */
    private String bootName(Boot boot) {
        return (manyTrials() ? "trial " + boot.trial.number + ", " : "") + "boot " + boot.number();
    }

    private void judge() {
        for (Boot boot : boots) started |= boot.log.started();
        for (Trial trial : trials) {
            judge(trial);
            String prefix = manyTrials() ? "trial " + trial.number + " (seed " + (trial.record == null ? "-"
                    : trial.record.seed()) + "): " : "";
            for (String error : trial.errors) errors.add(prefix + error);
            failures += trial.failures;
            explainedFailures += trial.explained;
        }
    }

    /** True when the trial's cut trials judge it (a device whose power is cut, records with outcomes). */
    private boolean byOutcomes(Trial trial) {
        return cutsPower() && !trial.outcomes.isEmpty();
    }

    /** "boot 2" (a cut at its restart request), "boot 2 (cut random:1701ms)", "boot 2, point 17 (cut ...)". */
    private static String cutName(SeriesRecords.Outcome outcome) {
        return "boot " + outcome.boot() + (outcome.point() == null ? "" : ", point " + outcome.point())
                + (outcome.moment().equals(CutPoint.AT_RESTART.word()) ? "" : " (cut " + outcome.moment() + ")");
    }

    private void judge(Trial trial) {
        long stored = 0;
        long logged = 0;
        boolean byOutcomes = byOutcomes(trial);
        java.util.Set<Integer> judgedBoots = new java.util.HashSet<>();
        for (SeriesRecords.Outcome outcome : trial.outcomes) {
            if (outcome.point() == null) judgedBoots.add(outcome.boot());
        }
        for (Boot boot : trial.boots) {
            long[] counters = boot.counters();
            if (counters != null) stored = Unsigned.max(stored, counters[1]);
            if (counters == null && boot.found.counters() != null) {
                notes.add(bootName(boot) + ": the counters file " + DeviceStorage.COUNTERS_FILE + " holds \""
                        + Fmt.cut(boot.found.counters(), 80) + "\", which is not two counters");
            }
            // A cut trial judges the state after its cut; the survey after the series' last boot is judged here.
            if (!byOutcomes || !judgedBoots.contains(boot.number())) {
                for (String damage : boot.found.damage()) {
                    trial.errors.add("a damaged state file after boot " + boot.number() + ": " + damage);
                }
            }
            if (boot.log.unreadableLines() > 0) {
                notes.add(bootName(boot) + ": " + boot.log.unreadableLines() + " log line(s) cannot be read (cut off when"
                        + " the process ended)");
            }
            if (boot.read() != null) stored = Unsigned.max(stored, boot.read()[1]);
            if (boot.totals() != null) stored = Unsigned.max(stored, boot.totals()[1]);
            logged += boot.log.failuresLogged();
            int exit = boot.record.exitStatus();
            // A boot cut short by the power, or ended by the run's own stop, is no error of the boot; a boot after a
            // cut is judged by that cut's trial.
            boolean afterCut = byOutcomes && boot.number() > 1;
            if (exit != 0 && exit != 64 && exit != 130 && exit != 143 && !boot.record.cutShort() && !boot.record.stopped()
                    && !afterCut) {
                trial.errors.add("boot " + boot.number() + " ended with exit status " + exit + " (see console.txt)");
            }
            if (byOutcomes && boot.number() == 1 && boot.log.failuresLogged() > 0) {
                trial.errors.add("boot 1 logged " + boot.log.failuresLogged() + " failure(s) before any power cut (see"
                        + " the log)");
            }
            for (SeriesRecords.DurabilityRow row : boot.durability) {
                if (row.passed()) continue;
                filesFailed++;
                if (byOutcomes && judgedBoots.contains(boot.number())) continue;  // its cut trial names it
                String why = row.verdict().startsWith("FAILED: ") ? row.verdict().substring(8) : row.verdict();
                trial.errors.add("boot " + boot.number() + ", deep check: " + why);
            }
        }
        boolean cutsFailed = false;
        int cutShort = 0;
        for (SeriesRecords.Outcome outcome : trial.outcomes) {
            if (!outcome.kind().fails) continue;
            cutsFailed = true;
            trial.errors.add(cutName(outcome) + ", " + outcome.kind().finding + ": " + outcome.why()
                    + (outcome.also().isEmpty() ? "" : "; also " + String.join("; ", outcome.also())));
        }
        for (Boot boot : trial.boots) {
            if (boot.record.cutShort()) cutShort++;
        }
        judgeCrashStates(trial);
        if (Long.compareUnsigned(logged, stored) > 0) {
            notes.add(logged + " failures were logged, " + LibraryContract.show(stored) + " reached the counters file (a"
                    + " boot's process ends at its restart request, before later failures are stored); the larger count"
                    + " is taken");
        }
        trial.failures = Unsigned.max(stored, logged);
        Boot last = trial.last();
        // Every failure that the library counted came from a cut inside its protocol's windows when no cut trial
        // failed and nothing else did: it is named, and no failure of the storage.
        boolean allExplained = byOutcomes && !cutsFailed && trial.errors.isEmpty();
        if (allExplained && trial.failures != 0) {
            trial.explained = trial.failures;
            trial.failures = 0;
        }
        boolean capped = trial.end != null && trial.end.end().equals("boot-limit");
        if (last != null && Integer.valueOf(0).equals(last.record.state())) {
            if (allExplained) {
                notes.add((manyTrials() ? "trial " + trial.number + ": " : "") + "the series ended in the library's"
                        + " error state (stateCallback(state_error)) after " + LibraryContract.show(trial.explained)
                        + " counted failure(s), each from a cut inside the protocol's own windows (see the cut trials)");
            } else {
                trial.errors.add("the series ended in its error state (stateCallback(state_error))");
            }
        }
        if (capped && allExplained && cutShort > 0) {
            notes.add((manyTrials() ? "trial " + trial.number + ": " : "") + "the series did not end within "
                    + trial.boots.size() + " boots: " + cutShort + " of them were cut before their round's flag was"
                    + " stored, and those rounds ran again (the protocol's own way after such a cut)");
        } else if (capped) {
            boolean noProgress = trial.boots.size() > 1 && trial.boots.stream().allMatch(boot -> boot.log.firstRun());
            trial.errors.add(0, "the series did not end within " + trial.boots.size() + " boots" + (noProgress
                    ? ": it stopped progressing, every boot was a first run (the state files and the round's folder"
                    + " did not outlive the power cuts), and the runner capped it there" : ""));
        }
        if (trial.stopped()) {
            Integer during = trial.end.stoppedDuring();
            String stop = record.interrupted ? " by " + RunMain.stopName() : "";
            notes.add((manyTrials() ? "trial " + trial.number + ": " : "") + "the series was stopped" + stop
                    + (during != null && during > 0 ? " during boot " + during : trial.boots.isEmpty()
                    ? " before its first boot" : " after boot " + trial.boots.size())
                    + "; no further boot was started");
        } else if (last != null && last.log.totals() == null && trial.errors.isEmpty() && !capped) {
            trial.errors.add("the last boot did not end the series (no \"total times:\" line)");
        }
    }

    /**
     * The crash states of the trial's recorded boot (--cut every): a note of
     * how many were checked, their outcomes (their cut trials' records) and
     * their cost.
     */
    private void judgeCrashStates(Trial trial) {
        if (trial.crashStates.isEmpty()) return;
        Map<String, Integer> outcomes = new TreeMap<>();
        for (SeriesRecords.Outcome outcome : trial.outcomes) {
            if (outcome.moment() != null && outcome.moment().startsWith(CrashStates.WORD + ":")) {
                outcomes.merge(outcome.outcome(), 1, Integer::sum);
            }
        }
        double seconds = 0;
        for (SeriesRecords.CrashState state : trial.crashStates) seconds += state.seconds();
        SeriesRecords.CrashState first = trial.crashStates.get(0);
        StringBuilder counts = new StringBuilder();
        for (Map.Entry<String, Integer> entry : outcomes.entrySet()) {
            if (counts.length() > 0) counts.append(", ");
            counts.append(entry.getKey()).append(' ').append(entry.getValue());
        }
        notes.add((manyTrials() ? "trial " + trial.number + ": " : "") + trial.crashStates.size() + " of the "
                + first.states() + " crash states of boot " + first.boot() + " checked (" + first.check() + "): "
                + counts + "; " + String.format(Locale.ROOT, "%.1f", seconds) + " s of checks, "
                + String.format(Locale.ROOT, "%.1f", seconds / trial.crashStates.size()) + " s per state");
    }

    /** True when the series runner reported the end of its last series. */
    boolean ended() {
        return !trials.isEmpty() && trials.get(trials.size() - 1).end != null;
    }

    /** The boot whose exit status says the library refused the start (3 returned -1, 4 threw), or null. */
    Boot refusedBoot() {
        for (Boot boot : boots) {
            if (boot.record.exitStatus() == 3 || boot.record.exitStatus() == 4) return boot;
        }
        return null;
    }

    @Override
    String failuresNote() {
        if (failures != 0 || filesFailed == 0) return null;
        return "by the library; the host's deep check found " + filesFailed + (filesFailed == 1 ? " file" : " files")
                + " that lost synced bytes or whose content broke (see Errors)";
    }

    /**
     * "3 boots, rounds 1 to 2" (or "round 1 (run 3 times)" when boots ran a
     * round again); with several trials "150 boots in 50 trials, 200 rounds
     * run (48 of them again)".
     */
    String boundsText() {
        int runs = 0;
        int distinct = 0;
        for (Trial trial : trials) {
            Map<Long, Integer> rounds = rounds(trial);
            distinct += rounds.size();
            for (int count : rounds.values()) runs += count;
        }
        String text = boots.size() + (boots.size() == 1 ? " boot" : " boots");
        if (manyTrials()) {
            text += " in " + trials.size() + " trials, " + runs + (runs == 1 ? " round" : " rounds") + " run";
            return runs > distinct ? text + " (" + (runs - distinct) + " of them again)" : text;
        }
        if (runs == 0) return text + ", no round";
        Map<Long, Integer> rounds = rounds(trials.get(0));
        List<Long> numbers = new ArrayList<>(rounds.keySet());
        long low = numbers.get(0);
        long high = numbers.get(numbers.size() - 1);
        String list = numbers.size() == 1 ? "round " + low : high - low + 1 == numbers.size()
                ? "rounds " + low + " to " + high : "rounds " + String.join(", ", numbers.stream().map(String::valueOf)
                .toList());
        List<String> again = new ArrayList<>();
        for (Map.Entry<Long, Integer> round : rounds.entrySet()) {
            if (round.getValue() > 1) again.add((numbers.size() == 1 ? "" : "round " + round.getKey() + " ")
                    + (round.getValue() == 2 ? "twice" : "run " + round.getValue() + " times"));
        }
        return text + ", " + list + (again.isEmpty() ? "" : " (" + String.join(", ", again) + ")");
    }

    /** The rounds that the trial's boots ran, in order, with how many boots ran each. */
    private static Map<Long, Integer> rounds(Trial trial) {
        Map<Long, Integer> rounds = new TreeMap<>(Long::compareUnsigned);
        for (Boot boot : trial.boots) {
            if (boot.log.round() != null) rounds.merge(boot.log.round(), 1, Integer::sum);
        }
        return rounds;
    }

    @Override
    ReportModel model() {
        RunOptions o = record.options;
        ReportModel model = new ReportModel("Sync test case 2 (sync-reboot series)", boundsText() + "; " + o.threads
                + " thread" + (o.threads == 1 ? "" : "s") + ", round limit " + o.rounds + ", cycle limit " + o.sizeMb
                + "k (" + Fmt.grouped(o.sizeMb * 1024L) + " bytes)" + deviceText()
                + (record.interrupted ? ", stopped by " + RunMain.stopName() : "")).fact("threads", o.threads)
                .fact("round_limit", o.rounds).fact("size_mb", o.sizeMb).fact("series", seriesFact())
                .fact("device", o.device).fact("cut", o.cut).fact("seed", o.seed).fact("trials", trials.size());
        boolean manyTrials = manyTrials();
        List<String> labels = new ArrayList<>();
        Double[] durations = new Double[boots.size()];
        String[] colours = new String[boots.size()];
        String[] results = new String[boots.size()];
        Double[] total = new Double[boots.size()];
        Double[] failed = new Double[boots.size()];
        ReportModel.Table table = new ReportModel.Table("boots", "summary.csv", "Every boot", ReportModel.Shown.BOTH);
        if (manyTrials) table.column("trial", "trial", true);
        table.column("boot", "boot", true).column("exit_status", null, true).column(null, "exit", false)
                .column("restart", null, false).column("round", "round", true)
                .column("folder_checked", "checked", false).column("check_result", "result", false)
                .jsonColumn("check_text", null, false).column("folder_written", "wrote", false)
                .column("counters_total", null, true).column("counters_failures", null, true)
                .column(null, "counters", false).column("flag_after", null, false).column("folders_after", null, false)
                .column("state", null, false).jsonColumn("failures_logged", null, true)
                .column("duration_ms", "time", true, v -> v == null ? "-" : String.format(Locale.ROOT, "%.1f s",
                        ((Long) v) / 1000.0));
        List<String> checks = new ArrayList<>();
        for (int i = 0; i < boots.size(); i++) {
            Boot boot = boots.get(i);
            SeriesRecords.Boot r = boot.record;
            labels.add((manyTrials ? "trial " + boot.trial.number + " " : "") + "boot " + boot.number());
            long duration = boot.log.durationMs();
            durations[i] = duration < 0 ? null : duration / 1000.0;
            results[i] = boot.result();
            colours[i] = RESULT_COLOURS.getOrDefault(boot.result(), "#9c9c9c");
            long[] counters = boot.counters();
            if (counters == null && boot.totals() != null) counters = boot.totals();
            total[i] = counters == null ? null : Unsigned.number(counters[0]).doubleValue();
            failed[i] = counters == null ? null : Unsigned.number(counters[1]).doubleValue();
            long[] stored = boot.counters();
            List<Object> cells = new ArrayList<>();
            if (manyTrials) cells.add(boot.trial.number);
            cells.addAll(Arrays.asList(boot.number(), r.exitStatus(), r.exitStatus() + (r.rebootRequested() ? " (restart)"
                    : ""), r.rebootRequested(), boot.log.round() == null ? null : Unsigned.number(boot.log.round()),
                    boot.checked(), boot.result().equals("FAILED") ? new ReportModel.Flagged(boot.result())
                    : boot.result(), boot.resultText(), boot.log.wrote(), stored == null ? null
                    : Unsigned.number(stored[0]), stored == null ? null : Unsigned.number(stored[1]), boot.countersCell(),
                    boot.flagCell(), boot.found.folders() == null || boot.found.folders().isEmpty() ? null
                    : boot.found.folders(), r.state() == null ? null : r.state().toString(), boot.log.failuresLogged(),
                    duration < 0 ? null : duration));
            table.row(cells.toArray());
            checks.add(bootName(boot) + ": " + boot.resultText());
        }
        model.add(new ReportModel.Chart("Boots", "The series' boots", "boot time (s)", "s", false, labels)
                .series("boot time", durations, results, colours));
        model.add(new ReportModel.Note("One bar per boot, its height the time from the boot's first log line to its"
                + " last; blue a first run, green a round whose check of the boot before passed, red one whose check"
                + " failed, grey the boot that ended the series and a round whose check did not end.",
                ReportModel.Shown.HTML));
        model.add(new ReportModel.Chart(null, "Counters after each boot", "count", "", false, labels)
                .series("rounds counted", total, null, null).series("failures counted", failed, null, null));
        model.add(table);
        model.add(new ReportModel.Lines(null, "Checks", checks));
        model.add(new ReportModel.Note("Counters: rounds counted and failures counted, as the boot left them in"
                + " sync_times.txt (\"-\" once the series end has removed the sync folder). A round's check is passed only"
                + " when it ran to its end; \"not checked\" is a round whose boot lost its power (or ended) before.",
                ReportModel.Shown.BOTH));
        if (cutsPower()) addDurability(model, manyTrials);
        return model;
    }

    /** The series' ends for summary.json: "boots=3 state=1 complete" per trial, or null when none ended. */
    private String seriesFact() {
        List<String> ends = new ArrayList<>();
        for (Trial trial : trials) {
            if (trial.end == null) continue;
            ends.add("boots=" + trial.end.boots() + " state=" + (trial.end.state() == null ? "-" : trial.end.state()) + " "
                    + trial.end.end());
        }
        return ends.isEmpty() ? null : String.join("; ", ends);
    }

    /** The deep check of every boot after its power cut, the cuts themselves, and the trials. */
    private void addDurability(ReportModel model, boolean manyTrials) {
        ReportModel.Table table = new ReportModel.Table("durability", "durability.csv",
                "Deep check after each power cut", ReportModel.Shown.BOTH);
        if (manyTrials) table.column("trial", "trial", true);
        table.column("boot", "boot", true).column("file", "file", false)
                .column("durable_bytes", "durable by the log", true).column("logged_bytes", null, true)
                .column("cycles_durable", null, true).column("cycles_logged", null, true)
                .column("found_bytes", "found", true).column("shape", "shape", false)
                .column("verdict", "verdict", false).jsonColumn("verdict_text", null, false);
        List<String> cuts = new ArrayList<>();
        for (Boot boot : boots) {
            SeriesRecords.Cut cut = boot.cut;
            if (cut != null) {
                cuts.add((manyTrials ? "trial " + boot.trial.number + ", " : "") + "after boot " + boot.number()
                        + ": moment=" + cut.moment() + " " + cut.loss().describe() + (cut.surveyed() ? "" : " not-surveyed"));
            }
            for (SeriesRecords.DurabilityRow row : boot.durability) {
                List<Object> cells = new ArrayList<>();
                if (manyTrials) cells.add(boot.trial.number);
                String file = row.file();
                cells.addAll(Arrays.asList(boot.number(), file.contains(FILES_FOLDER)
                        ? file.substring(file.indexOf(FILES_FOLDER) + FILES_FOLDER.length()) : file,
                        row.durableBytes(), row.loggedBytes(), row.durableCycles(), row.cycles(),
                        row.foundBytes() < 0 ? new ReportModel.Flagged("missing") : row.foundBytes(), row.shape(),
                        row.passed() ? "passed" : new ReportModel.Flagged("FAILED"), row.verdict()));
                table.row(cells.toArray());
            }
        }
        model.add(table);
        model.add(new ReportModel.Note("Per file of each round: the bytes that the boot's log shows synced (a cycle's"
                + " \"write_file\" line followed by a further line of the same worker, after the cycle's fsync), the"
                + " bytes found after the power cut and the remount, and the shape of the content (runs of one byte, each"
                + " a multiple of 1024 bytes, as every chunk is). A file fails when a synced byte is missing, the shape"
                + " breaks, or a synced block holds a byte that its cycle cannot have written (zeros where it wrote data,"
                + " another second's fill byte). Files under " + DeviceStorage.SYNC_WORK_FOLDER + "/sync_files/.", ReportModel.Shown.BOTH));
        model.add(new ReportModel.Lines("power_cuts", "Power cuts", cuts));
        ReportModel.Table trialTable = new ReportModel.Table("trials", "trials.csv", "Trials and their cut trials",
                ReportModel.Shown.BOTH)
                .column("trial", "trial", true).column("device", "mode", false).column("cut", "cut", false)
                .column("seed", "seed", true).column("boots", "boots", true)
                .column("library_state", "library state", false).column("verdict", "verdict", false)
                .jsonColumn("why", null, false).column("cut_boot", "cut boot", true).column("point", "point", true)
                .column("moment", "power went", false).column("outcome", "outcome", false)
                .column("window", "window", false).jsonColumn("outcome_why", null, false);
        List<String> cutLines = new ArrayList<>();
        Map<String, Integer> classes = new TreeMap<>();
        for (Trial trial : trials) {
            SeriesRecords.Trial t = trial.record;
            Object[] series = {trial.number, t == null ? record.options.device : t.device(), t == null
                    ? record.options.cut : t.cut(), t == null ? null : t.seed(), trial.boots.size(), trial.libraryState(),
                    trial.passed() ? "PASSED" : new ReportModel.Flagged("FAILED"),
                    trial.passed() ? null : trial.errors.isEmpty() ? trial.failures + " failures counted"
                            : String.join("; ", trial.errors)};
            if (trial.outcomes.isEmpty()) {
                trialTable.row(cells(series, null, null, null, null, null, null));
                continue;
            }
            for (SeriesRecords.Outcome o : trial.outcomes) {
                classes.merge(o.outcome(), 1, Integer::sum);
                Object outcome = o.kind().fails ? new ReportModel.Flagged(o.outcome()) : o.outcome();
                trialTable.row(cells(series, o.boot(), o.point(), o.moment(), outcome, o.window(), o.why()));
                if (o.kind() != CutOutcome.Kind.PASSED) {
                    cutLines.add((manyTrials ? "trial " + trial.number + ", " : "") + cutName(o) + ": " + o.outcome()
                            + (o.window() == null ? "" : " (" + o.window() + ")") + (o.why() == null ? "" : ": " + o.why()));
                }
            }
        }
        if (!classes.isEmpty()) {
            List<String> counts = new ArrayList<>();
            int all = 0;
            for (Map.Entry<String, Integer> entry : classes.entrySet()) {
                counts.add(entry.getKey() + " " + entry.getValue());
                all += entry.getValue();
            }
            cutLines.add(0, all + " cut trial" + (all == 1 ? "" : "s") + " (a power cut and the boot after it): "
                    + String.join(", ", counts));
        }
        model.add(new ReportModel.Lines("cut_trials", "Cut trials", cutLines));
        List<String> explored = new ArrayList<>();
        int points = 0;
        double seconds = 0;
        for (Trial trial : trials) {
            for (SeriesRecords.Exploration x : trial.explorations) {
                points += x.points();
                seconds += x.seconds();
                explored.add(String.format(Locale.ROOT, "%sboot %d: %d boundaries, %d cut points (%s), %d at once: %.1f s,"
                        + " %.2f s per cut point (each %.2f s of its own: rebuild, deep check, next boot)",
                        manyTrials ? "trial " + trial.number + ", " : "", x.boot(), x.boundaries(), x.points(),
                        x.stride() == 1 ? "every one" : "every " + x.stride() + "th and the last", x.jobs(), x.seconds(),
                        x.points() == 0 ? 0 : x.seconds() / x.points(), x.points() == 0 ? 0 : x.pointSeconds()
                        / x.points()));
            }
        }
        if (!explored.isEmpty()) {
            explored.add(String.format(Locale.ROOT, "in all: %d cut points in %.1f s, %.2f s per cut point", points,
                    seconds, seconds / Math.max(1, points)));
        }
        model.add(new ReportModel.Lines("cut_points", "Cut points explored", explored));
        model.add(new ReportModel.Note("A cut trial is a power cut and the boot after it. Its outcome: synced-bytes-lost"
                + " (the deep check), state-files-damaged (a state file neither the one before the boot nor the one it"
                + " wrote), loss-not-reported (a file of the round the flag names missing, and the next boot's check"
                + " passed), unexplained (a failure that no window of the protocol explains), each of which fails the"
                + " series; explained (a failure of the next boot that the cut's window of the protocol explains:"
                + " " + windowNames() + ") and passed do not.", ReportModel.Shown.BOTH));
        model.add(trialTable);
    }

    /** A row of the trials' table: the series' cells, then the cut trial's. */
    private static Object[] cells(Object[] series, Object... cut) {
        Object[] row = Arrays.copyOf(series, series.length + cut.length);
        System.arraycopy(cut, 0, row, series.length, cut.length);
        return row;
    }

    private static String windowNames() {
        List<String> names = new ArrayList<>();
        for (ProtocolWindow window : ProtocolWindow.values()) names.add("\"" + window.text + "\"");
        return String.join(", ", names);
    }

    /**
     * "; on the forgetful storage (MODE), power cut at ..., N trials from seed S" (in the virtual machine: "; in the
     * virtual machine, FS on its disk, reset at ..."); nothing for the plain storage.
     */
    private String deviceText() {
        RunOptions o = record.options;
        CutRules.Row cut = CutRules.parse(o.cut);
        String text = DeviceChoice.parse(o.device).headline(cut);
        if (!text.isEmpty() && (cut.seriesCuts() || trials.size() > 1)) {
            text += ", " + trials.size() + " trial" + (trials.size() == 1 ? "" : "s") + " from seed " + o.seed;
        }
        return text;
    }

    /** The table names a round's file from its folder on: "A/sync_TestFile_0.txt". */
    private static final String FILES_FOLDER = "sync_files/";
}

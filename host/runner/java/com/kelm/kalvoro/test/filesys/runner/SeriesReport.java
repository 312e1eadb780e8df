package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.CutMoment;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.PowerCutHooks;
import com.kelm.kalvoro.test.filesys.device.SeriesOptions;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.LocalDateTime;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The summary of a sync-reboot series (sync test case 2) on the simulated
 * device: per boot the round number, the folder checked and the result of
 * the check, the folder written and the counters the boot left on storage.
 * The boots are those that the series runner reported ("series.txt"), each
 * with the part of the logcat file that its process wrote.
 */
final class SeriesReport extends TestReport {
    static final String BOOT = "FILESYS-BOOT ";
    static final String BOOT_LOG = "RUN-BOOT-LOG ";
    static final String SERIES = "FILESYS-SERIES ";
    private static final Map<String, String> RESULT_COLOURS = Map.of("passed", "#59a14f", "FAILED", "#e15759",
            "first run", "#4e79a7");

    /** One boot of the series. */
    static final class Boot {
        final int number;
        final Map<String, String> fields = new LinkedHashMap<>();
        long round = -1;
        int lastType = -1;
        boolean firstRun;
        boolean exception;
        boolean roundFailed;
        String wrote;
        long[] read;
        long[] totals;
        long loggedFailures;
        boolean stopped;
        boolean started;
        long durationMs = -1;
        final List<String> checkLines = new ArrayList<>();
        final Trial trial;
        /** The power cut after the boot ("moment=... dropped-bytes=..."), or null when none was made. */
        String cut;
        /** The deep check of the boot's files after the cut. */
        final List<Map<String, String>> durability = new ArrayList<>();

        Boot(int number, Trial trial) {
            this.number = number;
            this.trial = trial;
        }

        boolean killed() {
            return "yes".equals(field("killed"));
        }

        String field(String name) {
            String value = fields.get(name);
            return value == null || value.equals("-") ? null : value;
        }

        int exit() {
            String value = field("exit");
            return value == null ? -1 : Integer.parseInt(value);
        }

        boolean reboot() {
            return "yes".equals(field("reboot"));
        }

        /** The folder whose files this boot checked (the one the boot before wrote), or null. */
        String checked() {
            return lastType == 1 ? "A" : lastType == 0 ? "B" : null;
        }

        /** The counters file after the boot as total and failures (unsigned, as the library wrote them), or null. */
        long[] counters() {
            String value = field("counters");
            if (value == null) return null;
            return LibraryContract.counters(TextEscape.unescape(value));
        }

        /** The counters file after the boot as the table shows it: the two numbers, else its text as it is. */
        Object countersCell() {
            long[] counters = counters();
            if (counters != null) return LibraryContract.show(counters[0]) + "," + LibraryContract.show(counters[1]);
            return field("counters") == null ? null : new ReportModel.Flagged(Fmt.cut(field("counters"), 40));
        }

        /** first run, passed, FAILED, series end, or none. */
        String result() {
            if (round < 0) return totals != null ? "series end" : started ? "no round" : "did not start";
            if (firstRun) return "first run";
            return roundFailed ? "FAILED" : "passed";
        }

        String resultText() {
            switch (result()) {
                case "first run": return "first run: nothing to check" + (exception ? " (both folders were there)" : "");
                case "passed": return "passed: every file there and readable, then deleted";
                case "FAILED": return "FAILED: " + (exception ? "folders in an unexpected state; " : "")
                        + (checkLines.isEmpty() ? "see the log" : String.join("; ", checkLines));
                case "series end": return "series end: total " + LibraryContract.show(totals[0]) + ", failures "
                        + LibraryContract.show(totals[1]);
                default: return result();
            }
        }
    }

    /** One series of the run, on a fresh storage: the run's only one without --trials. */
    static final class Trial {
        final int number;
        final Map<String, String> fields = new LinkedHashMap<>();
        final List<Boot> boots = new ArrayList<>();
        String seriesLine;
        final List<String> errors = new ArrayList<>();
        long failures;

        Trial(int number) {
            this.number = number;
        }

        /** The library's state at the series' end: state_finished, state_error, or why there is none. */
        String libraryState() {
            Boot last = boots.isEmpty() ? null : boots.get(boots.size() - 1);
            String state = last == null ? null : last.field("state");
            if ("1".equals(state)) return "state_finished";
            if ("0".equals(state)) return "state_error";
            if (seriesLine != null && seriesLine.contains("boot-limit")) return "none (capped at " + boots.size() + " boots)";
            return "none";
        }

        boolean passed() {
            return errors.isEmpty() && failures == 0;
        }
    }

    private final RunRecord record;
    final List<Boot> boots = new ArrayList<>();
    final List<Trial> trials = new ArrayList<>();
    private String seriesLine;

    SeriesReport(RunRecord record, Path seriesFile, Path logcat) throws IOException {
        this.record = record;
        List<String> lines = Files.exists(seriesFile) ? Files.readAllLines(seriesFile, StandardCharsets.UTF_8) : List.of();
        byte[] log = Files.exists(logcat) ? Files.readAllBytes(logcat) : new byte[0];
        for (String line : lines) {
            if (line.startsWith(SeriesOptions.TRIAL_LINE)) {
                String[] words = line.substring(SeriesOptions.TRIAL_LINE.length()).split(" ");
                Trial trial = new Trial(Integer.parseInt(words[0]));
                fields(words, trial.fields);
                trials.add(trial);
            } else if (line.startsWith(BOOT)) {
                String[] words = line.substring(BOOT.length()).split(" ");
                if (trials.isEmpty()) trials.add(new Trial(1));
                Trial trial = trials.get(trials.size() - 1);
                Boot boot = new Boot(Integer.parseInt(words[0]), trial);
                fields(words, boot.fields);
                boots.add(boot);
                trial.boots.add(boot);
            } else if (line.startsWith(PowerCutHooks.CUT_LINE) && !boots.isEmpty()) {
                boots.get(boots.size() - 1).cut = line.substring(line.indexOf(' ', PowerCutHooks.CUT_LINE.length()) + 1);
            } else if (line.startsWith(PowerCutHooks.DURABILITY_LINE) && !boots.isEmpty()) {
                Map<String, String> row = new LinkedHashMap<>();
                fields(line.substring(PowerCutHooks.DURABILITY_LINE.length()).split(" "), row);
                row.replaceAll((key, value) -> TextEscape.unescape(value));
                boots.get(boots.size() - 1).durability.add(row);
            } else if (line.startsWith(BOOT_LOG) && !boots.isEmpty()) {
                String[] words = line.substring(BOOT_LOG.length()).split(" ");
                int start = (int) Math.min(log.length, Long.parseLong(words[1]));
                int end = (int) Math.min(log.length, Long.parseLong(words[2]));
                readBoot(boots.get(boots.size() - 1), new String(log, start, Math.max(0, end - start),
                        StandardCharsets.UTF_8));
            } else if (line.startsWith(SERIES)) {
                seriesLine = line.substring(SERIES.length());
                if (!trials.isEmpty()) trials.get(trials.size() - 1).seriesLine = seriesLine;
            }
        }
        judge();
    }

    /** The key=value words of a report line, from its second word on. */
    private static void fields(String[] words, Map<String, String> into) {
        for (int i = 1; i < words.length; i++) {
            int equals = words[i].indexOf('=');
            if (equals > 0) into.put(words[i].substring(0, equals), words[i].substring(equals + 1));
        }
    }

    /** True when the run's device cut the power between boots (its boots have a deep check). */
    boolean cutsPower() {
        return DeviceChoice.parse(record.options.device).cutsPower();
    }

    private void readBoot(Boot boot, String text) {
        List<LogcatRecord> records = RunRecord.parse(List.of(text.split("\n")),
                number -> notes.add("boot " + boot.number + ": a log line cannot be read (cut off when the process ended)"));
        if (!records.isEmpty()) {
            LocalDateTime first = time(records.get(0));
            LocalDateTime last = time(records.get(records.size() - 1));
            if (first != null && last != null) boot.durationMs = Duration.between(first, last).toMillis();
        }
        int curTimesLines = 0;
        for (String message : LogcatRecord.messages(records, LogLines.SYNC_TAG)) {
            long round = LogLines.curTimes(message);
            int type = LogLines.deleteType(message);
            String folder = LogLines.createdFolder(message);
            long[] read = LogLines.readCounters(message);
            long[] totals = LogLines.totals(message);
            if (LogLines.isStart(message)) {
                boot.started = true;
            } else if (round >= 0) {
                boot.round = round;
                curTimesLines++;
            } else if (type >= 0) {
                boot.lastType = type;
            } else if (LogLines.isFirstRun(message)) {
                boot.firstRun = true;
            } else if (LogLines.isException(message)) {
                boot.exception = true;
            } else if (folder != null) {
                boot.wrote = folder;
            } else if (read != null) {
                boot.read = read;
            } else if (totals != null) {
                boot.totals = totals;
            } else if (message.equals(LogLines.SYNC_STOP)) {
                boot.stopped = true;
            }
            if (message.startsWith("[syncTest]: ERROR -- Failed to check write files")) {
                boot.roundFailed = true;
            } else if (curTimesLines == 1 && LogLines.isSyncError(message) && !LogLines.isException(message)) {
                boot.checkLines.add(LogLines.oneLine(message));
            }
            if (LogLines.isSyncFailure(message)) boot.loggedFailures++;
        }
    }

    private static LocalDateTime time(LogcatRecord record) {
        try {
            return LocalDateTime.parse(record.date + "T" + record.time);
        } catch (java.time.format.DateTimeParseException e) {
            return null;
        }
    }

    private void judge() {
        for (Boot boot : boots) started |= boot.started;
        for (Trial trial : trials) {
            judge(trial);
            String prefix = trials.size() > 1 ? "trial " + trial.number + " (seed " + trial.fields.get("seed") + "): " : "";
            for (String error : trial.errors) errors.add(prefix + error);
            failures += trial.failures;
        }
        if (record.interrupted) {
            notes.add("the series was stopped by Ctrl-C after boot " + boots.size() + "; no further boot was started");
        }
    }

    private void judge(Trial trial) {
        long stored = 0;
        long logged = 0;
        for (Boot boot : trial.boots) {
            long[] counters = boot.counters();
            if (counters != null) stored = Unsigned.max(stored, counters[1]);
            // "!folder", "!link", ...: the supervisor's word for what stands in the file's place (a damaged state file).
            if (counters == null && boot.field("counters") != null && !boot.field("counters").startsWith("!")) {
                notes.add("boot " + boot.number + ": the counters file " + DeviceStorage.COUNTERS_FILE + " holds \""
                        + Fmt.cut(TextEscape.unescape(boot.field("counters")), 80) + "\", which is not two counters");
            }
            if (boot.read != null) stored = Unsigned.max(stored, boot.read[1]);
            if (boot.totals != null) stored = Unsigned.max(stored, boot.totals[1]);
            logged += boot.loggedFailures;
            int exit = boot.exit();
            if (exit != 0 && exit != 64 && exit != 130 && exit != 143 && !boot.killed()) {
                trial.errors.add("boot " + boot.number + " ended with exit status " + exit + " (see console.txt)");
            }
            for (Map<String, String> row : boot.durability) {
                String why = row.getOrDefault("why", "");
                if (why.startsWith("FAILED: ")) why = why.substring(8);
                if (!"passed".equals(row.get("verdict"))) trial.errors.add("boot " + boot.number + ", deep check: " + why);
            }
        }
        if (Long.compareUnsigned(logged, stored) > 0) {
            notes.add(logged + " failures were logged, " + LibraryContract.show(stored) + " reached the counters file (a boot's process ends"
                    + " at its restart request, before later failures are stored); the larger count is taken");
        }
        trial.failures = Unsigned.max(stored, logged);
        Boot last = trial.boots.isEmpty() ? null : trial.boots.get(trial.boots.size() - 1);
        if (last != null && "0".equals(last.field("state"))) {
            trial.errors.add("the series ended in its error state (stateCallback(state_error))");
        }
        if (trial.seriesLine != null && trial.seriesLine.contains("boot-limit")) {
            boolean noProgress = trial.boots.stream().allMatch(boot -> boot.firstRun);
            trial.errors.add(0, "the series did not end within " + trial.boots.size() + " boots" + (noProgress
                    ? ": it stopped progressing, every boot was a first run (the state files and the round's folder"
                    + " did not outlive the power cuts), and the runner capped it there" : ""));
        }
        if (record.interrupted) {
            notes.add("the series was stopped by " + RunMain.stopName() + " after boot " + trial.boots.size()
                    + "; no further boot was started");
        } else if (last != null && last.totals == null && trial.errors.isEmpty()) {
            trial.errors.add("the last boot did not end the series (no \"total times:\" line)");
        }
    }

    /** True when the series runner reported the end of the series. */
    boolean ended() {
        return seriesLine != null;
    }

    /** The boot whose exit status says the library refused the start (3 returned -1, 4 threw), or null. */
    Boot refusedBoot() {
        for (Boot boot : boots) {
            if (boot.exit() == 3 || boot.exit() == 4) return boot;
        }
        return null;
    }

    @Override
    ReportModel model() {
        RunOptions o = record.options;
        int rounds = 0;
        for (Boot boot : boots) rounds += boot.round >= 0 ? 1 : 0;
        ReportModel model = new ReportModel("Sync test case 2 (sync-reboot series)", boots.size() + " boots, " + rounds
                + " rounds; " + o.threads + " thread" + (o.threads == 1 ? "" : "s") + ", round limit " + o.rounds
                + ", cycle limit " + o.sizeMb + "k (" + Fmt.grouped(o.sizeMb * 1024L) + " bytes)" + deviceText()
                + (record.interrupted ? ", stopped by " + RunMain.stopName() : "")).fact("threads", o.threads)
                .fact("round_limit", o.rounds).fact("size_mb", o.sizeMb).fact("series", seriesLine)
                .fact("device", o.device).fact("cut", o.cut).fact("seed", o.seed).fact("trials", trials.size());
        boolean manyTrials = trials.size() > 1;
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
            labels.add("boot " + boot.number);
            durations[i] = boot.durationMs < 0 ? null : boot.durationMs / 1000.0;
            results[i] = boot.result();
            colours[i] = RESULT_COLOURS.getOrDefault(boot.result(), "#9c9c9c");
            long[] counters = boot.counters();
            if (counters == null && boot.totals != null) counters = boot.totals;
            total[i] = counters == null ? null : Unsigned.number(counters[0]).doubleValue();
            failed[i] = counters == null ? null : Unsigned.number(counters[1]).doubleValue();
            long[] stored = boot.counters();
            List<Object> cells = new ArrayList<>();
            if (manyTrials) cells.add(boot.trial.number);
            cells.addAll(java.util.Arrays.asList(boot.number, boot.exit(), boot.field("exit") + (boot.reboot() ? " (restart)" : ""), boot.reboot(),
                    boot.round >= 0 ? Unsigned.number(boot.round) : null, boot.checked(),
                    boot.result().equals("FAILED") ? new ReportModel.Flagged(boot.result()) : boot.result(),
                    boot.resultText(), boot.wrote, stored == null ? null : Unsigned.number(stored[0]),
                    stored == null ? null : Unsigned.number(stored[1]), boot.countersCell(),
                    boot.field("flag") == null ? null : TextEscape.unescape(boot.field("flag")), boot.field("folders"),
                    boot.field("state"), boot.loggedFailures, boot.durationMs < 0 ? null : boot.durationMs));
            table.row(cells.toArray());
            checks.add("boot " + boot.number + ": " + boot.resultText());
        }
        model.add(new ReportModel.Chart("Boots", "The series' boots", "boot time (s)", "s", false, labels)
                .series("boot time", durations, results, colours));
        model.add(new ReportModel.Note("One bar per boot, its height the time from the boot's first log line to its"
                + " last; blue a first run, green a round whose check of the boot before passed, red one whose check"
                + " failed, grey the boot that ended the series.", ReportModel.Shown.HTML));
        model.add(new ReportModel.Chart(null, "Counters after each boot", "count", "", false, labels)
                .series("rounds counted", total, null, null).series("failures counted", failed, null, null));
        model.add(table);
        model.add(new ReportModel.Lines(null, "Checks", checks));
        model.add(new ReportModel.Note("Counters: rounds counted and failures counted, as the boot left them in"
                + " sync_times.txt (\"-\" once the series end has removed the sync folder).", ReportModel.Shown.BOTH));
        if (cutsPower()) addDurability(model, manyTrials);
        return model;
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
            if (boot.cut != null) {
                cuts.add((manyTrials ? "trial " + boot.trial.number + ", " : "") + "after boot " + boot.number + ": "
                        + boot.cut);
            }
            for (Map<String, String> row : boot.durability) {
                String[] cycles = row.getOrDefault("cycles", "-/-").split("/");
                String found = row.get("found");
                List<Object> cells = new ArrayList<>();
                if (manyTrials) cells.add(boot.trial.number);
                String file = row.get("file");
                cells.addAll(java.util.Arrays.asList(boot.number, file.contains(FILES_FOLDER)
                        ? file.substring(file.indexOf(FILES_FOLDER) + FILES_FOLDER.length()) : file,
                        number(row.get("durable")), number(row.get("logged")), number(cycles[0]),
                        number(cycles.length > 1 ? cycles[1] : null), found == null || found.equals("missing")
                        ? new ReportModel.Flagged("missing") : number(found), row.get("shape"),
                        "passed".equals(row.get("verdict")) ? "passed" : new ReportModel.Flagged("FAILED"),
                        row.get("why")));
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
        ReportModel.Table trialTable = new ReportModel.Table("trials", "trials.csv", "Trials", ReportModel.Shown.BOTH)
                .column("trial", "trial", true).column("device", "mode", false).column("cut", "cut", false)
                .column("seed", "seed", true).column("boots", "boots", true)
                .column("library_state", "library state", false).column("verdict", "verdict", false)
                .jsonColumn("why", null, false);
        for (Trial trial : trials) {
            trialTable.row(trial.number, trial.fields.getOrDefault("device", record.options.device),
                    trial.fields.getOrDefault("cut", record.options.cut), number(trial.fields.get("seed")),
                    trial.boots.size(), trial.libraryState(),
                    trial.passed() ? "PASSED" : new ReportModel.Flagged("FAILED"),
                    trial.passed() ? null : trial.errors.isEmpty() ? trial.failures + " failures counted"
                            : String.join("; ", trial.errors));
        }
        model.add(trialTable);
    }

    /**
     * "; on the forgetful storage (MODE), power cut at ..., N trials from seed S" (in the virtual machine: "; in the
     * virtual machine, FS on its disk, reset at ..."); nothing for the plain storage.
     */
    private String deviceText() {
        RunOptions o = record.options;
        boolean random = o.cut.equals(CutMoment.RANDOM.word);
        if (!cutsPower() && !random) return "";
        DeviceChoice device = DeviceChoice.parse(o.device);
        String text;
        if (device.kind == DeviceChoice.Kind.VM) {
            text = "; in the virtual machine, " + device.fs + " on its disk, reset ";
            text += random ? "at seeded random moments" : "at rebootCallback";
        } else {
            text = cutsPower() ? "; on the forgetful storage (" + o.device + "), power cut " : "; ";
            text += random ? "by SIGKILL at seeded random moments" : "at rebootCallback";
        }
        if (random || trials.size() > 1) text += ", " + trials.size() + " trial" + (trials.size() == 1 ? "" : "s")
                + " from seed " + o.seed;
        return text;
    }

    /** The table names a round's file from its folder on: "A/sync_TestFile_0.txt". */
    private static final String FILES_FOLDER = "sync_files/";

    private static Long number(String digits) {
        return digits == null || !digits.matches("[0-9]{1,18}") ? null : Long.valueOf(digits);
    }
}

package com.kelm.kalvoro.test.filesys.runner;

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

        Boot(int number) {
            this.number = number;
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

        /** The counters file after the boot as total and failures, or null. */
        long[] counters() {
            String value = field("counters");
            if (value == null) return null;
            String[] parts = TextEscape.unescape(value).split(",");
            try {
                return new long[] {Long.parseLong(parts[0].trim()), parts.length > 1 ? Long.parseLong(parts[1].trim()) : 0};
            } catch (NumberFormatException e) {
                return null;
            }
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
                case "series end": return "series end: total " + totals[0] + ", failures " + totals[1];
                default: return result();
            }
        }
    }

    private final RunRecord record;
    final List<Boot> boots = new ArrayList<>();
    private String seriesLine;

    SeriesReport(RunRecord record, Path seriesFile, Path logcat) throws IOException {
        this.record = record;
        List<String> lines = Files.exists(seriesFile) ? Files.readAllLines(seriesFile, StandardCharsets.UTF_8) : List.of();
        byte[] log = Files.exists(logcat) ? Files.readAllBytes(logcat) : new byte[0];
        for (String line : lines) {
            if (line.startsWith(BOOT)) {
                String[] words = line.substring(BOOT.length()).split(" ");
                Boot boot = new Boot(Integer.parseInt(words[0]));
                for (int i = 1; i < words.length; i++) {
                    int equals = words[i].indexOf('=');
                    if (equals > 0) boot.fields.put(words[i].substring(0, equals), words[i].substring(equals + 1));
                }
                boots.add(boot);
            } else if (line.startsWith(BOOT_LOG) && !boots.isEmpty()) {
                String[] words = line.substring(BOOT_LOG.length()).split(" ");
                int start = (int) Math.min(log.length, Long.parseLong(words[1]));
                int end = (int) Math.min(log.length, Long.parseLong(words[2]));
                readBoot(boots.get(boots.size() - 1), new String(log, start, Math.max(0, end - start),
                        StandardCharsets.UTF_8));
            } else if (line.startsWith(SERIES)) {
                seriesLine = line.substring(SERIES.length());
            }
        }
        judge();
    }

    private void readBoot(Boot boot, String text) {
        List<LogcatRecord> records = new ArrayList<>();
        for (String line : text.split("\n")) {
            if (line.isEmpty()) continue;
            try {
                records.add(LogcatRecord.parse(line));
            } catch (IllegalArgumentException e) {
                notes.add("boot " + boot.number + ": a log line cannot be read (cut off when the process ended)");
            }
        }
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
            if (message.startsWith("native ") && message.contains(" start! test_case=")) {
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
        long stored = 0;
        long logged = 0;
        for (Boot boot : boots) {
            long[] counters = boot.counters();
            if (counters != null) stored = Math.max(stored, counters[1]);
            if (boot.read != null) stored = Math.max(stored, boot.read[1]);
            if (boot.totals != null) stored = Math.max(stored, boot.totals[1]);
            logged += boot.loggedFailures;
            int exit = boot.exit();
            if (exit != 0 && exit != 64 && exit != 130 && exit != 143) {
                errors.add("boot " + boot.number + " ended with exit status " + exit + " (see console.txt)");
            }
        }
        if (logged > stored) {
            notes.add(logged + " failures were logged, " + stored + " reached the counters file (a boot's process ends"
                    + " at its restart request, before later failures are stored); the larger count is taken");
        }
        failures = Math.max(stored, logged);
        Boot last = boots.isEmpty() ? null : boots.get(boots.size() - 1);
        if (last != null && "0".equals(last.field("state"))) {
            errors.add("the series ended in its error state (stateCallback(state_error))");
        }
        if (seriesLine != null && seriesLine.contains("boot-limit")) {
            errors.add("the series did not end within " + boots.size() + " boots");
        }
        if (record.interrupted) {
            notes.add("the series was stopped by Ctrl-C after boot " + boots.size() + "; no further boot was started");
        } else if (last != null && last.totals == null && errors.isEmpty()) {
            errors.add("the last boot did not end the series (no \"total times:\" line)");
        }
    }

    /** The boot whose exit status says the library refused the start (3 returned -1, 4 threw), or null. */
    Boot refusedBoot() {
        for (Boot boot : boots) {
            if (boot.exit() == 3 || boot.exit() == 4) return boot;
        }
        return null;
    }

    @Override
    String title() {
        return "Sync test case 2 (sync-reboot series)";
    }

    @Override
    String headline() {
        RunOptions o = record.options;
        int rounds = 0;
        for (Boot boot : boots) rounds += boot.round >= 0 ? 1 : 0;
        return boots.size() + " boots, " + rounds + " rounds; " + o.threads + " thread" + (o.threads == 1 ? "" : "s")
                + ", round limit " + o.rounds + ", write volume " + o.sizeMb + " (x 1024 bytes per cycle)"
                + (record.interrupted ? ", stopped by Ctrl-C" : "");
    }

    @Override
    String text() {
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {"boot", "exit", "round", "checked", "result", "wrote", "counters", "time"});
        for (Boot boot : boots) {
            long[] counters = boot.counters();
            rows.add(new String[] {Integer.toString(boot.number), boot.field("exit") + (boot.reboot() ? " (restart)" : ""),
                boot.round >= 0 ? Long.toString(boot.round) : "-", orDash(boot.checked()), boot.result(),
                orDash(boot.wrote), counters == null ? "-" : counters[0] + "," + counters[1],
                boot.durationMs < 0 ? "-" : String.format("%.1f s", boot.durationMs / 1000.0)});
        }
        StringBuilder out = new StringBuilder(Fmt.table(rows, "rllllll" + "r"));
        out.append("\n");
        for (Boot boot : boots) out.append("boot ").append(boot.number).append(": ").append(boot.resultText()).append('\n');
        out.append("\nCounters: rounds counted and failures counted, as the boot left them in sync_times.txt"
                + " (\"-\" once\nthe series end has removed the sync folder).\n");
        return out.toString();
    }

    private static String orDash(String text) {
        return text == null ? "-" : text;
    }

    @Override
    Map<String, Csv> tables() {
        Csv summary = new Csv("boot", "exit_status", "restart", "round", "folder_checked", "check_result",
                "folder_written", "counters_total", "counters_failures", "flag_after", "folders_after", "state",
                "duration_ms");
        for (Boot boot : boots) {
            long[] counters = boot.counters();
            summary.row(boot.number, boot.exit(), boot.reboot(), boot.round >= 0 ? boot.round : null, boot.checked(),
                    boot.result(), boot.wrote, counters == null ? null : counters[0], counters == null ? null : counters[1],
                    boot.field("flag") == null ? null : TextEscape.unescape(boot.field("flag")), boot.field("folders"),
                    boot.field("state"), boot.durationMs < 0 ? null : boot.durationMs);
        }
        Map<String, Csv> tables = new LinkedHashMap<>();
        tables.put("summary.csv", summary);
        return tables;
    }

    @Override
    Json.Obj json() {
        List<Object> list = Json.list();
        for (Boot boot : boots) {
            long[] counters = boot.counters();
            list.add(Json.obj().put("boot", boot.number).put("exit_status", boot.exit()).put("restart", boot.reboot())
                    .put("round", boot.round >= 0 ? boot.round : null).put("folder_checked", boot.checked())
                    .put("check_result", boot.result()).put("check_text", boot.resultText())
                    .put("folder_written", boot.wrote)
                    .put("counters_total", counters == null ? null : counters[0])
                    .put("counters_failures", counters == null ? null : counters[1])
                    .put("flag_after", boot.field("flag") == null ? null : TextEscape.unescape(boot.field("flag")))
                    .put("folders_after", boot.field("folders")).put("state", boot.field("state"))
                    .put("failures_logged", boot.loggedFailures).put("duration_ms", boot.durationMs < 0 ? null
                            : boot.durationMs));
        }
        return Json.obj().put("threads", record.options.threads).put("round_limit", record.options.rounds)
                .put("size_mb", record.options.sizeMb).put("series", seriesLine).put("boots", list);
    }

    @Override
    String html() {
        List<String> labels = new ArrayList<>();
        Double[] durations = new Double[boots.size()];
        String[] colours = new String[boots.size()];
        String[] tips = new String[boots.size()];
        Double[] total = new Double[boots.size()];
        Double[] failed = new Double[boots.size()];
        List<String[]> rows = new ArrayList<>();
        for (int i = 0; i < boots.size(); i++) {
            Boot boot = boots.get(i);
            labels.add("boot " + boot.number);
            durations[i] = boot.durationMs < 0 ? null : boot.durationMs / 1000.0;
            switch (boot.result()) {
                case "passed": colours[i] = "#59a14f"; break;
                case "FAILED": colours[i] = "#e15759"; break;
                case "first run": colours[i] = "#4e79a7"; break;
                default: colours[i] = "#9c9c9c"; break;
            }
            tips[i] = "round " + (boot.round >= 0 ? boot.round : "-") + ", " + boot.resultText()
                    + (boot.wrote != null ? ", wrote " + boot.wrote : "");
            long[] counters = boot.counters();
            if (counters == null && boot.totals != null) counters = boot.totals;
            total[i] = counters == null ? null : (double) counters[0];
            failed[i] = counters == null ? null : (double) counters[1];
            rows.add(new String[] {Integer.toString(boot.number), boot.field("exit"), boot.round >= 0
                ? Long.toString(boot.round) : "-", orDash(boot.checked()),
                (boot.result().equals("FAILED") ? "!" : "") + boot.resultText(), orDash(boot.wrote),
                counters == null ? "-" : counters[0] + "," + counters[1]});
        }
        SvgChart chart = new SvgChart("The series' boots", "boot time (s)", labels).unit("s")
                .series("boot time", durations, colours, tips);
        SvgChart counts = new SvgChart("Counters after each boot", "count", labels)
                .series("rounds counted", total).series("failures counted", failed);
        StringBuilder out = new StringBuilder();
        out.append(Html.section("Boots", chart.svg() + Html.note("One bar per boot, its height the time from the boot's"
                + " first log line to its last; blue a first run, green a round whose check of the boot before passed,"
                + " red one whose check failed, grey the boot that ended the series.") + counts.svg()));
        out.append(Html.section("Every boot", Html.table(new String[] {"boot", "exit", "round", "checked", "result",
            "wrote", "counters"}, rows, "rrrllll")));
        return out.toString();
    }

}

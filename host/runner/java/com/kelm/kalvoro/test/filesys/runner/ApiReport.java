package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The summary of a file API test run. The log tells which items of which
 * pass ran, whether a stop cut one short and which counted a failure; the
 * times are those of the result tables (the copy of "api_test_result.txt"),
 * which the log's "test time:" lines must match; without usable tables they
 * are the log's.
 */
final class ApiReport extends TestReport {
    static final int ITEM_COUNT = LogLines.ITEMS.size();
    /** Operations of every item but write and read: 100 files or folders. */
    static final int OPERATIONS = 100;

    /** One item's run in one pass. */
    static final class ItemRun {
        Long logTimeUs;
        long timeUs;
        int failures;
        boolean cut;
        boolean timed;

        /** ok, failed (counted a failure), cut (a stop ended it early) or not-run. */
        String status() {
            if (!timed) return "not-run";
            if (cut) return "cut";
            return failures > 0 ? "failed" : "ok";
        }

        boolean counts() {
            return timed && !cut && failures == 0;
        }
    }

    /** One timing pass. */
    static final class Pass {
        final long index;
        final ItemRun[] items = new ItemRun[ITEM_COUNT];
        Long passTimeUs;
        boolean stopped;
        boolean ended;

        Pass(long index) {
            this.index = index;
            for (int i = 0; i < ITEM_COUNT; i++) items[i] = new ItemRun();
        }

        boolean complete() {
            for (ItemRun run : items) {
                if (!run.timed || run.cut) return false;
            }
            return true;
        }

        long itemTotalUs() {
            long total = 0;
            for (ItemRun run : items) total += run.timed ? run.timeUs : 0;
            return total;
        }

        int failures() {
            int total = 0;
            for (ItemRun run : items) total += run.failures;
            return total;
        }
    }

    private final RunRecord record;
    final List<Pass> passes = new ArrayList<>();
    final Stats[] stats = new Stats[ITEM_COUNT];
    final int[] excluded = new int[ITEM_COUNT];
    private boolean finished;
    private int onceFlag = -1;
    private int testMinutes;
    private long failuresOutsideItems;
    private final List<String> failureLines = new ArrayList<>();
    private final List<String> folderLines = new ArrayList<>();
    private boolean stopSeen;
    private String timesFrom = "result tables";

    ApiReport(RunRecord record) throws IOException {
        this.record = record;
        readLog(record.messages(LogLines.API_TAG));
        useTables(record.copy("api_test_result.txt"));
        for (int i = 0; i < ITEM_COUNT; i++) {
            List<Long> values = new ArrayList<>();
            for (Pass pass : passes) {
                ItemRun run = pass.items[i];
                if (run.counts()) {
                    values.add(run.timeUs);
                } else if (run.timed) {
                    excluded[i]++;
                }
            }
            stats[i] = Stats.of(values);
        }
        judge();
    }

    private void readLog(List<String> messages) {
        Pass pass = null;
        ItemRun open = null;
        String openItem = null;
        for (String message : messages) {
            int[] banner = LogLines.startBanner(message);
            long index = LogLines.passIndex(message);
            String item = LogLines.item(message);
            Long time = LogLines.itemTime(message);
            Long passTime = LogLines.passTime(message);
            if (message.startsWith("native ") && message.contains(" start! test_mins=")) {
                started = true;
            } else if (banner != null) {
                onceFlag = banner[0];
                testMinutes = banner[1];
            } else if (LogLines.isOncePass(message) || index >= 0) {
                if (pass != null) pass.ended = true;
                pass = new Pass(index >= 0 ? index : 1);
                passes.add(pass);
                open = null;
            } else if (item != null) {
                int at = LogLines.ITEMS.indexOf(item);
                if (pass == null) {
                    pass = new Pass(passes.size() + 1);
                    passes.add(pass);
                }
                if (at < 0) {
                    errors.add("the log names an unknown item: " + item);
                    open = null;
                } else {
                    open = pass.items[at];
                    openItem = item;
                }
            } else if (time != null) {
                if (open != null) {
                    open.logTimeUs = time;
                    open.timeUs = time;
                    open.timed = true;
                    if (open == pass.items[ITEM_COUNT - 1]) pass.ended = true;
                }
                open = null;
                openItem = null;
            } else if (passTime != null) {
                if (pass != null) {
                    pass.passTimeUs = passTime;
                    pass.ended = true;
                }
            } else if (message.equals(LogLines.API_STOP)) {
                stopSeen = true;
                if (pass != null && !pass.ended) pass.stopped = true;
                if (open != null) open.cut = true;
            } else if (LogLines.isFolderCheck(message)) {
                folderLines.add(LogLines.oneLine(message));
            } else if (LogLines.isFinish(message)) {
                finished = true;
                if (pass != null) pass.ended = true;
            } else if (LogLines.isApiFailure(message, openItem)) {
                failures++;
                if (open != null) {
                    open.failures++;
                } else {
                    failuresOutsideItems++;
                }
                if (failureLines.size() < 20) {
                    failureLines.add((openItem != null ? openItem + ": " : "") + LogLines.oneLine(message));
                }
            }
        }
    }

    /**
     * Takes the times of the result tables: in the one-pass mode its one
     * table, in the repeating mode one table per pass and a last one that
     * repeats the last pass. Each time of an item that ran must be the one
     * its "test time:" line logged.
     */
    private void useTables(String text) {
        List<String> problems = new ArrayList<>();
        List<long[]> tables = ResultFiles.apiTables(text, problems);
        notes.addAll(problems);
        int expected = onceFlag == 1 ? 1 : passes.size() + 1;
        if (passes.isEmpty()) {
            timesFrom = "none";
            return;
        }
        if (text == null || tables.size() != expected) {
            timesFrom = "log";
            notes.add(text == null ? "no copy of the result file was taken; the times are those of the log"
                    : "the result file holds " + tables.size() + " tables where " + expected
                            + " were expected; the times are those of the log");
            return;
        }
        for (int p = 0; p < passes.size(); p++) {
            ItemRun[] items = passes.get(p).items;
            for (int i = 0; i < ITEM_COUNT; i++) {
                if (!items[i].timed) continue;
                long fromTable = tables.get(p)[i];
                if (items[i].logTimeUs != fromTable) {
                    errors.add("pass " + passes.get(p).index + " " + LogLines.ITEMS.get(i) + ": the result table says "
                            + fromTable + " us, the log " + items[i].logTimeUs + " us");
                }
                items[i].timeUs = fromTable;
            }
        }
    }

    private void judge() {
        List<FileSysEvent> apiCallbacks = record.callbacks(FileSysEvent.Callback.API);
        if (!apiCallbacks.isEmpty()) {
            long reported = Integer.toUnsignedLong(apiCallbacks.get(apiCallbacks.size() - 1).arg(1));
            if (reported != failures) {
                notes.add("apiCallback reported " + reported + " failures, the log shows " + failures
                        + " counted failure lines; the larger count is taken");
                failures = Math.max(failures, reported);
            }
        }
        if (!folderLines.isEmpty() || record.stateErrors() > 0) {
            errors.add("a folder check failed (" + record.stateErrors() + " x stateCallback(state_error)), which"
                    + " stops the test: " + String.join("; ", folderLines));
        }
        if (started && !finished) errors.add("the test did not reach its end (no \"Finish Test\" line)");
        if (failuresOutsideItems > 0) notes.add(failuresOutsideItems + " failure lines came outside any item");
        for (Pass pass : passes) {
            if (pass.stopped) {
                notes.add("pass " + pass.index + " was cut short by the stop" + stopItem(pass)
                        + "; its items from there on are left out of the figures");
            }
        }
    }

    private static String stopItem(Pass pass) {
        for (int i = 0; i < ITEM_COUNT; i++) {
            if (pass.items[i].cut) return " during " + LogLines.ITEMS.get(i);
        }
        for (int i = 0; i < ITEM_COUNT; i++) {
            if (!pass.items[i].timed) return " before " + LogLines.ITEMS.get(i);
        }
        return "";
    }

    private boolean repeating() {
        return onceFlag == 0;
    }

    /** The rate of an item at a time: operations per second, or bytes per second for write and read. */
    static double rate(int item, double timeUs) {
        double amount = LogLines.BYTE_ITEMS.contains(LogLines.ITEMS.get(item)) ? Storage.API_PASS_BYTES : OPERATIONS;
        return timeUs > 0 ? amount * 1e6 / timeUs : Double.NaN;
    }

    static String rateUnit(int item) {
        return LogLines.BYTE_ITEMS.contains(LogLines.ITEMS.get(item)) ? "bytes/s" : "ops/s";
    }

    @Override
    String title() {
        return "File API test";
    }

    @Override
    String headline() {
        StringBuilder line = new StringBuilder();
        int complete = 0;
        for (Pass pass : passes) complete += pass.complete() ? 1 : 0;
        if (!started) return "the test did not start";
        line.append(repeating() ? "repeating mode" : "one-pass mode").append(", ").append(passes.size())
                .append(passes.size() == 1 ? " pass" : " passes").append(" (").append(complete).append(" complete)");
        RunOptions options = record.options;
        if (record.interrupted) {
            line.append(", stopped by Ctrl-C");
        } else if (repeating() && options.passes > 0 && passes.size() == options.passes) {
            line.append(", stopped after pass ").append(options.passes).append(" (--passes)");
        } else if (repeating() && options.minutes > 0) {
            line.append(", stopped after ").append(options.minutes).append(" min (--minutes)");
        }
        if (repeating()) line.append("; test_mins ").append(testMinutes);
        return line.toString();
    }

    @Override
    String text() {
        StringBuilder out = new StringBuilder();
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {"item", "runs", "left out", "min (us)", "median (us)", "max (us)", "rate at median"});
        for (int i = 0; i < ITEM_COUNT; i++) {
            Stats s = stats[i];
            String runs = s == null ? "0" : Integer.toString(s.count);
            String left = Integer.toString(excluded[i]);
            rows.add(s == null ? new String[] {LogLines.ITEMS.get(i), runs, left, "-", "-", "-", "-"}
                    : new String[] {LogLines.ITEMS.get(i), runs, left, Fmt.grouped(s.min), Fmt.median(s.median),
                        Fmt.grouped(s.max), Fmt.rate(rate(i, s.median), rateUnit(i).equals("bytes/s"))});
        }
        out.append(Fmt.table(rows, "lrrrrrr"));
        out.append("\nTimes are whole items in microseconds, from the ").append(timesFrom).append(". A rate counts the")
                .append(" item's 100\noperations, or for write and read the ").append(Fmt.grouped(Storage.API_PASS_BYTES))
                .append(" bytes of the seven large files. The times of\naccess, stat, chmod, remove, unlink, mkdir")
                .append(" and rmdir include a pass over 100 paths in a missing folder,\nand unlink the new creation")
                .append(" of its files. Runs cut short by a stop or with a counted failure are\nleft out.\n");
        out.append('\n');
        for (Pass pass : passes) {
            out.append(String.format("pass %d: %s, %s us of items%s, %d failure%s%n", pass.index,
                    pass.complete() ? "complete" : pass.stopped ? "cut short by the stop" : "incomplete",
                    Fmt.grouped(pass.itemTotalUs()),
                    pass.passTimeUs != null ? " (" + Fmt.grouped(pass.passTimeUs) + " us with banner and table)" : "",
                    pass.failures(), pass.failures() == 1 ? "" : "s"));
        }
        if (!failureLines.isEmpty()) {
            out.append("\nFailure lines").append(failures > failureLines.size() ? " (the first 20)" : "")
                    .append(":\n");
            for (String line : failureLines) out.append("  ").append(line).append('\n');
        }
        return out.toString();
    }

    @Override
    Map<String, Csv> tables() {
        Map<String, Csv> tables = new LinkedHashMap<>();
        Csv summary = new Csv("item", "runs", "left_out", "min_us", "median_us", "max_us", "rate_at_median", "rate_unit");
        for (int i = 0; i < ITEM_COUNT; i++) {
            Stats s = stats[i];
            summary.row(LogLines.ITEMS.get(i), s == null ? 0 : s.count, excluded[i], s == null ? null : s.min,
                    s == null ? null : s.median, s == null ? null : s.max, s == null ? null : rate(i, s.median),
                    rateUnit(i));
        }
        tables.put("summary.csv", summary);
        Csv perPass = new Csv("pass", "item", "time_us", "status", "failures");
        for (Pass pass : passes) {
            for (int i = 0; i < ITEM_COUNT; i++) {
                ItemRun run = pass.items[i];
                perPass.row(pass.index, LogLines.ITEMS.get(i), run.timed ? run.timeUs : null, run.status(), run.failures);
            }
        }
        tables.put("passes.csv", perPass);
        return tables;
    }

    @Override
    Json.Obj json() {
        List<Object> items = Json.list();
        for (int i = 0; i < ITEM_COUNT; i++) {
            Stats s = stats[i];
            items.add(Json.obj().put("name", LogLines.ITEMS.get(i)).put("runs", s == null ? 0 : s.count)
                    .put("left_out", excluded[i]).put("min_us", s == null ? null : s.min)
                    .put("median_us", s == null ? null : s.median).put("max_us", s == null ? null : s.max)
                    .put("rate_at_median", s == null ? null : rate(i, s.median)).put("rate_unit", rateUnit(i)));
        }
        List<Object> passList = Json.list();
        for (Pass pass : passes) {
            Json.Obj times = Json.obj();
            for (int i = 0; i < ITEM_COUNT; i++) {
                ItemRun run = pass.items[i];
                times.put(LogLines.ITEMS.get(i), Json.obj().put("time_us", run.timed ? run.timeUs : null)
                        .put("status", run.status()).put("failures", run.failures));
            }
            passList.add(Json.obj().put("index", pass.index).put("complete", pass.complete())
                    .put("stopped", pass.stopped).put("pass_time_us", pass.passTimeUs).put("items", times));
        }
        return Json.obj().put("mode", !started ? null : repeating() ? "repeating" : "one-pass")
                .put("test_mins", testMinutes).put("passes_requested", record.options.passes)
                .put("minutes_requested", record.options.minutes).put("stop_seen", stopSeen)
                .put("times_from", timesFrom).put("bytes_per_pass", Storage.API_PASS_BYTES)
                .put("operations_per_item", OPERATIONS).put("items", items).put("passes", passList)
                .put("failure_lines", new ArrayList<Object>(failureLines));
    }

    @Override
    String html() {
        List<String> names = LogLines.ITEMS;
        SvgChart chart = new SvgChart("Item times across passes", "time (us)", names).logarithmic().unit("us");
        for (Pass pass : passes) {
            Double[] values = new Double[ITEM_COUNT];
            String[] tips = new String[ITEM_COUNT];
            for (int i = 0; i < ITEM_COUNT; i++) {
                ItemRun run = pass.items[i];
                values[i] = run.timed ? (double) run.timeUs : null;
                tips[i] = run.counts() ? null : run.status();
            }
            chart.series("pass " + pass.index, values, null, tips);
        }
        List<String[]> statRows = new ArrayList<>();
        for (int i = 0; i < ITEM_COUNT; i++) {
            Stats s = stats[i];
            statRows.add(s == null ? new String[] {names.get(i), "0", Integer.toString(excluded[i]), "-", "-", "-", "-"}
                    : new String[] {names.get(i), Integer.toString(s.count), Integer.toString(excluded[i]),
                        Fmt.grouped(s.min), Fmt.median(s.median), Fmt.grouped(s.max),
                        Fmt.rate(rate(i, s.median), rateUnit(i).equals("bytes/s"))});
        }
        String[] passHeader = new String[passes.size() + 1];
        passHeader[0] = "item";
        for (int p = 0; p < passes.size(); p++) passHeader[p + 1] = "pass " + passes.get(p).index + " (us)";
        List<String[]> passRows = new ArrayList<>();
        for (int i = 0; i < ITEM_COUNT; i++) {
            String[] row = new String[passes.size() + 1];
            row[0] = names.get(i);
            for (int p = 0; p < passes.size(); p++) {
                ItemRun run = passes.get(p).items[i];
                row[p + 1] = !run.timed ? "-" : (run.counts() ? "" : "!") + Fmt.grouped(run.timeUs)
                        + (run.counts() ? "" : " " + run.status());
            }
            passRows.add(row);
        }
        StringBuilder out = new StringBuilder();
        out.append(Html.section("Item times", chart.svg() + Html.note("Each group is one item, each bar one pass;"
                + " the scale is logarithmic. Times in microseconds, from the " + timesFrom + ".")));
        out.append(Html.section("Figures over the passes", Html.table(new String[] {"item", "runs", "left out",
            "min (us)", "median (us)", "max (us)", "rate at median"}, statRows, "lrrrrrr")
                + Html.note("A rate counts the item's 100 operations, or for write and read the "
                        + Fmt.grouped(Storage.API_PASS_BYTES) + " bytes of the seven large files. The times of access,"
                        + " stat, chmod, remove, unlink, mkdir and rmdir include a pass over 100 paths in a missing"
                        + " folder, and"
                        + " unlink the new creation of its files. Runs cut short by a stop or with a counted failure"
                        + " are left out.")));
        out.append(Html.section("Every pass", Html.table(passHeader, passRows, "l" + "r".repeat(passes.size()))));
        if (!failureLines.isEmpty()) out.append(Html.section("Failure lines", Html.pre(String.join("\n", failureLines))));
        return out.toString();
    }
}

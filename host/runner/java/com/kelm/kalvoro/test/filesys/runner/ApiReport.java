package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/**
 * The summary of a file API test run. The log tells which items of which
 * pass ran, whether a stop cut one short and which counted a failure; the
 * times are those of the result tables (the copy of "api_test_result.txt"),
 * which the log's "test time:" lines must match; without usable tables they
 * are the log's.
 */
final class ApiReport extends TestReport {
    static final int ITEM_COUNT = ApiLog.ITEM_COUNT;
    /** Said once where the report quotes the library's own time stamps. */
    static final String CLOCK_NOTE = "The library's clock texts in these lines show the local hour plus eight (eight"
            + " hours ahead of UTC where the local time is UTC), by design; the runner's own times are local times with"
            + " their offset.";
    /** True when one of the quoted {@code lines} holds a clock text of the library (what {@link #CLOCK_NOTE} explains). */
    static boolean quotesClock(List<String> lines) {
        return lines.stream().anyMatch(line -> LibraryContract.CLOCK_TEXT.matcher(line).find());
    }

    /** Operations of every item but write and read: 100 files or folders. */
    static final int OPERATIONS = LibraryContract.FILES_PER_ITEM;

    private final RunRecord record;
    /** The test's log as read. */
    private final ApiLog log = new ApiLog();
    final List<ApiLog.Pass> passes = log.passes;
    final Stats[] stats = new Stats[ITEM_COUNT];
    final int[] excluded = new int[ITEM_COUNT];
    private String timesFrom = "result tables";

    ApiReport(RunRecord record) throws IOException {
        this.record = record;
        readLog(record.messages(LogLines.API_TAG));
        useTables(record.copy("api_test_result.txt"));
        for (int i = 0; i < ITEM_COUNT; i++) {
            List<Long> values = new ArrayList<>();
            for (ApiLog.Pass pass : passes) {
                ApiLog.ItemRun run = pass.items[i];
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
        for (String message : messages) log.add(message);
        started = log.started;
        failures = log.failures;
        for (String item : log.unknownItems) errors.add("the log names an unknown item: " + item);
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
        int expected = log.onceFlag == 1 ? 1 : passes.size() + 1;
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
            ApiLog.ItemRun[] items = passes.get(p).items;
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
                failures = Unsigned.max(failures, reported);
            }
        }
        if (!log.folderLines.isEmpty() || record.stateErrors() > 0) {
            errors.add("a folder check failed (" + record.stateErrors() + " x stateCallback(state_error)), which"
                    + " stops the test: " + String.join("; ", log.folderLines));
        }
        if (started && !log.finished) errors.add("the test did not reach its end (no \"Finish Test\" line)");
        if (log.failuresOutsideItems > 0) notes.add(log.failuresOutsideItems + " failure lines came outside any item");
        for (ApiLog.Pass pass : passes) {
            if (pass.stopped) {
                notes.add("pass " + pass.index + " was cut short by the stop" + stopItem(pass)
                        + "; its items from there on are left out of the figures");
            }
        }
    }

    /** From this many passes on, the report draws one small chart per item instead of one bar group per pass. */
    static final int TREND_PASSES = 5;
    /** Up to this many passes an item's small chart has a bar per pass; from more, a line. */
    static final int BAR_PASSES = 40;
    /** One colour per item: the page's palette and four more, so that no two items' lines share one. */
    private static final String[] TREND_COLOURS = java.util.stream.Stream.concat(
            java.util.Arrays.stream(HtmlRenderer.PALETTE), java.util.stream.Stream.of("#1b9e77", "#7570b3", "#d95f02",
                    "#17becf")).toArray(String[]::new);

    /**
     * One small chart per item, its time in every pass on an axis of its own
     * (small multiples: fourteen lines on one axis overlap where the items
     * take about the same time), and write and read in MiB/s per pass.
     */
    private void trendCharts(ReportModel model) {
        List<String> labels = new ArrayList<>();
        for (ApiLog.Pass pass : passes) labels.add("pass " + pass.index);
        ReportModel.Multiples times = model.add(new ReportModel.Multiples("Item times"));
        ReportModel.Chart rates = new ReportModel.Chart("Write and read rates", "Write and read per pass", "MiB/s",
                "MiB/s", true, labels).asLines();
        for (int i = 0; i < ITEM_COUNT; i++) {
            Double[] values = new Double[passes.size()];
            Double[] mib = new Double[passes.size()];
            String[] status = new String[passes.size()];
            for (int p = 0; p < passes.size(); p++) {
                ApiLog.ItemRun run = passes.get(p).items[i];
                values[p] = run.timed ? (double) run.timeUs : null;
                mib[p] = run.timed && run.timeUs > 0 ? Storage.API_PASS_BYTES / (run.timeUs / 1e6) / (1 << 20) : null;
                status[p] = run.counts() ? null : run.status();
            }
            String item = LogLines.ITEMS.get(i);
            ReportModel.Chart chart = new ReportModel.Chart(null, item + " per pass", "time (us)", "us", false, labels);
            times.add(passes.size() > BAR_PASSES ? chart.asLines() : chart).series(item, values, status, null);
            if (LogLines.BYTE_ITEMS.contains(item)) {
                String[] colours = new String[passes.size()];
                java.util.Arrays.fill(colours, TREND_COLOURS[i % TREND_COLOURS.length]);
                rates.series(item + (item.equals("read") ? " (cached read)" : ""), mib, status, colours);
            }
        }
        model.add(new ReportModel.Note("One chart per item, each on its own linear axis from zero: its time in"
                + " microseconds in every pass.", ReportModel.Shown.HTML));
        model.add(rates);
        model.add(new ReportModel.Note("Write and read in MiB/s of the " + Fmt.grouped(Storage.API_PASS_BYTES)
                + " bytes of the seven large files; write's time includes a system-wide sync() after each file, and read"
                + " reads what write has just written (a cached read).", ReportModel.Shown.HTML));
    }

    /** What the write item's time holds besides its writes: the calls its loop makes, in their order. */
    static final String WRITE_SYNC = "write writes each of its seven files through a stream in 4 KiB chunks, then calls"
            + " the system-wide sync() and closes the file: 7 sync() calls per pass, each of which writes back the dirty"
            + " data of every file system of the machine, not only this storage's, and waits for it. What the stream"
            + " still buffers at that moment (all of file_rw_0's 4 bytes, at most one stream buffer of a larger file)"
            + " reaches the file at the close, after the sync, and is not synced. The"
            + " sync item is the storage's own: 100 one-byte writes, each followed by fsync() of its file.";

    /** Shell launches of one chmod item: three per file. */
    static final int CHMOD_SHELL_LAUNCHES = 3 * OPERATIONS;

    /** What an item's rate counts, beside its figure. */
    static String measures(String item) {
        switch (item) {
            case "chmod": return "process starts: " + CHMOD_SHELL_LAUNCHES + " shell launches (3 per file), not the"
                    + " file system";
            case "read": return "cached read: reads back what write just wrote";
            case "write": return "bytes written, and after each file a system-wide sync(): every file system's dirty"
                    + " data";
            case "sync": return "100 one-byte writes, each with fsync";
            default: return OPERATIONS + " operations";
        }
    }

    private static String stopItem(ApiLog.Pass pass) {
        for (int i = 0; i < ITEM_COUNT; i++) {
            if (pass.items[i].cut) return " during " + LogLines.ITEMS.get(i);
        }
        for (int i = 0; i < ITEM_COUNT; i++) {
            if (!pass.items[i].timed) return " before " + LogLines.ITEMS.get(i);
        }
        return "";
    }

    private boolean repeating() {
        return log.onceFlag == 0;
    }

    private String headline() {
        if (!started) return "the test did not start";
        int complete = 0;
        for (ApiLog.Pass pass : passes) complete += pass.complete() ? 1 : 0;
        StringBuilder line = new StringBuilder(repeating() ? "repeating mode" : "one-pass mode").append(", ")
                .append(passes.size()).append(passes.size() == 1 ? " pass" : " passes").append(" (").append(complete)
                .append(" complete)");
        RunOptions options = record.options;
        if (record.interrupted) {
            line.append(", stopped by ").append(RunMain.stopName());
        } else if (repeating() && options.passes > 0 && passes.size() == options.passes) {
            line.append(", stopped after pass ").append(options.passes).append(" (--passes)");
        } else if (repeating() && options.minutes > 0) {
            line.append(", stopped after ").append(options.minutes).append(" min (--minutes)");
        }
        return line.toString();
    }

    @Override
    ReportModel model() {
        List<String> names = LogLines.ITEMS;
        ReportModel model = new ReportModel("File API test", headline())
                .fact("mode", !started ? null : repeating() ? "repeating" : "one-pass").fact("test_mins", log.testMinutes)
                .fact("passes_requested", record.options.passes).fact("minutes_requested", record.options.minutes)
                .fact("stop_seen", log.stopSeen).fact("times_from", timesFrom).fact("bytes_per_pass", Storage.API_PASS_BYTES)
                .fact("operations_per_item", OPERATIONS)
                .fact("chmod_shell_launches_per_pass", CHMOD_SHELL_LAUNCHES);

        if (passes.size() > TREND_PASSES) {
            trendCharts(model);
        } else {
            ReportModel.Chart chart = model.add(new ReportModel.Chart("Item times", "Item times across passes",
                    "time (us)", "us", true, names));
            for (ApiLog.Pass pass : passes) {
                Double[] values = new Double[ITEM_COUNT];
                String[] status = new String[ITEM_COUNT];
                for (int i = 0; i < ITEM_COUNT; i++) {
                    ApiLog.ItemRun run = pass.items[i];
                    values[i] = run.timed ? (double) run.timeUs : null;
                    status[i] = run.counts() ? null : run.status();
                }
                chart.series("pass " + pass.index, values, status, null);
            }
            model.add(new ReportModel.Note("Each group is one item, each bar one pass; the scale is logarithmic where"
                    + " the times span more than a factor of 1,000 (the axis says so). Times in microseconds, from the "
                    + timesFrom + ".", ReportModel.Shown.HTML));
        }

        ReportModel.Table items = model.add(new ReportModel.Table("items", "summary.csv", "Figures over the passes",
                ReportModel.Shown.BOTH)).column("item", "item", false).column("runs", "runs", true)
                .column("left_out", "left out", true).column("min_us", "min (us)", true, Fmt::groupedCell)
                .column("median_us", "median (us)", true, Fmt::groupedCell)
                .column("max_us", "max (us)", true, Fmt::groupedCell).column(null, "rate at median", true)
                .column("rate_at_median", null, true).column("rate_unit", null, false)
                .column("measures", "what the rate measures", false);
        for (int i = 0; i < ITEM_COUNT; i++) {
            // The rate at the median: 100 operations, or the bytes of the seven large files for write and read.
            Stats s = stats[i];
            boolean bytes = LogLines.BYTE_ITEMS.contains(names.get(i));
            Double rate = s == null || s.median() <= 0 ? null : (bytes ? Storage.API_PASS_BYTES : OPERATIONS) * 1e6 / s.median();
            items.row(names.get(i), s == null ? 0 : s.count(), excluded[i], s == null ? null : s.min(),
                    s == null ? null : s.median(), s == null ? null : s.max(), rate == null ? "-" : Fmt.rate(rate, bytes),
                    rate, bytes ? "bytes/s" : "ops/s", measures(names.get(i)));
        }
        model.add(new ReportModel.Note("Times are whole items in microseconds, from the " + timesFrom + ". A rate counts"
                + " the item's 100 operations, or for write and read the " + Fmt.grouped(Storage.API_PASS_BYTES)
                + " bytes of the seven large files. The times of access, stat, chmod, remove, unlink, mkdir and rmdir"
                + " include a pass over 100 paths in a missing folder, and unlink the new creation of its files. Runs"
                + " cut short by a stop or with a counted failure are left out. chmod changes each file's mode through"
                + " three shell launches (" + CHMOD_SHELL_LAUNCHES + " per pass), so its rate is a process-start rate. "
                + WRITE_SYNC + " read reads what write has just written: unless the storage bypasses the page cache it"
                + " measures the cache.", ReportModel.Shown.BOTH));

        ReportModel.Table passList = model.add(new ReportModel.Table("passes", null, "Passes", ReportModel.Shown.BOTH))
                .column("index", "pass", true).column(null, "state", false).column("complete", null, false)
                .column("stopped", null, false).column("items_us", "items (us)", true, Fmt::groupedCell)
                .column("pass_time_us", "with banner and table (us)", true, Fmt::groupedCell)
                .column("failures", "failures", true);
        ReportModel.Table runs = model.add(new ReportModel.Table("item_runs", "passes.csv", null, ReportModel.Shown.NONE))
                .column("pass", null, true).column("item", null, false).column("time_us", null, true)
                .column("status", null, false).column("failures", null, true);
        for (ApiLog.Pass pass : passes) {
            String state = pass.complete() ? "complete" : pass.stopped ? "cut short by the stop" : "incomplete";
            passList.row(pass.index, pass.complete() ? state : new ReportModel.Flagged(state), pass.complete(),
                    pass.stopped, pass.itemTotalUs(), pass.passTimeUs == null ? null : Unsigned.number(pass.passTimeUs),
                    pass.failures());
            for (int i = 0; i < ITEM_COUNT; i++) {
                ApiLog.ItemRun run = pass.items[i];
                runs.row(pass.index, names.get(i), run.timed ? run.timeUs : null, run.status(), run.failures);
            }
        }

        ReportModel.Table every = model.add(new ReportModel.Table(null, null, "Every pass", ReportModel.Shown.HTML))
                .column(null, "item", false);
        for (ApiLog.Pass pass : passes) every.column(null, "pass " + pass.index + " (us)", true);
        for (int i = 0; i < ITEM_COUNT; i++) {
            Object[] row = new Object[passes.size() + 1];
            row[0] = names.get(i);
            for (int p = 0; p < passes.size(); p++) {
                ApiLog.ItemRun run = passes.get(p).items[i];
                String time = run.timed ? Fmt.grouped(run.timeUs) : null;
                row[p + 1] = !run.timed || run.counts() ? time : new ReportModel.Flagged(time + " " + run.status());
            }
            every.row(row);
        }
        model.add(new ReportModel.Lines("failure_lines", "Failure lines" + (Long.compareUnsigned(failures,
                log.failureLines.size()) > 0 ? " (the first 20)" : ""), log.failureLines));
        if (quotesClock(log.failureLines)) model.add(new ReportModel.Note(CLOCK_NOTE, ReportModel.Shown.BOTH));
        return model;
    }
}

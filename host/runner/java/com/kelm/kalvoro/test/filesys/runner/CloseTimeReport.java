package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The summary of a close-time test run (sync test case 1): per round the two
 * averages and every thread's close and writing time, from the result blocks
 * of "syncTest_res.txt" (or of the fallback file, or the block as logged when
 * neither file could be opened).
 */
final class CloseTimeReport extends TestReport {
    /** One round. */
    static final class Round {
        final long number;
        ResultFiles.CloseBlock block;
        String blockFrom;
        String loggedAverage;
        boolean stopped;
        /** Close times of the workers' log lines, by thread index, which the block must repeat. */
        final Map<Long, Long> loggedClose = new LinkedHashMap<>();
        /** Bytes each thread wrote in the round: the sum of its cycles' "write_file ... len:" lengths x 1024. */
        final Map<Long, Long> written = new LinkedHashMap<>();

        Round(long number) {
            this.number = number;
        }
    }

    private final RunRecord record;
    final List<Round> rounds = new ArrayList<>();
    private long[] totals;
    private final List<String> errorLines = new ArrayList<>();

    CloseTimeReport(RunRecord record) throws IOException {
        this.record = record;
        List<String> messages = record.messages(LogLines.SYNC_TAG);
        readLog(messages);
        attachBlocks(ResultFiles.closeBlocks(record.copy("syncTest_res.txt")), "syncTest_res.txt");
        attachBlocks(ResultFiles.closeBlocks(record.copy("filesys_debug.log")), "filesys_debug.log (fallback)");
        attachBlocks(ResultFiles.closeBlocks(String.join("", messages)), "the log (the result file could not be opened)");
        judge();
    }

    private void readLog(List<String> messages) {
        Round round = null;
        for (String message : messages) {
            long loop = LogLines.loop(message);
            String[] average = LogLines.closeAverage(message);
            long[] close = LogLines.closeTime(message);
            long[] sums = LogLines.totals(message);
            long[] length = LogLines.writingLength(message);
            if (LogLines.isStart(message)) {
                started = true;
            } else if (loop >= 0) {
                round = new Round(loop);
                rounds.add(round);
            } else if (average != null) {
                if (round != null) round.loggedAverage = average[0];
            } else if (length != null) {
                if (round != null) round.written.merge(length[0], length[1] * 1024, Long::sum);
            } else if (close != null) {
                if (round != null) round.loggedClose.put(close[0], close[1]);
            } else if (sums != null) {
                totals = sums;
            } else if (message.equals(LogLines.SYNC_STOP)) {
                if (round != null && round.loggedAverage == null) round.stopped = true;
            }
            if (LogLines.isSyncFailure(message)) failures++;
            if (LogLines.isSyncError(message) && errorLines.size() < 20) errorLines.add(LogLines.oneLine(message));
        }
    }

    /** Gives every round without a block yet the first block of {@code blocks} with its loop number. */
    private void attachBlocks(List<ResultFiles.CloseBlock> blocks, String from) {
        for (Round round : rounds) {
            if (round.block != null) continue;
            for (ResultFiles.CloseBlock block : blocks) {
                if (block.loop() == round.number) {
                    round.block = block;
                    round.blockFrom = from;
                    blocks.remove(block);
                    break;
                }
            }
        }
    }

    private void judge() {
        List<FileSysEvent> callbacks = record.callbacks(FileSysEvent.Callback.SYNC);
        long reported = callbacks.isEmpty() ? 0 : Integer.toUnsignedLong(callbacks.get(callbacks.size() - 1).arg(1));
        if (totals != null) reported = Unsigned.max(reported, totals[1]);
        if (reported != failures && (totals != null || !callbacks.isEmpty())) {
            notes.add("the test reported " + LibraryContract.show(reported) + " failures, the log shows " + failures
                    + " counted failure lines; the larger count is taken");
        }
        failures = Unsigned.max(failures, reported);
        if (record.stateErrors() > 0) {
            errors.add("the test ended in its error state (" + record.stateErrors() + " x stateCallback(state_error))");
        }
        for (Round round : rounds) {
            if (round.block == null) {
                errors.add("round " + round.number + " has no result block in the result file, the fallback file or"
                        + " the log");
            } else {
                if (!round.blockFrom.equals("syncTest_res.txt")) {
                    notes.add("round " + round.number + ": the result block comes from " + round.blockFrom);
                }
                // After a stop the block holds the threads as they stood; a later close is only in the log.
                for (Map.Entry<Long, Long> logged : round.stopped ? Map.<Long, Long>of().entrySet()
                        : round.loggedClose.entrySet()) {
                    long thread = logged.getKey();
                    if (thread < round.block.threads() && round.block.closeUs()[(int) thread] != logged.getValue()) {
                        errors.add("round " + round.number + " thread " + thread + ": the result block says "
                                + round.block.closeUs()[(int) thread] + " us, the log " + logged.getValue() + " us");
                    }
                }
            }
            if (round.stopped) notes.add("round " + round.number + " was cut short by the stop; its block holds the"
                    + " threads as they stood");
        }
        if (started && totals == null) errors.add("the test did not reach its end (no \"total times:\" line)");
    }

    @Override
    ReportModel model() {
        RunOptions o = record.options;
        String headline = !started ? "the test did not start" : o.threads + " thread" + (o.threads == 1 ? "" : "s") + ", "
                + rounds.size() + " of " + o.rounds + " round" + (o.rounds == 1 ? "" : "s") + ", cycle limit " + o.sizeMb
                + "k (" + Fmt.grouped(o.sizeMb * 1024L) + " bytes)" + (record.interrupted ? ", stopped by " + RunMain.stopName() : "");
        ReportModel model = new ReportModel("Sync test case 1 (close time)", headline).fact("threads", o.threads)
                .fact("rounds_requested", o.rounds).fact("size_mb", o.sizeMb)
                .fact("total", totals == null ? null : Unsigned.number(totals[0]));
        List<String> labels = new ArrayList<>();
        int threads = 0;
        for (Round round : rounds) {
            labels.add("round " + round.number);
            if (round.block != null) threads = Math.max(threads, round.block.threads());
        }
        ReportModel.Chart close = model.add(new ReportModel.Chart("Close times", "Close time per thread and round",
                "close time (us)", "us", false, labels));
        model.add(new ReportModel.Note("Each group is one round, each bar one thread's close of its file, in"
                + " microseconds; a thread that did not close has no bar.", ReportModel.Shown.HTML));
        ReportModel.Chart sync = model.add(new ReportModel.Chart("Writing times", "Writing time per thread and round",
                "writing time (ms)", "ms", false, labels));
        for (int t = 0; t < threads; t++) {
            Double[] closeValues = new Double[rounds.size()];
            Double[] syncValues = new Double[rounds.size()];
            for (int r = 0; r < rounds.size(); r++) {
                ResultFiles.CloseBlock b = rounds.get(r).block;
                if (b == null || t >= b.threads()) continue;
                closeValues[r] = b.closeUs()[t] != 0 ? Unsigned.number(b.closeUs()[t]).doubleValue() : null;
                syncValues[r] = Unsigned.number(b.syncMs()[t]).doubleValue();
            }
            close.series("thread " + t, closeValues, null, null);
            sync.series("thread " + t, syncValues, null, null);
        }

        ReportModel.Table table = model.add(new ReportModel.Table("rounds", "summary.csv", "Rounds", ReportModel.Shown.BOTH))
                .column("round", "round", true).column("threads_closed", null, true).column("threads", null, true)
                .column(null, "closed", true).column("avg_close_us", null, true)
                .jsonColumn("avg_close_printed", null, true).column(null, "avg close (us)", true, Fmt::figureCell)
                .column("avg_sync_ms", null, true)
                .jsonColumn("avg_sync_printed", null, true).column(null, "avg writing (ms)", true, Fmt::figureCell).column("stopped", null, false)
                .column("block_from", null, false).column(null, "block from", false);
        ReportModel.Table perThread = model.add(new ReportModel.Table("thread_times", "threads.csv", "Threads",
                ReportModel.Shown.BOTH)).column("round", "round", true).column("thread", "thread", true)
                .column("close_us", "close (us)", true, v -> Long.valueOf(0).equals(v) ? "0 (not closed)"
                        : Fmt.groupedCell(v)).column("sync_ms", "writing (ms)", true, Fmt::groupedCell)
                .column("bytes_written", "written (bytes)", true, Fmt::groupedCell)
                .column("mib_per_s", "MiB/s with pauses", true, Fmt::figureCell);
        for (Round round : rounds) {
            ResultFiles.CloseBlock b = round.block;
            if (b == null) {
                table.row(round.number, null, null, new ReportModel.Flagged("no block"), null, null, null, null, null,
                        null, round.stopped, null, new ReportModel.Flagged(round.stopped ? "cut short by the stop" : "-"));
                continue;
            }
            table.row(round.number, b.closed(), b.threads(), b.closed() + "/" + b.threads(), b.avgCloseUs(),
                    b.avgCloseText(), Double.isFinite(b.avgCloseUs()) ? (Object) b.avgCloseUs()
                            : new ReportModel.Flagged(b.avgCloseText()), b.avgSyncMs(), b.avgSyncText(),
                    Double.isFinite(b.avgSyncMs()) ? (Object) b.avgSyncMs() : b.avgSyncText(), round.stopped, round.blockFrom,
                    round.stopped ? new ReportModel.Flagged("cut short by the stop") : round.blockFrom);
            for (int t = 0; t < b.threads(); t++) {
                Long bytes = round.written.get((long) t);
                long ms = b.syncMs()[t];
                Double rate = bytes == null || ms <= 0 ? null : bytes / (ms / 1000.0) / (1 << 20);
                perThread.row(round.number, t, Unsigned.number(b.closeUs()[t]), Unsigned.number(ms), bytes, rate);
            }
        }
        model.add(new ReportModel.Note("The averages are the library's: the close time over the threads that closed"
                + " their file, the writing time (open to the last sync) summed over all threads and divided by the same"
                + " count. A close time of 0 means the thread did not close its file. The writing time includes the"
                + " test's fixed pauses, 50 ms after each chunk that does not end a cycle and 10 ms after each cycle, so"
                + " the MiB/s (the bytes the thread's \"write_file ... len\" lines count, over its writing time) are a"
                + " floor of the storage's rate, not the rate itself. The library's averages are shown rounded; the raw"
                + " files and summary.json keep them as printed.", ReportModel.Shown.BOTH));
        model.add(new ReportModel.Lines("error_lines", "Error lines", errorLines));
        if (ApiReport.quotesClock(errorLines)) {
            model.add(new ReportModel.Note(ApiReport.CLOCK_NOTE, ReportModel.Shown.BOTH));
        }
        return model;
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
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
            if (message.startsWith("native ") && message.contains(" start! test_case=")) {
                started = true;
            } else if (loop >= 0) {
                round = new Round(loop);
                rounds.add(round);
            } else if (average != null) {
                if (round != null) round.loggedAverage = average[0];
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
                if (block.loop == round.number) {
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
        if (totals != null) reported = Math.max(reported, totals[1]);
        if (reported != failures && (totals != null || !callbacks.isEmpty())) {
            notes.add("the test reported " + reported + " failures, the log shows " + failures
                    + " counted failure lines; the larger count is taken");
        }
        failures = Math.max(failures, reported);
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
                    if (thread < round.block.threads && round.block.closeUs[(int) thread] != logged.getValue()) {
                        errors.add("round " + round.number + " thread " + thread + ": the result block says "
                                + round.block.closeUs[(int) thread] + " us, the log " + logged.getValue() + " us");
                    }
                }
            }
            if (round.stopped) notes.add("round " + round.number + " was cut short by the stop; its block holds the"
                    + " threads as they stood");
        }
        if (started && totals == null) errors.add("the test did not reach its end (no \"total times:\" line)");
    }

    @Override
    String title() {
        return "Sync test case 1 (close time)";
    }

    @Override
    String headline() {
        if (!started) return "the test did not start";
        RunOptions o = record.options;
        return o.threads + " thread" + (o.threads == 1 ? "" : "s") + ", " + rounds.size() + " of " + o.rounds
                + " round" + (o.rounds == 1 ? "" : "s") + ", write volume " + o.sizeMb + " (x 1024 bytes per cycle)"
                + (record.interrupted ? ", stopped by Ctrl-C" : "");
    }

    @Override
    String text() {
        StringBuilder out = new StringBuilder();
        for (Round round : rounds) {
            ResultFiles.CloseBlock block = round.block;
            if (block == null) {
                out.append("round ").append(round.number).append(": no result block\n\n");
                continue;
            }
            out.append(String.format("round %d: average close %s us, average writing time %s ms, %d of %d threads"
                    + " closed%s%n", round.number, block.avgCloseText, block.avgSyncText, block.closed, block.threads,
                    round.stopped ? " (cut short by the stop)" : ""));
            List<String[]> rows = new ArrayList<>();
            rows.add(new String[] {"  thread", "close (us)", "writing (ms)"});
            for (int t = 0; t < block.threads; t++) {
                rows.add(new String[] {"  " + t, closeText(block.closeUs[t]), Fmt.grouped(block.syncMs[t])});
            }
            out.append(Fmt.table(rows, "rrr")).append('\n');
        }
        out.append("The averages are the library's: the close time over the threads that closed their file, the\n"
                + "writing time (open to the last sync) summed over all threads and divided by the same count.\n"
                + "A close time of 0 means the thread did not close its file.\n");
        if (!errorLines.isEmpty()) {
            out.append("\nError lines:\n");
            for (String line : errorLines) out.append("  ").append(line).append('\n');
        }
        return out.toString();
    }

    private static String closeText(long us) {
        return us == 0 ? "0 (not closed)" : Fmt.grouped(us);
    }

    @Override
    Map<String, Csv> tables() {
        Map<String, Csv> tables = new LinkedHashMap<>();
        Csv summary = new Csv("round", "threads_closed", "threads", "avg_close_us", "avg_sync_ms", "stopped", "block_from");
        Csv threads = new Csv("round", "thread", "close_us", "sync_ms");
        for (Round round : rounds) {
            ResultFiles.CloseBlock b = round.block;
            summary.row(round.number, b == null ? null : b.closed, b == null ? null : b.threads,
                    b == null ? null : b.avgCloseUs(), b == null ? null : b.avgSyncMs(), round.stopped,
                    b == null ? null : round.blockFrom);
            if (b == null) continue;
            for (int t = 0; t < b.threads; t++) threads.row(round.number, t, b.closeUs[t], b.syncMs[t]);
        }
        tables.put("summary.csv", summary);
        tables.put("threads.csv", threads);
        return tables;
    }

    @Override
    Json.Obj json() {
        List<Object> list = Json.list();
        for (Round round : rounds) {
            ResultFiles.CloseBlock b = round.block;
            Json.Obj entry = Json.obj().put("round", round.number).put("stopped", round.stopped);
            if (b != null) {
                List<Object> threads = Json.list();
                for (int t = 0; t < b.threads; t++) {
                    threads.add(Json.obj().put("thread", t).put("close_us", b.closeUs[t]).put("sync_ms", b.syncMs[t]));
                }
                entry.put("threads_closed", b.closed).put("threads", b.threads).put("avg_close_us", b.avgCloseUs())
                        .put("avg_close_printed", b.avgCloseText).put("avg_sync_ms", b.avgSyncMs())
                        .put("avg_sync_printed", b.avgSyncText).put("block_from", round.blockFrom)
                        .put("thread_times", threads);
            }
            list.add(entry);
        }
        return Json.obj().put("threads", record.options.threads).put("rounds_requested", record.options.rounds)
                .put("size_mb", record.options.sizeMb).put("total", totals == null ? null : totals[0])
                .put("rounds", list).put("error_lines", new ArrayList<Object>(errorLines));
    }

    @Override
    String html() {
        List<String> labels = new ArrayList<>();
        int threads = 0;
        for (Round round : rounds) {
            labels.add("round " + round.number);
            if (round.block != null) threads = Math.max(threads, round.block.threads);
        }
        SvgChart close = new SvgChart("Close time per thread and round", "close time (us)", labels).unit("us");
        SvgChart sync = new SvgChart("Writing time per thread and round", "writing time (ms)", labels).unit("ms");
        for (int t = 0; t < threads; t++) {
            Double[] closeValues = new Double[rounds.size()];
            Double[] syncValues = new Double[rounds.size()];
            for (int r = 0; r < rounds.size(); r++) {
                ResultFiles.CloseBlock b = rounds.get(r).block;
                if (b == null || t >= b.threads) continue;
                closeValues[r] = b.closeUs[t] > 0 ? (double) b.closeUs[t] : null;
                syncValues[r] = (double) b.syncMs[t];
            }
            close.series("thread " + t, closeValues);
            sync.series("thread " + t, syncValues);
        }
        List<String[]> rows = new ArrayList<>();
        for (Round round : rounds) {
            ResultFiles.CloseBlock b = round.block;
            rows.add(b == null ? new String[] {Long.toString(round.number), "!no block", "", "", ""}
                    : new String[] {Long.toString(round.number), b.closed + "/" + b.threads,
                        (Double.isFinite(b.avgCloseUs()) ? "" : "!") + b.avgCloseText, b.avgSyncText,
                        round.stopped ? "!cut short by the stop" : round.blockFrom});
        }
        StringBuilder out = new StringBuilder();
        out.append(Html.section("Close times", close.svg() + Html.note("Each group is one round, each bar one"
                + " thread's close of its file, in microseconds; a thread that did not close has no bar.")));
        out.append(Html.section("Writing times", sync.svg()));
        out.append(Html.section("Rounds", Html.table(new String[] {"round", "closed", "avg close (us)",
            "avg writing (ms)", "block from"}, rows, "rrrrl")));
        if (!errorLines.isEmpty()) out.append(Html.section("Error lines", Html.pre(String.join("\n", errorLines))));
        return out.toString();
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.PrintStream;

/**
 * The progress of a running test, read from its live log records and event
 * lines: the pass and item (file API test), the round and phase (sync tests),
 * the boot (sync-reboot series), the failures counted so far and the time
 * since the start. On a terminal it is one line, rewritten in place; else a
 * plain line whenever the state changes.
 */
final class Progress {
    private final RunOptions options;
    private final PrintStream out;
    private final boolean terminal;
    private final int width;
    private final long startMillis = System.currentTimeMillis();
    private String shown = "";
    private boolean lineOpen;

    private long pass;
    private String item;
    private long round = -1;
    private String phase = "starting";
    private int boot = 1;
    private long failures;
    private long failureBase;
    private boolean stopping;
    private String lastLine;

    Progress(RunOptions options, PrintStream out, boolean terminal, int width) {
        this.options = options;
        this.out = out;
        this.terminal = terminal;
        this.width = Math.max(40, width);
    }

    synchronized void record(LogcatRecord record) {
        String message = record.message;
        lastLine = record.tag + ": " + LogLines.oneLine(message);
        if (record.tag.equals(LogLines.API_TAG)) {
            apiRecord(message);
        } else if (record.tag.equals(LogLines.SYNC_TAG)) {
            syncRecord(message);
        }
    }

    private void apiRecord(String message) {
        long index = LogLines.passIndex(message);
        String name = LogLines.item(message);
        if (LogLines.isOncePass(message)) {
            pass = 1;
            item = null;
        } else if (index >= 0) {
            pass = index;
            item = null;
        } else if (name != null) {
            item = name;
        } else if (LogLines.isFinish(message)) {
            item = null;
            phase = "finishing";
        } else if (LogLines.isApiFailure(message, item)) {
            failures++;
        } else if (LogLines.isFolderCheck(message)) {
            phase = "folder check failed";
        }
    }

    private void syncRecord(String message) {
        long loop = LogLines.loop(message);
        long curTimes = LogLines.curTimes(message);
        long[] read = LogLines.readCounters(message);
        long[] totals = LogLines.totals(message);
        int type = LogLines.deleteType(message);
        String folder = LogLines.createdFolder(message);
        if (loop >= 0) {
            round = loop;
            phase = "starting threads";
        } else if (curTimes >= 0) {
            if (round != curTimes) phase = "checking";
            round = curTimes;
        } else if (read != null) {
            failureBase = read[1];
            failures = read[1];
        } else if (totals != null) {
            failures = totals[1];
            phase = "ending";
        } else if (type >= 0) {
            phase = "checking and deleting " + (type == 0 ? "B" : "A");
        } else if (LogLines.isFirstRun(message)) {
            phase = "first run";
        } else if (folder != null) {
            phase = "writing " + folder;
        } else if (LogLines.isWriting(message) && options.test == RunOptions.Test.SYNC_CLOSE) {
            phase = "writing and syncing";
        } else if (message.contains(" close time:")) {
            phase = "closing";
        } else if (message.contains("thread join id:")) {
            phase = "joining";
        } else if (message.contains(" do_reboot ")) {
            phase = "restart requested";
        } else if (message.contains("INFO: Do close function [avg time]")) {
            phase = "round " + round + " done";
        } else if (LogLines.isFolderCheck(message)) {
            phase = "folder check failed";
        }
        if (LogLines.isSyncFailure(message)) failures++;
    }

    /** A line of the host's events file: a callback's failure count is the test's own. */
    synchronized void event(String line) {
        FileSysEvent event = EventLine.parseEvent(line);
        if (event == null) return;
        if (event.callback == FileSysEvent.Callback.API || event.callback == FileSysEvent.Callback.SYNC) {
            failures = Unsigned.max(failures, Integer.toUnsignedLong(event.arg(1)));
        }
    }

    /** A line of the series runner: a boot has ended. */
    synchronized void seriesLine(String line) {
        if (line.startsWith(SeriesReport.BOOT) && line.contains(" reboot=yes ")) {
            boot++;
            phase = "booting";
            failures = Unsigned.max(failures, failureBase);
        }
    }

    synchronized void stopping() {
        stopping = true;
        render();
        if (!terminal) out.println("run: stopping the test through its stop entry; it winds down and the results are kept");
    }

    private String state() {
        StringBuilder text = new StringBuilder(options.test.word);
        switch (options.test) {
            case API:
                if (pass == 0) {
                    text.append(" | preparing");
                } else {
                    text.append(" | pass ").append(pass);
                    if (options.passes > 0) {
                        text.append('/').append(options.passes);
                    } else if (options.minutes == 0) {
                        text.append("/1");
                    }
                    text.append(" | ").append(item != null ? item : phase.equals("starting") ? "-" : phase);
                }
                break;
            case SYNC_CLOSE:
                text.append(" | round ").append(round < 0 ? "-" : round + " (" + (round + 1) + "/" + options.rounds + ")")
                        .append(" | ").append(phase);
                break;
            default:
                text.append(" | boot ").append(boot).append(" | round ").append(round < 0 ? "-" : Long.toString(round))
                        .append(" | ").append(phase);
                break;
        }
        text.append(" | ").append(LibraryContract.show(failures)).append(failures == 1 ? " failure" : " failures");
        if (stopping) text.append(" | stopping");
        return text.toString();
    }

    /** Where the test was, for a stop that it did not follow: the state and its last log line. */
    synchronized String waitingFor() {
        return state() + (lastLine == null ? " (it logged no line)" : " (its last log line: \"" + lastLine + "\")");
    }

    /** Shows the state: on a terminal always (the time moves on), else only when it changed. */
    synchronized void render() {
        String state = state();
        String elapsed = Fmt.duration(System.currentTimeMillis() - startMillis);
        if (terminal) {
            String line = state + " | " + elapsed;
            if (line.length() > width - 1) line = line.substring(0, width - 1);
            out.print("\r" + line + "\u001b[K");
            out.flush();
            lineOpen = true;
        } else if (!state.equals(shown)) {
            out.println("[" + elapsed + "] " + state);
            out.flush();
        }
        shown = state;
    }

    /** Clears the progress line before the summary is printed. */
    synchronized void end() {
        if (terminal && lineOpen) {
            out.print("\r\u001b[K");
            out.flush();
        }
        lineOpen = false;
    }
}

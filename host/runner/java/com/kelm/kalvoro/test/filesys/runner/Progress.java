package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.device.SyncLog;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.PrintStream;

/**
 * The progress of a running test, read from its live log records, event
 * lines and series records: the pass and item (file API test, through its
 * one log reader, {@link ApiLog}), the round and phase (sync tests, through
 * the sync test's one log reader, {@link SyncLog}), the trial and boot (sync-reboot series: a boot is counted at
 * its start line), the failures counted so far and the time since the
 * start. On a terminal it is one line, rewritten in place; else a plain line
 * whenever the state changes.
 */
final class Progress {
    private final RunOptions options;
    private final PrintStream out;
    private final boolean terminal;
    private final int width;
    private final long startMillis = System.currentTimeMillis();
    private String shown = "";
    private boolean lineOpen;

    /** The file API test, read as it logs. */
    private final ApiLog api = new ApiLog();
    private String phase = "starting";
    /** The sync test's process now running (a boot of a series), read as it logs. */
    private SyncLog sync = new SyncLog();
    private int boot;
    private int trial;
    private long failures;
    /** The failures of the series' boots before the one now running: a new boot starts from them. */
    private long seriesFailures;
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
            syncRecord(record);
        }
    }

    private void apiRecord(String message) {
        api.add(message);
        if (api.finished) phase = "finishing";
        else if (!api.folderLines.isEmpty()) phase = "folder check failed";
        failures = Unsigned.max(failures, api.failures);
    }

    private void syncRecord(LogcatRecord record) {
        if (LibraryContract.SYNC_START.matches(record.message)) {
            // A new start of the sync test: the next boot of a series.
            seriesFailures = Unsigned.max(seriesFailures, failures);
            sync = new SyncLog();
            boot++;
        }
        sync.add(record);
        phase = sync.phase();
        failures = Unsigned.max(seriesFailures, sync.failures());
    }

    /** A line of the host's events file: a callback's failure count is the test's own. */
    synchronized void event(String line) {
        FileSysEvent event = EventLine.parseEvent(line);
        if (event == null) return;
        if (event.callback == FileSysEvent.Callback.API || event.callback == FileSysEvent.Callback.SYNC) {
            failures = Unsigned.max(failures, Integer.toUnsignedLong(event.arg(1)));
        }
    }

    /** A line of the series' records: a trial begins, a boot has ended and the power comes on for the next. */
    synchronized void seriesLine(String line) {
        SeriesRecords.Record record;
        try {
            record = SeriesRecords.parse(line);
        } catch (IllegalArgumentException e) {
            return;
        }
        if (record instanceof SeriesRecords.Trial) {
            trial = record.trial();
            boot = 0;
            sync = new SyncLog();
            failures = 0;
            seriesFailures = 0;
            phase = "starting";
        } else if (record instanceof SeriesRecords.Boot ended && (ended.rebootRequested() || ended.cutShort())) {
            phase = "booting";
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
                long pass = api.passIndex();
                String item = api.shownItem();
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
                long round = sync.round();
                text.append(" | round ").append(round < 0 ? "-" : round + " (" + (round + 1) + "/" + options.rounds + ")")
                        .append(" | ").append(phase);
                break;
            default:
                if (options.trials > 1) text.append(" | trial ").append(Math.max(trial, 1)).append('/').append(options.trials);
                text.append(" | boot ").append(Math.max(boot, 1)).append(" | round ")
                        .append(sync.round() < 0 ? "-" : Long.toUnsignedString(sync.round())).append(" | ").append(phase);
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

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.time.Duration;
import java.time.LocalDateTime;
import java.time.format.DateTimeParseException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;

/**
 * One start of the sync test read from its log, record by record: the one
 * reader of the sync test's lines, for the progress line while the test
 * runs, for the series' records after each boot (the round, the check of
 * the round before, the folder written, the counters read, the failures
 * logged) and for the deep check (each worker's file and cycles). Feed it
 * the records of one process (one boot of a series) in order; records of
 * other tags are left alone.
 */
public final class SyncLog {
    /** One worker of a sync-reboot round: its file and the cycles its log shows written and synced. */
    public static final class Worker {
        /** The worker's folder, "/sdcard/.../sync_files/A", and index, or null before their lines. */
        String folder;
        Integer index;
        final List<Long> cycles = new ArrayList<>();
        /** The "write_file" record of each cycle. */
        final List<LogcatRecord> lines = new ArrayList<>();
        int durable;
        /** The last cycle waits for the worker's next line, which comes after that cycle's sync returned. */
        boolean open;
        /** An error line followed a cycle: its sync did not succeed, and no later cycle counts. */
        boolean failed;

        /** The worker's file ("/sdcard/.../A/sync_TestFile_0.txt"), or null while its folder or index is unknown. */
        public String file() {
            return folder == null || index == null ? null : folder + "/" + String.format(LibraryContract.TEST_FILE_NAME,
                    index);
        }

        /** The bytes of the cycles that the log shows synced. */
        public long durableBytes() {
            long bytes = 0;
            for (int i = 0; i < durable; i++) bytes += cycles.get(i);
            return bytes;
        }

        /** The bytes of every cycle that the log shows written. */
        public long loggedBytes() {
            long bytes = 0;
            for (long cycle : cycles) bytes += cycle;
            return bytes;
        }

        public int cycles() {
            return cycles.size();
        }

        /** The worker's index (its file's number), or null before its line. */
        public Integer index() {
            return index;
        }

        /** Each cycle's length in bytes, in order. */
        public List<Long> cycleLengths() {
            return List.copyOf(cycles);
        }

        /** Each cycle's "write_file" record, in order. */
        public List<LogcatRecord> lines() {
            return List.copyOf(lines);
        }

        public int durableCycles() {
            return durable;
        }
    }

    private int testCase = -1;
    private int startThreads;
    private boolean started;
    private long round = -1;
    private int roundLines;
    private int lastType = -1;
    private boolean firstRun;
    private boolean exception;
    private boolean roundFailed;
    private String wrote;
    private long[] read;
    private long[] totals;
    private boolean stopEntry;
    private long failuresLogged;
    private final List<String> checkLines = new ArrayList<>();
    private final Map<Integer, Worker> workers = new LinkedHashMap<>();
    private boolean cleanUpStarted;
    private boolean onceStarted;
    private boolean countersStored;
    private boolean flagStored;
    private boolean restartAsked;
    private boolean stateDamaged;
    private int checkFailures;
    private final List<String> otherFailures = new ArrayList<>();
    private String phase = "starting";
    private LocalDateTime first;
    private LocalDateTime last;

    /** Reads the next record of the process. */
    public void add(LogcatRecord record) {
        LocalDateTime time = time(record);
        if (time != null) {
            if (first == null) first = time;
            last = time;
        }
        if (!record.tag.equals(LibraryContract.SYNC_TAG)) return;
        String message = record.message;
        Matcher start = LibraryContract.SYNC_START.match(message);
        long loop = LogLines.loop(message);
        long curTimes = LogLines.curTimes(message);
        long[] counters = LogLines.readCounters(message);
        long[] pair = LogLines.totals(message);
        int type = LogLines.deleteType(message);
        String folder = LogLines.createdFolder(message);
        if (start != null) {
            started = true;
            try {
                testCase = Integer.parseInt(start.group(1));
            } catch (NumberFormatException e) {
                testCase = -1;
            }
            try {
                startThreads = Math.max(0, Integer.parseInt(start.group(2)));
            } catch (NumberFormatException e) {
                startThreads = Integer.MAX_VALUE;  // more threads than an int
            }
        } else if (loop >= 0) {
            round = loop;
            phase = "starting threads";
        } else if (curTimes >= 0) {
            if (round != curTimes) phase = "checking";
            round = curTimes;
            roundLines++;
        } else if (counters != null) {
            read = counters;
        } else if (pair != null) {
            totals = pair;
            phase = "ending";
        } else if (type >= 0) {
            lastType = type;
            phase = "checking and deleting " + (type == LibraryContract.LAST_TYPE_WROTE_B ? "B" : "A");
        } else if (LogLines.isFirstRun(message)) {
            firstRun = true;
            phase = "first run";
        } else if (LogLines.isException(message)) {
            exception = true;
        } else if (folder != null) {
            wrote = folder;
            phase = "writing " + folder;
        } else if (LogLines.isWriting(message) && testCase == 1) {
            phase = "writing and syncing";
        } else if (LogLines.closeTime(message) != null) {
            phase = "closing";
        } else if (LogLines.isJoin(message)) {
            phase = "joining";
        } else if (LogLines.isReboot(message)) {
            phase = "restart requested";
        } else if (LogLines.closeAverage(message) != null) {
            phase = "round " + round + " done";
        } else if (LogLines.isFolderCheck(message)) {
            phase = "folder check failed";
        } else if (message.equals(LogLines.SYNC_STOP)) {
            stopEntry = true;
        }
        if (LibraryContract.SYNC_DELETE_TYPE.matches(message)) cleanUpStarted = true;
        if (LibraryContract.SYNC_ONCE_START.matches(message)) onceStarted = true;
        if (LibraryContract.SYNC_COUNTERS_STORED.matches(message)) countersStored = true;
        if (LibraryContract.SYNC_FLAG_STORED.matches(message)) flagStored = true;
        if (LibraryContract.SYNC_REBOOT.matches(message)) restartAsked = true;
        if (LibraryContract.SYNC_STATE_DAMAGED.matches(message)) {
            stateDamaged = true;
        } else if (LibraryContract.SYNC_CHECK_FAILED.matches(message)) {
            checkFailures++;
        } else if (LogLines.isSyncFailure(message)) {
            otherFailures.add(LogLines.oneLine(message));
        }
        if (LibraryContract.SYNC_CHECK_FAILED.matches(message)) {
            roundFailed = true;
        } else if (roundLines == 1 && LogLines.isSyncError(message) && !LogLines.isException(message)) {
            checkLines.add(LogLines.oneLine(message));
        }
        if (LogLines.isSyncFailure(message)) failuresLogged++;
        worker(record);
    }

    /** The deep check's part: each worker's folder, index and cycles, by the thread that logged them. */
    private void worker(LogcatRecord record) {
        String message = record.message;
        Worker worker = workers.get(record.tid);
        String folder = LogLines.createdFolderPath(message);
        if (folder != null) {
            worker = workers.computeIfAbsent(record.tid, tid -> new Worker());
            worker.folder = folder;
            return;
        }
        if (worker == null) return;  // not a worker of the round
        if (worker.open) {
            worker.open = false;
            if (LogLines.isWorkerError(message)) worker.failed = true;
            else if (!worker.failed) worker.durable = worker.cycles.size();
        }
        int index = LogLines.workerIndex(message);
        if (index >= 0) {
            worker.index = index;
            return;
        }
        long[] length = LogLines.writingLength(message);
        if (length != null) {
            worker.cycles.add(length[1] * LibraryContract.CHUNK_UNIT);
            worker.lines.add(record);
            worker.open = true;
        }
    }

    private static LocalDateTime time(LogcatRecord record) {
        try {
            return LocalDateTime.parse(record.date + "T" + record.time);
        } catch (DateTimeParseException e) {
            return null;
        }
    }

    /** True once the test's start line was read. */
    public boolean started() {
        return started;
    }

    /** The round in progress (a close-time round from 0, a sync-reboot round from 1), or -1. */
    public long round() {
        return round;
    }

    /** What the test is doing, for the progress line. */
    public String phase() {
        return phase;
    }

    /** The failures counted so far by the test's own log: those it read from its counters file, and the ones logged since. */
    public long failures() {
        if (totals != null) return totals[1];
        return (read == null ? 0 : read[1]) + failuresLogged;
    }

    /** The thread count of the test's start line (0 before it). */
    public int startThreads() {
        return startThreads;
    }

    /** The workers of the round, in the order they named their folders. */
    public List<Worker> workers() {
        return List.copyOf(workers.values());
    }

    /** The protocol's steps that the records show, as the windows of a cut read them. */
    public ProtocolSteps steps() {
        return new ProtocolSteps(round < 0 ? null : round, cleanUpStarted, onceStarted, countersStored, flagStored,
                restartAsked, totals != null);
    }

    /** The failures the records show, as the outcome of a cut before this boot reads them. */
    public CutOutcome.Failures failureLines() {
        return new CutOutcome.Failures(started, roundLines >= 2, checkFailures > 0, stateDamaged,
                List.copyOf(otherFailures), totals == null ? null : totals[1]);
    }

    /** What the records of the boot showed: the reading that the series' boot record carries. */
    public SeriesRecords.Reading reading(int unreadable) {
        long millis = first == null || last == null ? -1 : Duration.between(first, last).toMillis();
        return new SeriesRecords.Reading(started, round < 0 ? null : round, roundLines >= 2, lastType < 0 ? null : lastType,
                firstRun, exception, roundFailed, wrote, SeriesRecords.Counts.of(read), SeriesRecords.Counts.of(totals),
                stopEntry, failuresLogged, List.copyOf(checkLines), millis, unreadable);
    }

    /** The reading of {@code records}, one process's. */
    public static SyncLog of(List<LogcatRecord> records) {
        SyncLog log = new SyncLog();
        for (LogcatRecord record : records) log.add(record);
        return log;
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * A recorded boot's log records and its durability boundaries in one order,
 * for a cut right after boundary k: which records were logged before the
 * power went there.
 *
 * Both are stamped on one clock: the host's log capture reads the machine's
 * CLOCK_REALTIME for each record before writing it, the storage reads the
 * same clock for each boundary, under its record's lock, before the call
 * returns to its thread. The state after boundary k stands until boundary
 * k + 1 is made, so a cut right before boundary k + 1's stamp leaves it; a
 * record counts as logged before that cut when every time its local date
 * and time can stand for (both passes of an hour that summer time repeats)
 * is earlier than that stamp. That is sound for what the records claim: a
 * line that follows a sync in its thread was stamped after that sync
 * returned, so after the sync's boundary was stamped; a record before
 * boundary k + 1's stamp therefore claims nothing that a boundary after k
 * made durable. Records of the same microsecond as the stamp count as after
 * it.
 *
 * The order holds only while the clock does not jump and the two sides name
 * the same threads; it is checked, and {@link #unordered} says why it
 * cannot be trusted: the boundaries' stamps go back, a thread's records go
 * back, or a worker's sync of its file is stamped before that thread logged
 * as many cycles as it had synced (a sync comes after its cycle's
 * "write_file" line).
 */
public final class BoundaryOrder {
    private final List<LogcatRecord> records;
    /** Each record's earliest and latest possible time (microseconds since the epoch), or null when unreadable. */
    private final List<long[]> times = new ArrayList<>();
    private final List<Boundary> boundaries;
    private final String unordered;

    public BoundaryOrder(List<LogcatRecord> records, List<Boundary> boundaries, List<ZoneId> zones) {
        this.records = List.copyOf(records);
        this.boundaries = List.copyOf(boundaries);
        for (LogcatRecord record : records) {
            long[] candidates = RecordTime.epochMicros(record, zones);
            if (candidates.length == 0) {
                times.add(null);
                continue;
            }
            long low = Long.MAX_VALUE;
            long high = Long.MIN_VALUE;
            for (long candidate : candidates) {
                low = Math.min(low, candidate);
                high = Math.max(high, candidate);
            }
            times.add(new long[] {low, high});
        }
        this.unordered = check();
    }

    /** Why the records and the boundaries cannot be put in one order, or null when they can. */
    public String unordered() {
        return unordered;
    }

    /**
     * The records logged before a cut right after boundary {@code k} (0: the
     * record's start), in their order: every one after the last boundary.
     */
    public List<LogcatRecord> before(long k) {
        if (k >= boundaries.size()) return records;
        long next = boundaries.get((int) k).micros();
        List<LogcatRecord> before = new ArrayList<>();
        for (int i = 0; i < records.size(); i++) {
            long[] time = times.get(i);
            if (time != null && time[1] < next) before.add(records.get(i));
        }
        return before;
    }

    private String check() {
        for (int i = 0; i < times.size(); i++) {
            if (times.get(i) == null) return "a log record's time cannot be read: " + records.get(i).time;
        }
        for (int i = 1; i < boundaries.size(); i++) {
            if (boundaries.get(i).micros() < boundaries.get(i - 1).micros()) {
                return "the storage's clock went back between boundaries " + i + " and " + (i + 1);
            }
        }
        Map<Integer, Long> lastOfThread = new HashMap<>();
        Map<Integer, List<Long>> writes = new HashMap<>();
        for (int i = 0; i < records.size(); i++) {
            LogcatRecord record = records.get(i);
            long low = times.get(i)[0];
            Long last = lastOfThread.put(record.tid, low);
            if (last != null && low < last) {
                return "the log's clock went back in thread " + record.tid + " (at " + record.time + ")";
            }
            if (record.tag.equals(LibraryContract.SYNC_TAG) && LibraryContract.SYNC_WRITING.matches(record.message)) {
                writes.computeIfAbsent(record.tid, tid -> new ArrayList<>()).add(times.get(i)[0]);
            }
        }
        Map<Long, Integer> synced = new HashMap<>();
        for (Boundary boundary : boundaries) {
            boolean testFile = boundary.path() != null && boundary.path().contains("/" + testFileBase());
            if (!testFile || !(boundary.kind().equals("fsync") || boundary.kind().equals("fdatasync"))) continue;
            List<Long> cycles = writes.get((int) boundary.tid());
            if (cycles == null) continue;  // not a thread that logged cycles (the record names another task)
            int syncs = synced.merge(boundary.tid(), 1, Integer::sum);
            long logged = cycles.stream().filter(time -> time <= boundary.micros()).count();
            if (logged < syncs) {
                return "boundary " + boundary.number() + " (" + boundary.kind() + " of " + boundary.path() + " by thread "
                        + boundary.tid() + ") is stamped before that thread had logged its cycle: the log's and the"
                        + " storage's clocks or threads do not agree";
            }
        }
        return null;
    }

    /** "sync_TestFile_": the head of every worker file's name. */
    private static String testFileBase() {
        String name = LibraryContract.TEST_FILE_NAME;
        return name.substring(0, name.indexOf('%'));
    }
}

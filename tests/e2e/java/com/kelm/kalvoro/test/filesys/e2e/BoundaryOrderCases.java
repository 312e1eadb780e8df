package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.Boundary;
import com.kelm.kalvoro.test.filesys.device.BoundaryExploration;
import com.kelm.kalvoro.test.filesys.device.BoundaryOrder;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.time.LocalDateTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;

/**
 * The order of a recorded boot's log records and its boundaries, as tables:
 * which records a cut right after boundary k counts as logged before it,
 * the checks that refuse an order that cannot be trusted (a clock that went
 * back, a sync stamped before its thread logged its cycle), the boundaries'
 * lines and the points a stride explores. Plain Java.
 */
public final class BoundaryOrderCases {
    private BoundaryOrderCases() {}

    private static final ZoneId UTC = ZoneOffset.UTC;
    private static final LocalDateTime T0 = LocalDateTime.of(2026, 12, 25, 8, 0, 0);
    private static final long T0_MICROS = T0.toEpochSecond(ZoneOffset.UTC) * 1_000_000L;
    private static final String FILE = "/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt";

    /** A record of thread {@code tid} at {@code micros} after T0. */
    private static LogcatRecord record(long micros, int tid, String message) {
        LocalDateTime at = T0.plusNanos(micros * 1000);
        return new LogcatRecord(at.toLocalDate().toString(), at.format(DateTimeFormatter.ofPattern("HH:mm:ss.SSSSSS")), 1,
                tid, 4, "Kalvoro_filesys_sync", message);
    }

    private static LogcatRecord write(long micros, int tid) {
        return record(micros, tid, "[syncTest]: INFO write_file thread id:" + tid + ", len:4(kB), Deta:1(us) Time:x");
    }

    private static Boundary sync(long number, long micros, int tid) {
        return new Boundary(number, "fsync", tid, T0_MICROS + micros, FILE, null);
    }

    private static List<String> messages(List<LogcatRecord> records) {
        List<String> messages = new ArrayList<>();
        for (LogcatRecord r : records) messages.add(r.message.substring(0, Math.min(40, r.message.length())));
        return messages;
    }

    public static void main(String[] args) {
        Checks.run("boundary-order", () -> {
            before();
            refused();
            lines();
        });
    }

    /** A worker's cycle, its sync, its next cycle; another thread's line between the two boundaries. */
    private static void before() {
        LogcatRecord w1 = write(100, 7);
        LogcatRecord other = record(250, 8, "[syncTest]: INFO -- create Dir:x");
        LogcatRecord w2 = write(300, 7);
        LogcatRecord atStamp = record(400, 8, "[syncTest]: INFO -- pthread sync_running... index:1. Time:x");
        List<Boundary> boundaries = List.of(sync(1, 200, 7), sync(2, 400, 7));
        BoundaryOrder order = new BoundaryOrder(List.of(w1, other, w2, atStamp), boundaries, List.of(UTC));
        equal(null, order.unordered(), "a sound order");
        // k, the records logged before a cut right after boundary k
        Object[][] cases = {
            {0L, List.of(w1)},
            {1L, List.of(w1, other, w2)},
            {2L, List.of(w1, other, w2, atStamp)},
        };
        for (Object[] c : cases) {
            equal(messages(castRecords(c[1])), messages(order.before((Long) c[0])), "the records before a cut after "
                    + c[0]);
        }
    }

    @SuppressWarnings("unchecked")
    private static List<LogcatRecord> castRecords(Object list) {
        return (List<LogcatRecord>) list;
    }

    /** Orders that cannot be trusted, each refused with its reason. */
    private static void refused() {
        Object[][] cases = {
            {"a sync stamped before its thread's cycle line", List.of(write(300, 7)), List.of(sync(1, 200, 7)),
                "is stamped before that thread had logged its cycle"},
            {"two syncs after one cycle line", List.of(write(100, 7), write(500, 7)), List.of(sync(1, 200, 7),
                sync(2, 300, 7)), "is stamped before that thread had logged its cycle"},
            {"the storage's clock going back", List.of(write(100, 7)), List.of(sync(1, 300, 7), sync(2, 200, 8)),
                "the storage's clock went back"},
            {"a thread's records going back", List.of(write(300, 7), write(100, 7)), List.of(),
                "the log's clock went back in thread 7"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            BoundaryOrder order = new BoundaryOrder((List<LogcatRecord>) c[1], (List<Boundary>) c[2], List.of(UTC));
            check(order.unordered() != null && order.unordered().contains((String) c[3]), c[0] + ": "
                    + order.unordered());
        }
        // A sync by a task that logged no cycle (another program, the storage's own) is not the worker's to check.
        BoundaryOrder stranger = new BoundaryOrder(List.of(write(100, 7)), List.of(sync(1, 50, 99)), List.of(UTC));
        equal(null, stranger.unordered(), "a sync of a thread that logged no cycle");
    }

    private static void lines() {
        Boundary rename = Boundary.parse("9 rename tid=4712 time=1767772800.000123 bytes=0 path=/Kalvoro/a%20b.tmp"
                + " to=/Kalvoro/a%20b");
        equal(new Boundary(9, "rename", 4712, 1767772800_000123L, "/Kalvoro/a b.tmp", "/Kalvoro/a b"), rename,
                "a rename's line");
        Boundary fsync = Boundary.parse("2 fsync tid=1 time=5.000006 bytes=1048576 size=3145728 path=" + FILE);
        equal(5_000_006L, fsync.micros(), "a sync's line: its time");
        try {
            Boundary.parse("2 fsync tid=1 bytes=1 path=/x");
            check(false, "a line without its time is refused");
        } catch (IllegalArgumentException e) {
            check(e.getMessage().startsWith("not a boundary of the record"), e.getMessage());
        }
        // count, stride, the points explored
        Object[][] strides = {
            {5, 1, List.of(1L, 2L, 3L, 4L, 5L)}, {10, 4, List.of(4L, 8L, 10L)}, {8, 4, List.of(4L, 8L)},
            {3, 10, List.of(3L)}, {0, 3, List.of()},
        };
        for (Object[] c : strides) {
            equal(c[2], BoundaryExploration.points((Integer) c[0], (Integer) c[1]), c[0] + " boundaries, stride " + c[1]);
        }
    }
}

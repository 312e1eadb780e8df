package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.GlibcRandom;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;

/**
 * The deep check's reading of the synced bytes, on crafted files: a boot's
 * records as the library logs them (each cycle's "write_file" line at its own
 * time with its Deta), and a file per case whose synced cycles hold what the
 * case says. Bytes the library can have written pass (a cycle's own draw,
 * another worker's, an earlier second of the cycle, an hour that summer time
 * repeats); zeros, a hole, another second's bytes and a block of a foreign
 * byte fail, each with its bytes named.
 */
public final class SyncedContentCases {
    private static final String FOLDER = "/sdcard/Kalvoro/filesys_sync/sync_files/A";
    private static final String FILE_0 = FOLDER + "/sync_TestFile_0.txt";
    private static final String DAY = "2025-01-31";
    private static final List<ZoneId> UTC = List.of(ZoneOffset.UTC);

    private SyncedContentCases() {}

    /** One cycle of a worker: its record's local time, its Deta (µs) and its length (kB). */
    private record Cycle(String date, String time, long detaMicros, int kB) {
        Cycle(String time, long detaMicros, int kB) {
            this(DAY, time, detaMicros, kB);
        }
    }

    /** One run of a file: so many bytes of one value (a hole when the value is -1). */
    private record Run(int length, int value) {}

    /** A case: the boot's workers and cycles, file 0's runs (the other workers' files hold their own draws), the verdict. */
    private record Case(String name, int threads, List<Cycle> cycles, List<ZoneId> zones, List<Run> file0,
            Function<String, Boolean> verdictOk, String expected) {}

    public static void main(String[] args) {
        Checks.run("synced-content", () -> {
            E2eRun run = E2eRun.start();
            Path storage = run.dir.resolve("storage");
            Files.createDirectories(storage.resolve(FOLDER.substring("/sdcard/".length())));
            for (Case c : cases()) judge(storage, c);
        });
    }

    /** Seconds since the epoch of 08:00:SS UTC of the fixture's day. */
    private static long at(int seconds) {
        return LocalDateTime.parse(DAY + "T08:00:00").toEpochSecond(ZoneOffset.UTC) + seconds;
    }

    /** The low byte of rand() number {@code draw} (from 0) after srand(second). */
    private static int draw(long second, int draw) {
        return GlibcRandom.firstDraws(second, draw + 1)[draw] & 0xff;
    }

    /** The bytes of the first {@code draws} draws of every second from {@code first} to {@code last}. */
    private static Set<Integer> drawn(long first, long last, int draws) {
        Set<Integer> bytes = new HashSet<>();
        for (long second = first; second <= last; second++) {
            for (int k = 0; k < draws; k++) bytes.add(draw(second, k));
        }
        return bytes;
    }

    /** A byte no worker of {@code draws} draws per second gives anywhere near the fixture's cycles (08:00:00 to 08:01:00). */
    private static int foreign(int draws) {
        Set<Integer> near = drawn(at(-5), at(65), draws);
        for (int value = 1; value < 256; value++) {
            if (!near.contains(value)) return value;
        }
        throw new IllegalStateException("every byte is drawn near the fixture");
    }

    private static List<Run> runs(int... lengthsAndValues) {
        List<Run> runs = new ArrayList<>();
        for (int i = 0; i < lengthsAndValues.length; i += 2) runs.add(new Run(lengthsAndValues[i], lengthsAndValues[i + 1]));
        return runs;
    }

    /**
     * Worker 0 logs three cycles: 4 kB at 08:00:10.3 (Deta 0.25 s: seconds 9
     * and 10 with the second before the start), 8 kB at 08:00:12.7 (Deta 0.4
     * s: 11 and 12), 4 kB at 08:00:15.1 (Deta 0.9 s: 13 to 15). Its bytes:
     * 0 to 4095, 4096 to 12287, 12288 to 16383.
     */
    private static final List<Cycle> THREE = List.of(new Cycle("08:00:10.300000", 250_000, 4),
            new Cycle("08:00:12.700000", 400_000, 8), new Cycle("08:00:15.100000", 900_000, 4));

    private static List<Case> cases() {
        int own1 = draw(at(10), 0);
        int own2 = draw(at(12), 0);
        int own3 = draw(at(15), 0);
        int foreign = foreign(2);
        // The fixture's own conditions, without which a case would not test what it says.
        check(!drawn(at(9), at(15), 2).contains(0), "fixture: no worker draws a byte 0 in the seconds of the cycles");
        check(!drawn(at(11), at(12), 2).contains(draw(at(40), 0)), "fixture: second 40's byte is not one of cycle 2's");
        long zeroSecond = at(20);
        while (draw(zeroSecond, 0) != 0) zeroSecond++;
        String zeroTime = LocalDateTime.ofEpochSecond(zeroSecond, 500_000_000, ZoneOffset.UTC).toLocalTime() + "000";
        int only33rd = -1;
        Set<Integer> first32 = drawn(at(29), at(30), 32);
        for (int k = 32; k < 64 && only33rd < 0; k++) {
            if (!first32.contains(draw(at(30), k))) only33rd = draw(at(30), k);
        }
        check(only33rd >= 0, "fixture: a byte that only a 33rd or later draw of second 30 gives");
        // 02:30 of 27 October 2024 comes twice in Berlin, first at +02:00, then at +01:00.
        List<ZoneId> berlin = List.of(ZoneId.of("Europe/Berlin"));
        long summer = LocalDateTime.parse("2024-10-27T02:30:00").toEpochSecond(ZoneOffset.ofHours(2));
        long winter = LocalDateTime.parse("2024-10-27T02:30:00").toEpochSecond(ZoneOffset.ofHours(1));
        List<Cycle> repeatedHour = List.of(new Cycle("2024-10-27", "02:30:00.600000", 100_000, 2));

        String wrote = " wrote data)";
        return List.of(
                new Case("each cycle holds its own second's first draw", 2, THREE, UTC,
                        runs(4096, own1, 8192, own2, 4096, own3), null, "passed"),
                new Case("another worker's draw, an earlier second of the cycle, two chunks in a cycle", 2, THREE, UTC,
                        runs(2048, draw(at(10), 1), 2048, draw(at(9), 0), 3072, draw(at(11), 1), 5120, own2,
                                4096, draw(at(13), 0)), null, "passed"),
                new Case("bytes after the synced ones are not judged by their seconds", 2, THREE, UTC,
                        runs(4096, own1, 8192, own2, 4096, own3, 8192, foreign), null, "passed"),
                new Case("a cycle whose time is 0 (a clock set back) allows any byte", 2,
                        List.of(new Cycle("08:00:10.300000", 0, 4)), UTC, runs(4096, foreign), null, "passed"),
                new Case("the hour that summer time repeats: the earlier pass of it", 2, repeatedHour, berlin,
                        runs(2048, draw(summer, 0)), null, "passed"),
                new Case("the hour that summer time repeats: the later pass of it", 2, repeatedHour, berlin,
                        runs(2048, draw(winter, 0)), null, "passed"),
                new Case("zeros in a cycle whose second gives the fill byte 0 are bytes it wrote", 2,
                        List.of(new Cycle(zeroTime, 100_000, 4)), UTC, runs(4096, 0), null, "passed"),
                new Case("with 32 workers the 32nd draw after a srand is a fill byte", 32,
                        List.of(new Cycle("08:00:30.200000", 100_000, 2)), UTC, runs(2048, draw(at(30), 31)), null,
                        "passed"),
                new Case("the size kept without its data: zeros in every synced cycle", 2, THREE, UTC,
                        runs(16384, 0), null, "FAILED: " + FILE_0 + " lost synced bytes 0 to 16383 (16384 bytes of"
                        + " zeros where cycle 1, logged at 08:00:10.300000," + wrote),
                new Case("a hole where cycle 2 was synced", 2, THREE, UTC,
                        runs(4096, own1, 8192, -1, 4096, own3), null, "FAILED: " + FILE_0 + " lost synced bytes 4096"
                        + " to 12287 (8192 bytes of zeros where cycle 2, logged at 08:00:12.700000," + wrote),
                new Case("another worker's bytes from another second in cycle 2", 2, THREE, UTC,
                        runs(4096, own1, 8192, draw(at(40), 0), 4096, own3),
                        v -> v.contains("(its fill bytes:") && v.contains(hex(own2)), "FAILED: "
                        + FILE_0 + " synced bytes 4096 to 12287 (8192 bytes) hold " + hex(draw(at(40), 0)) + ", which"
                        + " no worker can have drawn in the seconds of cycle 2, logged at 08:00:12.700000"),
                new Case("a block of a foreign byte inside cycle 3", 2, THREE, UTC,
                        runs(4096, own1, 8192, own2, 1024, own3, 1024, foreign, 2048, own3), null, "FAILED: " + FILE_0
                        + " synced bytes 13312 to 14335 (1024 bytes) hold " + hex(foreign)),
                new Case("with 32 workers, a byte only a 33rd draw gives is foreign", 32,
                        List.of(new Cycle("08:00:30.200000", 100_000, 2)), UTC, runs(2048, only33rd), null,
                        "FAILED: " + FILE_0 + " synced bytes 0 to 2047 (2048 bytes) hold " + hex(only33rd)));
    }

    private static String hex(int value) {
        return String.format("0x%02x", value);
    }

    private static void judge(Path storage, Case c) throws Exception {
        List<LogcatRecord> boot = boot(c.threads, c.cycles);
        Path path = storage.resolve(FILE_0.substring("/sdcard/".length()));
        write(path, c.file0);
        DurabilityCheck.Result result = DurabilityCheck.check(boot, storage, c.zones);
        DurabilityCheck.Row row = null;
        for (DurabilityCheck.Row candidate : result.rows) {
            if (candidate.file.equals(FILE_0)) row = candidate;
        }
        if (!check(row != null, c.name + ": a row for file 0 in\n" + result.table())) return;
        long durable = 0;
        for (Cycle cycle : c.cycles) durable += cycle.kB * 1024L;
        equal(durable, row.durableBytes, c.name + ": every cycle is synced");
        if (c.expected.equals("passed")) {
            equal("passed", row.verdict, c.name);
        } else {
            check(row.verdict.startsWith(c.expected), c.name + "\n  expected: " + c.expected + "...\n  actual:   "
                    + row.verdict);
            if (c.verdictOk != null) check(c.verdictOk.apply(row.verdict), c.name + ": the fill bytes are named: "
                    + row.verdict);
        }
    }

    /** The file with the case's runs; a run of value -1 is a hole (the file is extended past it). */
    private static void write(Path path, List<Run> runs) throws Exception {
        Files.deleteIfExists(path);
        try (RandomAccessFile file = new RandomAccessFile(path.toFile(), "rw")) {
            long at = 0;
            for (Run run : runs) {
                if (run.value >= 0) {
                    byte[] bytes = new byte[run.length];
                    Arrays.fill(bytes, (byte) run.value);
                    file.seek(at);
                    file.write(bytes);
                }
                at += run.length;
            }
            file.setLength(at);
        }
    }

    /**
     * A boot of {@code threads} workers (each logs its folder and index on a
     * thread of its own) in which worker 0 logs {@code cycles} and then its
     * "sync 100 times finish!" line, so that every cycle is synced.
     */
    private static List<LogcatRecord> boot(int threads, List<Cycle> cycles) {
        String date = cycles.get(0).date;
        List<LogcatRecord> boot = new ArrayList<>();
        boot.add(new LogcatRecord(date, "00:00:00.000000", 42, 100, 4, LibraryContract.SYNC_TAG,
                "native e2e start! test_case=2 test_threads=" + threads + " test_times=1 test_size_MB=0"));
        for (int worker = 0; worker < threads; worker++) {
            int tid = 101 + worker;
            boot.add(new LogcatRecord(date, "00:00:00.000000", 42, tid, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO -- create Dir:" + FOLDER + "\n"));
            boot.add(new LogcatRecord(date, "00:00:00.000000", 42, tid, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO -- pthread sync_running... index:" + worker + ". Time:x\n"));
        }
        for (Cycle cycle : cycles) {
            boot.add(new LogcatRecord(cycle.date, cycle.time, 42, 101, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO write_file thread id:0, len:" + cycle.kB + "(kB), Deta:" + cycle.detaMicros
                    + "(us) Time:Fri Jan 31 16:00:00 2025 \n"));
        }
        Cycle last = cycles.get(cycles.size() - 1);
        boot.add(new LogcatRecord(last.date, last.time, 42, 101, 4, LibraryContract.SYNC_TAG,
                "[syncTest]: INFO -- sync 100 times finish! thread num:0, Time:x\n"));
        return boot;
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.GlibcRandom;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The deep check on captured lines and files: a boot's log as the library
 * writes it (two workers on their own threads, the main thread between them),
 * and a storage folder holding what a cut left.
 */
public final class DurabilityCheckCases {
    private static final String FOLDER = "/sdcard/Kalvoro/filesys_sync/sync_files/A";
    private static final String FILE_0 = FOLDER + "/sync_TestFile_0.txt";
    private static final String FILE_1 = FOLDER + "/sync_TestFile_1.txt";
    private static final int MAIN = 100;
    private static final int WORKER_0 = 101;
    private static final int WORKER_1 = 102;
    /** The boot's records are logged at 08:00:00 UTC of this day, with Deta 1 ms. */
    private static final List<ZoneId> UTC = List.of(ZoneOffset.UTC);
    private static final long SECOND = 1738310400L;
    /** Fill bytes of those seconds: rand() after srand(the record's second), the first and the second draw. */
    private static final int A = fill(SECOND, 0);
    private static final int B = fill(SECOND, 1);
    private static final int C = fill(SECOND - 1, 0);
    private static final int D = fill(SECOND - 1, 1);

    private DurabilityCheckCases() {}

    public static void main(String[] args) {
        Checks.run("durability-check", () -> {
            E2eRun run = E2eRun.start();
            Path storage = run.dir.resolve("storage");
            Files.createDirectories(storage.resolve("Kalvoro/filesys_sync/sync_files/A"));
            cases(storage);
        });
    }

    private static int fill(long second, int draw) {
        return GlibcRandom.firstDraws(second, draw + 1)[draw] & 0xff;
    }

    private static DurabilityCheck.Result deepCheck(List<LogcatRecord> boot, Path storage) throws Exception {
        return DurabilityCheck.check(boot, storage, UTC);
    }

    private static LogcatRecord line(int tid, String message) {
        return new LogcatRecord("2025-01-31", "08:00:00.000000", 42, tid, 4, LibraryContract.SYNC_TAG, message);
    }

    private static LogcatRecord cycle(int tid, int index, long kB) {
        return line(tid, "[syncTest]: INFO write_file thread id:" + index + ", len:" + kB
                + "(kB), Deta:1000(us) Time:2025-01-31 16:00:00\n");
    }

    /**
     * The boot: worker 0 logs cycles of 3 and 5 kB and then asks for the
     * restart (all its cycles durable: 8192 bytes); worker 1 logs cycles of 2
     * and 4 kB and nothing after the second (durable 2048 of 6144 bytes). The
     * main thread logs between them: it closes no worker's cycle.
     */
    private static List<LogcatRecord> boot(LogcatRecord afterWorker1) {
        List<LogcatRecord> boot = new ArrayList<>(List.of(
                line(MAIN, "native e2e start! test_case=2 test_threads=2 test_times=1 test_size_MB=-1"),
                line(WORKER_0, "[syncTest]: INFO -- create Dir:" + FOLDER + "\n"),
                line(WORKER_0, "[syncTest]: INFO -- pthread sync_running... index:0. Time:x\n"),
                line(WORKER_1, "[syncTest]: INFO -- create Dir:" + FOLDER + "\n"),
                line(WORKER_1, "[syncTest]: INFO -- pthread sync_running... index:1. Time:x\n"),
                cycle(WORKER_0, 0, 3),
                cycle(WORKER_1, 1, 2),
                line(MAIN, "[syncTest]: INFO -- Main create thread :1. Time:x\n"),
                cycle(WORKER_0, 0, 5)));
        if (afterWorker1 != null) boot.add(afterWorker1);
        boot.add(cycle(WORKER_1, 1, 4));
        boot.add(line(MAIN, "[syncTest]: thread join id:0, Time :x \n"));
        boot.add(line(WORKER_0, "[syncTest]: INFO -- sync 100 times finish! thread num:0, Time:x\n"));
        boot.add(line(WORKER_0, "[syncTest] INFO --- do_reboot . Time:x\n"));
        return boot;
    }

    private static byte[] runs(Object... lengthsAndBytes) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < lengthsAndBytes.length; i += 2) {
            byte[] run = new byte[(Integer) lengthsAndBytes[i]];
            Arrays.fill(run, (byte) (int) (Integer) lengthsAndBytes[i + 1]);
            out.write(run, 0, run.length);
        }
        return out.toByteArray();
    }

    private static void put(Path storage, String file, byte[] content) throws Exception {
        Path path = storage.resolve(file.substring("/sdcard/".length()));
        Files.deleteIfExists(path);
        Files.write(path, content);
    }

    private static DurabilityCheck.Row row(DurabilityCheck.Result result, String file) {
        for (DurabilityCheck.Row row : result.rows) {
            if (row.file.equals(file)) return row;
        }
        throw new AssertionError("no row for " + file + " in\n" + result.table());
    }

    private static void cases(Path storage) throws Exception {
        // Everything durable found, and more than the log proves for worker 1.
        put(storage, FILE_0, runs(3072, A, 5120, B));
        put(storage, FILE_1, runs(2048, C, 1024, D));
        DurabilityCheck.Result result = deepCheck(boot(null), storage);
        equal(2, result.rows.size(), "one row per worker");
        DurabilityCheck.Row zero = row(result, FILE_0);
        equal(8192L, zero.durableBytes, "the restarting worker's cycles are all durable");
        equal(8192L, zero.loggedBytes, "worker 0's logged bytes");
        equal("2 runs", zero.shape, "worker 0's shape");
        equal("passed", zero.verdict, "worker 0's verdict");
        DurabilityCheck.Row one = row(result, FILE_1);
        equal(2048L, one.durableBytes, "worker 1's last cycle is not proven synced");
        equal(6144L, one.loggedBytes, "worker 1's logged bytes");
        equal(3072L, one.foundBytes, "worker 1's file");
        equal("passed", one.verdict, "unsynced bytes kept are no failure");
        check(result.passed(), "the round passes");

        // A lost synced kilobyte, as a worker that does not flush its stream
        // before the fsync loses it.
        put(storage, FILE_0, runs(3072, A, 4096, B));
        result = deepCheck(boot(null), storage);
        check(!result.passed(), "a lost synced byte fails the round");
        equal(List.of("FAILED: " + FILE_0 + " lost synced bytes 7168 to 8191 (1024 bytes)"), result.failures(),
                "the verdict names the file and the bytes");
        DurabilityCheck.Row failed = row(result, FILE_0);
        equal(List.of(8192L, 8192L, 2, 2, 7168L, "2 runs", false), List.of(failed.durableBytes, failed.loggedBytes,
                failed.cycles, failed.durableCycles, failed.foundBytes, failed.shape, failed.passed), "the row's figures");

        // A missing file.
        Files.delete(storage.resolve(FILE_0.substring("/sdcard/".length())));
        result = deepCheck(boot(null), storage);
        equal("FAILED: " + FILE_0 + " lost synced bytes 0 to 8191 (8192 bytes, the file is missing)",
                row(result, FILE_0).verdict, "a missing file");
        equal(-1L, row(result, FILE_0).foundBytes, "missing is -1");

        // Bytes that no chunk wrote: a run that is not a multiple of 1024.
        put(storage, FILE_0, runs(3072, A, 1000, 0x78, 4120, B));
        result = deepCheck(boot(null), storage);
        equal("FAILED: " + FILE_0 + " content broken: run of 0x78 at byte 3072 is 1000 bytes",
                row(result, FILE_0).verdict, "a broken shape");
        equal(8192L, row(result, FILE_0).foundBytes, "the size of a broken file is still counted");

        // A failed fsync after a cycle: that cycle and the later ones are not durable.
        put(storage, FILE_0, runs(8192, A));
        result = deepCheck(boot(line(WORKER_1,
                "[syncTest]: ERROR: fsync file " + FILE_1 + " failed. INFO:Input/output error \n")), storage);
        equal(0L, row(result, FILE_1).durableBytes, "no cycle of worker 1 is durable after its failed fsync");
        equal("passed", row(result, FILE_1).verdict, "nothing promised, nothing lost");

        // A link in place of the file is not followed.
        Path link = storage.resolve(FILE_0.substring("/sdcard/".length()));
        Files.delete(link);
        Path outside = storage.getParent().resolve("outside.txt");
        Files.write(outside, runs(8192, A));
        Files.createSymbolicLink(link, outside);
        result = deepCheck(boot(null), storage);
        check(!row(result, FILE_0).passed && row(result, FILE_0).shape.startsWith("a link stands at "),
                "a link fails and is not read: " + row(result, FILE_0).verdict);
        Files.delete(link);

        // A log of several boots: the last boot's rows.
        put(storage, FILE_0, runs(8192, A));
        List<LogcatRecord> two = new ArrayList<>(boot(null));
        two.add(line(MAIN, "native e2e start! test_case=2 test_threads=2 test_times=1 test_size_MB=-1"));
        two.add(line(MAIN, "[syncTest]: INFO -- Main create thread :0. Time:x\n"));
        List<List<LogcatRecord>> boots = DurabilityCheck.boots(two);
        equal(2, boots.size(), "two boots");
        equal(0, deepCheck(boots.get(1), storage).rows.size(), "the second boot wrote nothing");
        equal(2, deepCheck(boots.get(0), storage).rows.size(), "the first boot's two files");
    }
}

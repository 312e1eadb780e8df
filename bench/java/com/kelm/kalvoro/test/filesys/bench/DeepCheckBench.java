package com.kelm.kalvoro.test.filesys.bench;

import com.kelm.kalvoro.test.filesys.device.DurabilityCheck;
import com.kelm.kalvoro.test.filesys.device.GlibcRandom;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.LocalDateTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * The deep check's cost: how many synced bytes per second it checks (size,
 * shape and content), against a plain read of the same files.
 *
 * <pre>DeepCheckBench STORAGE MIB RUNS</pre>
 *
 * writes two workers' files of MIB MiB in all under STORAGE (as a boot of
 * the library leaves them: 100 cycles each, every chunk the fill byte of its
 * second) with the boot's records, checks them RUNS times and reads them
 * RUNS times, and prints the best of each as a figure line of bench/run.
 */
public final class DeepCheckBench {
    private static final String FOLDER = "/sdcard/Kalvoro/filesys_sync/sync_files/A";
    private static final List<ZoneId> UTC = List.of(ZoneOffset.UTC);
    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("HH:mm:ss.SSSSSS");

    private DeepCheckBench() {}

    public static void main(String[] args) throws IOException {
        Path storage = Paths.get(args[0]);
        long mib = Long.parseLong(args[1]);
        int runs = Integer.parseInt(args[2]);
        List<LogcatRecord> boot = writeBoot(storage, mib * 1024 * 1024 / 2);
        long checked = 0;
        double bestCheck = Double.MAX_VALUE;
        for (int run = 0; run < runs; run++) {
            long start = System.nanoTime();
            DurabilityCheck.Result result = DurabilityCheck.check(boot, storage, UTC);
            bestCheck = Math.min(bestCheck, (System.nanoTime() - start) / 1e9);
            if (!result.passed()) throw new IllegalStateException("the bench's own files failed:\n" + result.table());
            checked = result.rows.stream().mapToLong(row -> row.durableBytes).sum();
        }
        double bestRead = Double.MAX_VALUE;
        for (int run = 0; run < runs; run++) {
            long start = System.nanoTime();
            for (int worker = 0; worker < 2; worker++) read(file(storage, worker));
            bestRead = Math.min(bestRead, (System.nanoTime() - start) / 1e9);
        }
        System.out.printf("deep_check.bytes_per_second: %.0f MiB/s (reported, %d MiB of synced bytes in 2 files:"
                + " size, shape and each block's fill byte; best of %d)%n", checked / bestCheck / 1048576.0,
                checked / 1048576, runs);
        System.out.printf("deep_check.read_bytes_per_second: %.0f MiB/s (reported, the same files only read; best of"
                + " %d)%n", checked / bestRead / 1048576.0, runs);
    }

    private static Path file(Path storage, int worker) {
        return storage.resolve(FOLDER.substring("/sdcard/".length())).resolve("sync_TestFile_" + worker + ".txt");
    }

    private static void read(Path file) throws IOException {
        byte[] buffer = new byte[1 << 16];
        try (InputStream in = Files.newInputStream(file)) {
            while (in.read(buffer) > 0) {
                // only read
            }
        }
    }

    /**
     * Two workers' files of about {@code bytes} each, 100 cycles of one
     * chunk each, logged 50 ms apart; their records, every cycle synced.
     */
    private static List<LogcatRecord> writeBoot(Path storage, long bytes) throws IOException {
        LocalDateTime start = LocalDateTime.of(2025, 1, 31, 8, 0, 0);
        String date = start.toLocalDate().toString();
        List<LogcatRecord> boot = new ArrayList<>();
        boot.add(new LogcatRecord(date, "08:00:00.000000", 1, 1, 4, LibraryContract.SYNC_TAG,
                "native bench start! test_case=2 test_threads=2 test_times=1 test_size_MB=0"));
        Files.createDirectories(file(storage, 0).getParent());
        Random sizes = new Random(1);
        long cycleBytes = Math.max(1024, bytes / 100 / 1024 * 1024);
        for (int worker = 0; worker < 2; worker++) {
            int tid = 10 + worker;
            boot.add(new LogcatRecord(date, "08:00:00.000000", 1, tid, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO -- create Dir:" + FOLDER + "\n"));
            boot.add(new LogcatRecord(date, "08:00:00.000000", 1, tid, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO -- pthread sync_running... index:" + worker + ". Time:x\n"));
            byte[] chunk = new byte[(int) cycleBytes * 2];
            try (OutputStream out = Files.newOutputStream(file(storage, worker))) {
                for (int cycle = 0; cycle < 100; cycle++) {
                    LocalDateTime logged = start.plusNanos((cycle + 1) * 50_000_000L);
                    long second = logged.toEpochSecond(ZoneOffset.UTC);
                    int fill = GlibcRandom.firstDraws(second, 1)[0] & 0xff;
                    int length = (int) ((cycleBytes / 2048 + sizes.nextInt((int) (cycleBytes / 1024))) * 1024);
                    Arrays.fill(chunk, 0, length, (byte) fill);
                    out.write(chunk, 0, length);
                    boot.add(new LogcatRecord(date, logged.format(TIME), 1, tid, 4, LibraryContract.SYNC_TAG,
                            "[syncTest]: INFO write_file thread id:" + worker + ", len:" + length / 1024
                            + "(kB), Deta:40000(us) Time:x \n"));
                }
            }
            boot.add(new LogcatRecord(date, "08:00:06.000000", 1, tid, 4, LibraryContract.SYNC_TAG,
                    "[syncTest]: INFO -- pthread_exit... index:" + worker + ". Time:x\n"));
        }
        return boot;
    }
}

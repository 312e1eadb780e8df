package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.Channels;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The deep check of a sync-reboot round after a power cut: for each file the
 * round's workers wrote, the bytes that were durable at the cut by the boot's
 * own log lines, against the bytes found on the storage, and the content's
 * shape.
 *
 * A worker logs its "write_file" line when a cycle's writing ends, right
 * before that cycle's fsync; its next line comes after the fsync returned.
 * So a cycle is durable once the same worker (the same thread of the log)
 * logged any further line that is not an error line; the worker that asked
 * for the restart logged its "sync 100 times finish!" line after its last
 * fsync. The lines and the workers are read by {@link SyncLog}. A file's durable bytes are the sum of
 * its durable cycles' lengths: every byte written in a cycle is in that
 * cycle's sync when the worker flushes its stream before the fsync. (A worker
 * that does not flush keeps up to 3 KiB of each cycle in its stream's buffer,
 * out of that sync: the check then reports those bytes as lost, which they
 * are, since the test counted them as synced.)
 *
 * The content is made of chunks, each a run of one byte whose length is a
 * multiple of 1024: any run of another length is bytes that no chunk wrote.
 * The synced bytes must moreover be the fill bytes of their cycle's seconds
 * ({@link SyncedContent}): zeros or another second's bytes there fail.
 *
 * It works on any folder that stood at /sdcard during the boot (the forgetful
 * storage's mount or backing folder, a mounted disk image), never follows a
 * link and never opens anything but a regular file.
 */
public final class DurabilityCheck {
    /** The device path under which the log names the files. */
    private static final String DEVICE_ROOT = DeviceStorage.SDCARD.toString();
    private static final long CHUNK_UNIT = LibraryContract.CHUNK_UNIT;

    /** One file of the round. */
    public static final class Row {
        /** The file's device path, "/sdcard/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt". */
        public final String file;
        /** Bytes of the cycles that the log shows synced. */
        public final long durableBytes;
        /** Bytes of every cycle the log shows written. */
        public final long loggedBytes;
        /** Cycles logged, and of them durable. */
        public final int cycles;
        public final int durableCycles;
        /** The file's size on the storage, or -1 when it is missing (or not a regular file). */
        public final long foundBytes;
        /** "N runs" when every run of one byte is a multiple of 1024 bytes ("empty", "missing"), else where it breaks. */
        public final String shape;
        public final boolean shapeOk;
        /** Null when the synced bytes are ones their cycles can have written, else what is wrong with them. */
        public final String content;
        /** True when every durable byte was found, as its cycle can have written it, and the shape holds. */
        public final boolean passed;
        /** "passed", or "FAILED: ..." naming the file's lost bytes or broken content. */
        public final String verdict;

        Row(String file, long durableBytes, long loggedBytes, int cycles, int durableCycles, long foundBytes,
                String shape, boolean shapeOk, String content) {
            this.file = file;
            this.durableBytes = durableBytes;
            this.loggedBytes = loggedBytes;
            this.cycles = cycles;
            this.durableCycles = durableCycles;
            this.foundBytes = foundBytes;
            this.shape = shape;
            this.shapeOk = shapeOk;
            this.content = content;
            long found = Math.max(foundBytes, 0);
            if (found < durableBytes) {
                passed = false;
                verdict = "FAILED: " + file + " lost synced bytes " + found + " to " + (durableBytes - 1) + " ("
                        + (durableBytes - found) + " bytes" + (foundBytes < 0 ? ", the file is missing" : "") + ")";
            } else if (!shapeOk) {
                passed = false;
                verdict = "FAILED: " + file + " content broken: " + shape;
            } else if (content != null) {
                passed = false;
                verdict = "FAILED: " + file + " " + content;
            } else {
                passed = true;
                verdict = "passed";
            }
        }
    }

    /** The rows of one round. */
    public static final class Result {
        public final List<Row> rows;

        Result(List<Row> rows) {
            this.rows = List.copyOf(rows);
        }

        public boolean passed() {
            return rows.stream().allMatch(row -> row.passed);
        }

        /** The verdicts of the rows that failed. */
        public List<String> failures() {
            List<String> failures = new ArrayList<>();
            for (Row row : rows) {
                if (!row.passed) failures.add(row.verdict);
            }
            return failures;
        }

        /** A table for people: file, bytes durable by the log, bytes found, shape, verdict. */
        public String table() {
            StringBuilder table = new StringBuilder(String.format("%-60s %14s %14s %14s  %-24s %s%n", "file",
                    "durable (log)", "logged", "found", "shape", "verdict"));
            for (Row row : rows) {
                table.append(String.format("%-60s %,14d %,14d %14s  %-24s %s%n", row.file, row.durableBytes,
                        row.loggedBytes, row.foundBytes < 0 ? "missing" : String.format("%,d", row.foundBytes),
                        row.shape, row.verdict));
            }
            if (rows.isEmpty()) table.append("(the boot wrote no file)\n");
            return table.toString();
        }
    }

    private DurabilityCheck() {}

    /**
     * Checks the files that the boot whose records are {@code boot} wrote,
     * on {@code storage}, the folder that stood at /sdcard.
     */
    public static Result check(List<LogcatRecord> boot, Path storage) throws IOException {
        return check(SyncLog.of(boot), storage, RecordTime.hostZones());
    }

    /** The same, for boots that ran in one of {@code zones} (the zone turns the records' times into the seconds of their cycles). */
    public static Result check(List<LogcatRecord> boot, Path storage, List<ZoneId> zones) throws IOException {
        return check(SyncLog.of(boot), storage, zones);
    }

    /**
     * Checks the files of the workers that {@code log}, a boot's log read
     * whole, names, on {@code storage}; the boot ran in one of {@code zones}.
     */
    public static Result check(SyncLog log, Path storage, List<ZoneId> zones) throws IOException {
        List<Row> rows = new ArrayList<>();
        List<SyncLog.Worker> workers = log.workers();
        int running = (int) workers.stream().filter(worker -> worker.index() != null).count();
        FillBytes fill = new FillBytes(Math.max(running, log.startThreads()));
        for (SyncLog.Worker worker : workers) {
            String file = worker.file();
            if (file == null) continue;
            SyncedContent content = SyncedContent.of(worker.lines().subList(0, worker.durableCycles()),
                    worker.cycleLengths().subList(0, worker.durableCycles()), fill, zones);
            Found found = examine(storage, file, content);
            rows.add(new Row(file, worker.durableBytes(), worker.loggedBytes(), worker.cycles(), worker.durableCycles(),
                    found.size, found.shape, found.shapeOk, content.finding()));
        }
        return new Result(rows);
    }

    /** The boots of a logcat file that several boots appended to, split at the sync test's start lines. */
    public static List<List<LogcatRecord>> boots(List<LogcatRecord> records) {
        List<List<LogcatRecord>> boots = new ArrayList<>();
        for (LogcatRecord record : records) {
            if (record.tag.equals(LibraryContract.SYNC_TAG) && LibraryContract.SYNC_START.matches(record.message)) {
                boots.add(new ArrayList<>());
            }
            if (!boots.isEmpty()) boots.get(boots.size() - 1).add(record);
        }
        return boots;
    }

    private static final class Found {
        long size = -1;
        String shape = "missing";
        boolean shapeOk = true;
    }

    /** Reads the file at the device path {@code file} below {@code storage}, without following a link. */
    private static Found examine(Path storage, String file, SyncedContent content) throws IOException {
        Found found = new Found();
        if (!file.startsWith(DEVICE_ROOT + "/")) {
            found.shape = "not under " + DEVICE_ROOT;
            found.shapeOk = false;
            return found;
        }
        Path relative = Paths.get(file.substring(DEVICE_ROOT.length() + 1)).normalize();
        if (relative.isAbsolute() || relative.startsWith("..")) {
            found.shape = "outside the storage";
            found.shapeOk = false;
            return found;
        }
        Path path = storage;
        for (Path part : relative) {
            path = path.resolve(part);
            if (Files.isSymbolicLink(path)) {
                found.shape = "a link stands at " + path;
                found.shapeOk = false;
                return found;
            }
        }
        BasicFileAttributes attributes;
        try {
            attributes = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (IOException e) {
            return found;  // missing
        }
        if (!attributes.isRegularFile()) {
            found.shape = "not a regular file";
            found.shapeOk = false;
            return found;
        }
        try (InputStream in = Channels.newInputStream(
                Files.newByteChannel(path, Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)))) {
            byte[] buffer = new byte[1 << 16];
            long offset = 0;
            long runStart = 0;
            int runByte = -1;
            long runs = 0;
            for (int n; (n = in.read(buffer)) > 0; ) {
                content.accept(buffer, 0, n);
                for (int i = 0; i < n; i++) {
                    int value = buffer[i] & 0xff;
                    if (value != runByte) {
                        if (runByte >= 0 && !endRun(found, runByte, runStart, offset + i)) {
                            return finish(found, offset + n, in, content);
                        }
                        runByte = value;
                        runStart = offset + i;
                        runs++;
                    }
                }
                offset += n;
            }
            found.size = offset;
            if (runByte >= 0 && !endRun(found, runByte, runStart, offset)) return found;
            found.shape = runs == 0 ? "empty" : runs + (runs == 1 ? " run" : " runs");
        }
        return found;
    }

    private static boolean endRun(Found found, int value, long start, long end) {
        if ((end - start) % CHUNK_UNIT == 0) return true;
        found.shapeOk = false;
        found.shape = String.format("run of 0x%02x at byte %d is %d bytes", value, start, end - start);
        return false;
    }

    /** Counts the rest of a file whose shape already broke. */
    private static Found finish(Found found, long offset, InputStream in, SyncedContent content) throws IOException {
        byte[] buffer = new byte[1 << 16];
        for (int n; (n = in.read(buffer)) > 0; ) {
            content.accept(buffer, 0, n);
            offset += n;
        }
        found.size = offset;
        return found;
    }

    /**
     * {@code DurabilityCheck LOGCAT STORAGE [BOOT]}: checks the files of boot
     * BOOT (from 1; default the last) of the logcat file on the folder STORAGE
     * that stood at /sdcard. Prints one durability record per file (the
     * series' records) and the table; exit status 0 when every row passed, 1
     * when one failed, 2 on bad usage.
     */
    public static void main(String[] args) throws IOException {
        if (args.length < 2 || args.length > 3) {
            System.err.println("usage: DurabilityCheck LOGCAT STORAGE [BOOT]");
            System.exit(2);
        }
        List<List<LogcatRecord>> boots = boots(LogcatRecord.read(Paths.get(args[0])));
        int boot = args.length == 3 ? Integer.parseInt(args[2]) : boots.size();
        if (boot < 1 || boot > boots.size()) {
            System.err.println("DurabilityCheck: the log holds " + boots.size() + " boots, not boot " + boot);
            System.exit(2);
        }
        Result result = check(boots.get(boot - 1), Paths.get(args[1]));
        for (Row row : result.rows) System.out.println(SeriesRecords.line(SeriesRecords.DurabilityRow.of(1, boot, row)));
        System.out.print(result.table());
        System.exit(result.passed() ? 0 : 1);
    }
}

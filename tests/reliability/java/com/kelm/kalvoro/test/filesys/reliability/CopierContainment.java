package com.kelm.kalvoro.test.filesys.reliability;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.stream.Stream;

/**
 * The host's result copier (libfilesys_host_log.so) on hostile storage: a link
 * to a private file of a canary folder outside /sdcard, a link to /dev/zero, a
 * FIFO, a device, a folder, a file with a second name, and files around the
 * 64 MiB limit stand where a result file belongs. Each case is copied in a
 * fresh copy folder within a bounded time; only regular files are copied, no
 * wider readable than they are, at most 64 MiB, and what is left out or cut is
 * named in copy-notes.txt. The canary's bytes and modes stay as they were.
 */
public final class CopierContainment {
    private static final Path SOURCE = Paths.get("/sdcard/filesys_debug.log");
    private static final long LIMIT = 64L * 1024 * 1024;
    private static final int SECONDS = 10;

    private CopierContainment() {}

    /** What stands at the source and what the copier must make of it. */
    private interface Plant {
        void at(Path source, Path canary) throws Exception;
    }

    private static final class Case {
        final String name;
        final Plant plant;
        final long copiedBytes;  // -1: no copy
        final String note;       // the note's text after the source's path, or null
        final String copyMode;   // the copy's permissions, or null

        Case(String name, Plant plant, long copiedBytes, String note, String copyMode) {
            this.name = name;
            this.plant = plant;
            this.copiedBytes = copiedBytes;
            this.note = note;
            this.copyMode = copyMode;
        }
    }

    private static String notCopied(String what) {
        return " was not copied: it is " + what + ", and only regular files are copied";
    }

    private static final List<Case> CASES = List.of(
            new Case("link to a private file outside the storage",
                    (source, canary) -> Files.createSymbolicLink(source, canary.resolve("private")), -1,
                    notCopied("a link"), null),
            new Case("link to /dev/zero", (source, canary) -> Files.createSymbolicLink(source, Paths.get("/dev/zero")),
                    -1, notCopied("a link"), null),
            new Case("FIFO", (source, canary) -> run("mkfifo", source.toString()), -1, notCopied("a FIFO"), null),
            new Case("device", (source, canary) -> run("mknod", source.toString(), "c", "1", "5"), -1,
                    notCopied("a device"), null),
            new Case("folder", (source, canary) -> Files.createDirectory(source), -1, notCopied("a folder"), null),
            new Case("second name of another file", (source, canary) -> {
                Path other = source.resolveSibling("other");
                Files.write(other, "another application's file\n".getBytes(StandardCharsets.US_ASCII));
                Files.createLink(source, other);
            }, -1, notCopied("a file with a second name elsewhere"), null),
            new Case("larger than 64 MiB", (source, canary) -> pattern(source, LIMIT + 1000), LIMIT,
                    " is larger than 64 MiB: its copy holds only the first 64 MiB", null),
            new Case("exactly 64 MiB", (source, canary) -> pattern(source, LIMIT), LIMIT, null, null),
            new Case("private regular file", (source, canary) -> {
                Files.write(source, "private block\n".getBytes(StandardCharsets.US_ASCII));
                Files.setPosixFilePermissions(source, PosixFilePermissions.fromString("rw-------"));
            }, 14, null, "rw-------"));

    public static void main(String[] args) throws Exception {
        Path canary = Files.createTempDirectory(Paths.get("/tmp"), "filesys-copier-canary-");
        Files.write(canary.resolve("private"), "canary: private bytes\n".getBytes(StandardCharsets.US_ASCII));
        Files.setPosixFilePermissions(canary.resolve("private"), PosixFilePermissions.fromString("rw-------"));
        ExecutorService copier = Executors.newSingleThreadExecutor(r -> {
            Thread thread = new Thread(r, "copier");
            thread.setDaemon(true);
            return thread;
        });
        try {
            Map<String, String> before = CanaryFolder.snapshot(canary);
            for (Case c : CASES) {
                deleteTree(SOURCE);
                Files.deleteIfExists(SOURCE.resolveSibling("other"));
                Path copies = Files.createTempDirectory("filesys-copies-");
                c.plant.at(SOURCE, canary);
                Path copy = copies.resolve(SOURCE.getFileName());
                Future<String> copied = copier.submit(() -> {
                    try {
                        HostLog.copyFiles(new String[] {SOURCE.toString()}, new String[] {copy.toString()});
                        return null;
                    } catch (IOException e) {
                        return e.getMessage();
                    }
                });
                String error;
                try {
                    error = copied.get(SECONDS, TimeUnit.SECONDS);
                } catch (TimeoutException e) {
                    check(false, c.name + ": the copy did not end within " + SECONDS + " s");
                    break;  // the copier thread is stuck: the later cases cannot run
                }
                if (c.copiedBytes < 0) {
                    check(!Files.exists(copy, LinkOption.NOFOLLOW_LINKS), c.name + ": no copy");
                    check(error != null && error.contains(SOURCE.toString()),
                            c.name + ": the copy reports the file: " + error);
                } else {
                    equal(null, error, c.name + ": copied without error");
                    check(Files.isRegularFile(copy, LinkOption.NOFOLLOW_LINKS), c.name + ": a regular copy");
                    if (Files.isRegularFile(copy, LinkOption.NOFOLLOW_LINKS)) {
                        equal(c.copiedBytes, Files.size(copy), c.name + ": the copy's size");
                        check(samePrefix(SOURCE, copy, c.copiedBytes), c.name + ": the copy's bytes");
                        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(copy);
                        if (c.copyMode != null) {
                            equal(c.copyMode, PosixFilePermissions.toString(mode), c.name + ": the copy's mode");
                        }
                        check(!mode.contains(PosixFilePermission.OTHERS_WRITE), c.name + ": not writable by others");
                    }
                }
                List<String> notes = notes(copies);
                equal(c.note == null ? List.of() : List.of(SOURCE + c.note), notes, c.name + ": the notes");
                CanaryFolder.unchanged(before, canary, c.name + ": the canary outside /sdcard is unchanged");
                deleteTree(copies);
            }
        } finally {
            deleteTree(SOURCE);
            deleteTree(canary);
        }
        Checks.finish();
    }

    private static List<String> notes(Path copies) throws IOException {
        Path notes = copies.resolve("copy-notes.txt");
        return Files.exists(notes) ? Files.readAllLines(notes, StandardCharsets.UTF_8) : new ArrayList<>();
    }

    /** A file of `size` bytes that counts through the byte values. */
    private static void pattern(Path file, long size) throws IOException {
        byte[] block = new byte[1 << 20];
        for (int i = 0; i < block.length; i++) block[i] = (byte) i;
        try (var out = Files.newOutputStream(file)) {
            for (long left = size; left > 0; left -= block.length) out.write(block, 0, (int) Math.min(left, block.length));
        }
    }

    private static boolean samePrefix(Path source, Path copy, long length) throws IOException {
        try (var a = Files.newInputStream(source); var b = Files.newInputStream(copy)) {
            byte[] x = new byte[1 << 16];
            byte[] y = new byte[1 << 16];
            for (long left = length; left > 0;) {
                int want = (int) Math.min(left, x.length);
                int got = a.readNBytes(x, 0, want);
                if (got != want || b.readNBytes(y, 0, want) != want) return false;
                if (!Arrays.equals(x, 0, want, y, 0, want)) return false;
                left -= want;
            }
            return b.read() < 0;
        }
    }

    private static void run(String... command) throws Exception {
        Process process = new ProcessBuilder(command).inheritIO().start();
        if (process.waitFor() != 0) throw new IOException(String.join(" ", command) + " failed");
    }

    private static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) return;
        if (!Files.isDirectory(root, LinkOption.NOFOLLOW_LINKS)) {
            Files.delete(root);
            return;
        }
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : paths.sorted((a, b) -> b.compareTo(a)).toArray(Path[]::new)) Files.delete(path);
        }
    }
}

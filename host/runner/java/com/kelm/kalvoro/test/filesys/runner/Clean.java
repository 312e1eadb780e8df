package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * ./run clean [--older-than DAYS] [--dry-run]: removes what runs kept under
 * the project: the storage folders var/storage-* that a run with failures
 * left, the virtual disk images (boots/disk.img, boots/trial-K/disk.img) in
 * the output folders under results/, and with --older-than the whole output
 * folders of runs older than that. Only a folder that holds the runner's
 * mark ({@link RunLock#FILE}, saying what the runner made it as) counts as
 * the runner's, never one by its name alone, and never one whose mark a run
 * holds locked (a run in progress). Everything is looked at and removed
 * relative to an open folder, never through a link: a link is removed as a
 * link, and what it points to is not touched.
 */
final class Clean {
    /** What clean found to remove: its path below the project, what it is, and the bytes of its files. */
    record Found(String shown, String what, long bytes) {}

    private final Path root;
    private final Instant before;
    private final boolean dryRun;
    final List<Found> removed = new ArrayList<>();
    final List<String> leftAlone = new ArrayList<>();
    final List<String> problems = new ArrayList<>();

    Clean(Path root, Instant before, boolean dryRun) {
        this.root = root;
        this.before = before;
        this.dryRun = dryRun;
    }

    static int run(RunOptions options, Path root, PrintStream out) throws RunError {
        Instant before = options.olderThanDays < 0 ? null : Instant.now().minus(Duration.ofDays(options.olderThanDays));
        Clean clean = new Clean(root, before, options.dryRun);
        clean.sweep();
        clean.print(out);
        return clean.problems.isEmpty() ? RunError.PASSED : RunError.FAILURES;
    }

    /** Looks through var/ and results/ and removes (or, for a dry run, only lists) what is the runner's. */
    void sweep() throws RunError {
        try (SecureDirectoryStream<Path> var = open(root.resolve("var"))) {
            if (var != null) {
                for (String name : names(var)) {
                    if (name.startsWith("storage-")) folder(var, "var/" + name, name, Set.of(RunLock.Made.STORAGE));
                }
            }
        } catch (IOException e) {
            problems.add("cannot read " + root.resolve("var") + " (" + Fmt.reason(e) + ")");
        }
        try (SecureDirectoryStream<Path> results = open(root.resolve("results"))) {
            if (results != null) {
                for (String name : names(results)) {
                    folder(results, "results/" + name, name, Set.of(RunLock.Made.RESULTS, RunLock.Made.COMPARE));
                }
            }
        } catch (IOException e) {
            problems.add("cannot read " + root.resolve("results") + " (" + Fmt.reason(e) + ")");
        }
    }

    /**
     * One entry of var/ or results/: a folder marked as {@code kinds} by the
     * runner is removed whole when it is a storage folder or older than the
     * cut-off; of a newer output folder only its disk images.
     */
    private void folder(SecureDirectoryStream<Path> parent, String shown, String name, Set<RunLock.Made> kinds) {
        BasicFileAttributes attributes = attributes(parent, name);
        if (attributes == null || !attributes.isDirectory()) {
            if (attributes != null && attributes.isSymbolicLink()) leftAlone.add(shown + ": a link, not followed");
            return;
        }
        try (SecureDirectoryStream<Path> folder = parent.newDirectoryStream(name(name), LinkOption.NOFOLLOW_LINKS)) {
            Mark mark = mark(folder);
            if (mark == null || !kinds.contains(mark.made)) {
                leftAlone.add(shown + ": no mark of the runner (" + RunLock.FILE + "), so not known as a run's; remove"
                        + " it by hand if it is");
                return;
            }
            try (Mark held = mark) {
                if (held.lock == null) {
                    leftAlone.add(shown + ": in use by a run in progress");
                    return;
                }
                boolean old = before != null && held.modified.isBefore(before);
                if (mark.made == RunLock.Made.STORAGE && (before == null || old)) {
                    remove(parent, folder, name, shown, "kept storage folder");
                } else if (mark.made != RunLock.Made.STORAGE && old) {
                    remove(parent, folder, name, shown, "output folder");
                } else if (mark.made == RunLock.Made.RESULTS && before == null) {
                    images(folder, shown);
                }
            }
        } catch (IOException e) {
            problems.add("cannot clean " + shown + " (" + Fmt.reason(e) + ")");
        }
    }

    /** The disk images of an output folder: boots/disk.img, and boots/trial-K/disk.img of several trials. */
    private void images(SecureDirectoryStream<Path> folder, String shown) throws IOException {
        BasicFileAttributes boots = attributes(folder, "boots");
        if (boots == null || !boots.isDirectory()) return;
        try (SecureDirectoryStream<Path> bootFolder = folder.newDirectoryStream(name("boots"), LinkOption.NOFOLLOW_LINKS)) {
            image(bootFolder, shown + "/boots");
            for (String trial : names(bootFolder)) {
                BasicFileAttributes attributes = attributes(bootFolder, trial);
                if (!trial.startsWith("trial-") || attributes == null || !attributes.isDirectory()) continue;
                try (SecureDirectoryStream<Path> trialFolder = bootFolder.newDirectoryStream(name(trial),
                        LinkOption.NOFOLLOW_LINKS)) {
                    image(trialFolder, shown + "/boots/" + trial);
                }
            }
        }
    }

    private void image(SecureDirectoryStream<Path> folder, String shown) throws IOException {
        BasicFileAttributes image = attributes(folder, "disk.img");
        if (image == null || !image.isRegularFile()) return;
        removed.add(new Found(shown + "/disk.img", "disk image", image.size()));
        if (!dryRun) folder.deleteFile(name("disk.img"));
    }

    private void remove(SecureDirectoryStream<Path> parent, SecureDirectoryStream<Path> folder, String name, String shown,
            String what) throws IOException {
        long bytes = bytes(folder);
        removed.add(new Found(shown, what, bytes));
        if (dryRun) return;
        emptyTree(folder);
        parent.deleteDirectory(name(name));
    }

    /** The bytes of the regular files below an open folder, links not followed. */
    private static long bytes(SecureDirectoryStream<Path> folder) throws IOException {
        long bytes = 0;
        for (String name : names(folder)) {
            BasicFileAttributes attributes = attributes(folder, name);
            if (attributes == null) continue;
            if (attributes.isDirectory()) {
                try (SecureDirectoryStream<Path> below = folder.newDirectoryStream(name(name), LinkOption.NOFOLLOW_LINKS)) {
                    bytes += bytes(below);
                }
            } else if (attributes.isRegularFile()) {
                bytes += attributes.size();
            }
        }
        return bytes;
    }

    /** Removes everything below an open folder, deepest first; a link is removed as a link. */
    static void emptyTree(SecureDirectoryStream<Path> folder) throws IOException {
        for (String name : names(folder)) {
            BasicFileAttributes attributes = attributes(folder, name);
            if (attributes != null && attributes.isDirectory()) {
                try (SecureDirectoryStream<Path> below = folder.newDirectoryStream(name(name), LinkOption.NOFOLLOW_LINKS)) {
                    emptyTree(below);
                }
                folder.deleteDirectory(name(name));
            } else if (attributes != null) {
                folder.deleteFile(name(name));
            }
        }
    }

    /** The runner's mark in an open folder, shared-locked when no run holds it, or null when there is none. */
    private static final class Mark implements AutoCloseable {
        final RunLock.Made made;
        final Instant modified;
        final SeekableByteChannel channel;
        final FileLock lock;

        Mark(RunLock.Made made, Instant modified, SeekableByteChannel channel, FileLock lock) {
            this.made = made;
            this.modified = modified;
            this.channel = channel;
            this.lock = lock;
        }

        @Override
        public void close() throws IOException {
            channel.close();
        }
    }

    private static Mark mark(SecureDirectoryStream<Path> folder) throws IOException {
        BasicFileAttributes attributes = attributes(folder, RunLock.FILE);
        if (attributes == null || !attributes.isRegularFile()) return null;
        SeekableByteChannel channel = folder.newByteChannel(name(RunLock.FILE), Set.of(StandardOpenOption.READ,
                LinkOption.NOFOLLOW_LINKS));
        ByteBuffer buffer = ByteBuffer.allocate(4096);
        while (buffer.hasRemaining() && channel.read(buffer) > 0) {
            // until the end or the bound
        }
        RunLock.Made made = RunLock.Made.ofWord(RunLock.fields(new String(buffer.array(), 0, buffer.position(),
                StandardCharsets.UTF_8)).getOrDefault("made_by_run", ""));
        if (made == null || made == RunLock.Made.NOT_MADE) {
            channel.close();
            return null;
        }
        FileLock lock = null;
        if (channel instanceof FileChannel file) {
            try {
                lock = file.tryLock(0, Long.MAX_VALUE, true);
            } catch (java.nio.channels.OverlappingFileLockException e) {
                lock = null;
            }
        }
        return new Mark(made, attributes.lastModifiedTime().toInstant(), channel, lock);
    }

    /** An entry's own attributes (a link's, not its target's), or null when it is gone. */
    private static BasicFileAttributes attributes(SecureDirectoryStream<Path> folder, String name) {
        try {
            return folder.getFileAttributeView(name(name), BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                    .readAttributes();
        } catch (IOException e) {
            return null;
        }
    }

    private static List<String> names(SecureDirectoryStream<Path> folder) throws IOException {
        List<String> names = new ArrayList<>();
        // A SecureDirectoryStream iterates once: each listing opens the folder anew, relative to itself.
        try (DirectoryStream<Path> entries = folder.newDirectoryStream(name("."), LinkOption.NOFOLLOW_LINKS)) {
            for (Path entry : entries) names.add(entry.getFileName().toString());
        }
        names.sort(null);
        return names;
    }

    private static Path name(String name) {
        return Path.of(name);
    }

    /** The folder {@code path} opened for work relative to it, not through a link; null when it is not there. */
    private static SecureDirectoryStream<Path> open(Path path) throws IOException {
        if (!Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) return null;
        DirectoryStream<Path> stream = Files.newDirectoryStream(path);
        if (stream instanceof SecureDirectoryStream<Path> secure) return secure;
        stream.close();
        throw new IOException("this system cannot remove files relative to an open folder");
    }

    void print(PrintStream out) {
        String verb = dryRun ? "would remove" : "removed";
        long total = 0;
        for (Found found : removed) {
            out.printf("%-13s %-10s %s (%s)%n", verb, Fmt.bytes(found.bytes()), found.shown(), found.what());
            total += found.bytes();
        }
        for (String alone : leftAlone) out.println("left alone    " + alone);
        for (String problem : problems) out.println("run: " + problem);
        String counted = removed.size() + (removed.size() == 1 ? " item" : " items");
        if (removed.isEmpty()) {
            out.println("Nothing to remove: no kept storage folder, disk image" + (before != null ? " or older output"
                    + " folder" : "") + " of a run");
        } else {
            out.println((dryRun ? "Would remove " : "Removed ") + counted + ", " + Fmt.bytes(total) + " in all (the"
                    + " bytes of their files)" + (dryRun ? "; nothing was removed (--dry-run)" : ""));
        }
    }
}

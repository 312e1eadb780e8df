package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Set;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * Looks and reads below a folder that others may change meanwhile (the
 * storage under test, a copy of a disk), never following a link: from the
 * folder held open, each name of the path is looked at and entered relative
 * to the one before (Java's SecureDirectoryStream: fstatat, openat with
 * O_NOFOLLOW), so a link anywhere below the folder, at the file's name or in
 * a folder above it, is seen as a link and never resolved, whenever it was
 * swapped in. A read that does not answer within {@value #ANSWER_MILLIS} ms
 * (an open of a FIFO swapped in between the look and the open waits for a
 * writer) is given up and reported.
 */
public final class NoLinkFiles {
    /** How long a look or a read may wait. */
    static final long ANSWER_MILLIS = 5_000;

    private NoLinkFiles() {}

    /** What stands at a path. */
    public enum Kind {
        MISSING, FILE, FOLDER, LINK, SPECIAL,
        /** A folder above the entry is a link ({@link Entry#at} names it). */
        LINK_ABOVE,
        /** Something that is not a folder stands where a folder above the entry belongs ({@link Entry#at}). */
        NOT_FOLDER_ABOVE
    }

    /** The kind of an entry, its attributes (null unless it is there), and where a LINK_ABOVE or NOT_FOLDER_ABOVE is. */
    public record Entry(Kind kind, BasicFileAttributes attributes, Path at) {}

    /** An entry's kind and at most {@code max} + 1 bytes of it when it is a regular file (else null). */
    public record Read(Entry entry, byte[] head) {}

    /** What stands at {@code relative} below the folder {@code root}. */
    public static Entry look(Path root, Path relative) throws IOException {
        return bounded(root.resolve(relative), () -> walk(root, relative, -1).entry());
    }

    /**
     * Reads the regular file at {@code relative} below {@code root}: at most
     * {@code max} + 1 bytes of it (so that a caller sees whether it is longer
     * than {@code max}). Anything else there is only looked at.
     */
    public static Read read(Path root, Path relative, int max) throws IOException {
        return bounded(root.resolve(relative), () -> walk(root, relative, max));
    }

    private interface Step<T> {
        T run() throws IOException;
    }

    private static <T> T bounded(Path shown, Step<T> step) throws IOException {
        FutureTask<T> task = new FutureTask<>(step::run);
        Thread thread = new Thread(task, "no-link-read");
        thread.setDaemon(true);
        thread.start();
        try {
            return task.get(ANSWER_MILLIS, TimeUnit.MILLISECONDS);
        } catch (TimeoutException e) {
            throw new IOException(shown + " did not answer within " + ANSWER_MILLIS / 1000
                    + " s (a FIFO swapped in for it?)");
        } catch (ExecutionException e) {
            if (e.getCause() instanceof IOException io) throw io;
            if (e.getCause() instanceof RuntimeException runtime) throw runtime;
            throw new IOException(e.getCause());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted while reading " + shown);
        }
    }

    private static Read walk(Path root, Path relative, int max) throws IOException {
        if (relative.isAbsolute() || relative.getNameCount() == 0) throw new IllegalArgumentException("not below: " + relative);
        try (DirectoryStream<Path> top = Files.newDirectoryStream(root)) {
            if (!(top instanceof SecureDirectoryStream<Path> start)) {
                throw new IOException("this platform cannot read " + root.resolve(relative) + " relative to an open folder");
            }
            SecureDirectoryStream<Path> folder = start;
            try {
                for (int i = 0; ; i++) {
                    Path name = relative.getName(i);
                    Path here = root.resolve(relative.subpath(0, i + 1));
                    BasicFileAttributes attributes;
                    try {
                        attributes = folder.getFileAttributeView(name, BasicFileAttributeView.class,
                                LinkOption.NOFOLLOW_LINKS).readAttributes();
                    } catch (NoSuchFileException e) {
                        return new Read(new Entry(Kind.MISSING, null, null), null);
                    }
                    boolean last = i == relative.getNameCount() - 1;
                    if (last) {
                        Entry entry = new Entry(kindOf(attributes), attributes, null);
                        if (max < 0 || !attributes.isRegularFile()) return new Read(entry, null);
                        try {
                            return new Read(entry, head(folder, name, max));
                        } catch (FileSystemException e) {
                            // Swapped for a link since the look: a link, never opened.
                            if (isLink(e)) return new Read(new Entry(Kind.LINK, null, null), null);
                            throw e;
                        }
                    }
                    if (attributes.isSymbolicLink()) return new Read(new Entry(Kind.LINK_ABOVE, null, here), null);
                    if (!attributes.isDirectory()) return new Read(new Entry(Kind.NOT_FOLDER_ABOVE, null, here), null);
                    SecureDirectoryStream<Path> next;
                    try {
                        next = folder.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS);
                    } catch (NotDirectoryException e) {
                        return new Read(new Entry(Kind.NOT_FOLDER_ABOVE, null, here), null);
                    } catch (NoSuchFileException e) {
                        return new Read(new Entry(Kind.MISSING, null, null), null);
                    } catch (FileSystemException e) {
                        if (isLink(e)) return new Read(new Entry(Kind.LINK_ABOVE, null, here), null);
                        throw e;
                    }
                    if (folder != start) folder.close();
                    folder = next;
                }
            } finally {
                if (folder != start) folder.close();
            }
        }
    }

    /** True for the error of an open that met a link where O_NOFOLLOW forbids one (ELOOP). */
    private static boolean isLink(FileSystemException e) {
        return e.getReason() != null && e.getReason().contains("Too many levels of symbolic links");
    }

    private static Kind kindOf(BasicFileAttributes attributes) {
        if (attributes.isSymbolicLink()) return Kind.LINK;
        if (attributes.isDirectory()) return Kind.FOLDER;
        if (attributes.isRegularFile()) return Kind.FILE;
        return Kind.SPECIAL;
    }

    private static byte[] head(SecureDirectoryStream<Path> folder, Path name, int max) throws IOException {
        try (SeekableByteChannel channel = folder.newByteChannel(name, Set.of(StandardOpenOption.READ,
                LinkOption.NOFOLLOW_LINKS)); InputStream in = Channels.newInputStream(channel)) {
            return in.readNBytes(max + 1);
        }
    }
}

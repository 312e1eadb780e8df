package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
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
import java.nio.file.attribute.UserDefinedFileAttributeView;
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
 *
 * A folder that a virtual machine's guest wrote through a share with a
 * mapped security model (host/vm/boot-vm) holds the guest's links, FIFOs and
 * devices as plain files, the guest's mode of each in the extended attribute
 * user.virtfs.mode: read with {@code mapped}, such a file is taken for what
 * it is in the guest, never read as a file.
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

    /** What stands at {@code relative} below the folder {@code root}; with {@code mapped}, in the guest's terms. */
    public static Entry look(Path root, Path relative, boolean mapped) throws IOException {
        return bounded(root.resolve(relative), () -> walk(root, relative, -1, mapped).entry());
    }

    /**
     * Reads the regular file at {@code relative} below {@code root}: at most
     * {@code max} + 1 bytes of it (so that a caller sees whether it is longer
     * than {@code max}). Anything else there is only looked at. With {@code
     * mapped}, kinds are the guest's (see above).
     */
    public static Read read(Path root, Path relative, int max, boolean mapped) throws IOException {
        return bounded(root.resolve(relative), () -> walk(root, relative, max, mapped));
    }

    /**
     * The kind of {@code path} in the guest that wrote it through a mapped
     * share: its mode in user.virtfs.mode where the host sees a plain file
     * that has one, else {@code onHost}.
     */
    public static Kind guestKind(Path path, Kind onHost) {
        if (onHost != Kind.FILE) return onHost;
        try {
            UserDefinedFileAttributeView view = Files.getFileAttributeView(path, UserDefinedFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (view == null || !view.list().contains(MAPPED_MODE)) return onHost;
            ByteBuffer mode = ByteBuffer.allocate(Math.max(view.size(MAPPED_MODE), 4)).order(ByteOrder.LITTLE_ENDIAN);
            view.read(MAPPED_MODE, mode);
            mode.flip();
            if (mode.remaining() < 4) return Kind.SPECIAL;
            switch (mode.getInt() & 0170000) {
                case 0100000: return Kind.FILE;
                case 0040000: return Kind.FOLDER;
                case 0120000: return Kind.LINK;
                default: return Kind.SPECIAL;
            }
        } catch (IOException | UnsupportedOperationException e) {
            return onHost;
        }
    }

    /** The extended attribute (without its "user." name space) in which a mapped share keeps the guest's mode. */
    public static final String MAPPED_MODE = "virtfs.mode";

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

    private static Read walk(Path root, Path relative, int max, boolean mapped) throws IOException {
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
                    Kind kind = mapped ? guestKind(here, kindOf(attributes)) : kindOf(attributes);
                    if (last) {
                        Entry entry = new Entry(kind, attributes, null);
                        if (max < 0 || kind != Kind.FILE) return new Read(entry, null);
                        try {
                            return new Read(entry, head(folder, name, max));
                        } catch (FileSystemException e) {
                            // Swapped for a link since the look: a link, never opened.
                            if (isLink(e)) return new Read(new Entry(Kind.LINK, null, null), null);
                            throw e;
                        }
                    }
                    if (kind == Kind.LINK) return new Read(new Entry(Kind.LINK_ABOVE, null, here), null);
                    if (kind != Kind.FOLDER) return new Read(new Entry(Kind.NOT_FOLDER_ABOVE, null, here), null);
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

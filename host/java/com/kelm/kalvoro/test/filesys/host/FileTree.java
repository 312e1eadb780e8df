package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Removal of a folder tree of the host's own (a run's fresh storage, a test's
 * scratch folder), which other processes may change while it goes.
 *
 * Every step is relative to a folder held open (Java's SecureDirectoryStream:
 * openat, fstatat and unlinkat below an open descriptor), and no step follows
 * a link: a link is removed as a link, a folder is entered only through an
 * open that refuses a link, and no path is resolved again from the top. So a
 * folder swapped for a link to somewhere else while the walk runs is removed
 * as that link, and nothing outside the tree is touched. An entry that
 * changes its kind under the walk (a file becomes a folder, a folder a link)
 * is looked at again, a bounded number of times.
 */
public final class FileTree {
    /** How long the removal may go without any progress before it gives up. */
    static final long STALL_MILLIS = 10_000;
    /** How often one entry is looked at again when it keeps changing its kind. */
    private static final int ATTEMPTS = 8;

    private FileTree() {}

    /**
     * Removes {@code root} and everything below it, deepest first; nothing
     * when it does not exist. A link at {@code root} itself is removed as a
     * link. Throws IOException when something cannot be removed, and when
     * the removal makes no progress for {@value #STALL_MILLIS} ms (an open of
     * a folder that another process swapped for a FIFO waits for a writer: the
     * removal then names the tree and leaves the rest).
     */
    public static void delete(Path root) throws IOException {
        Path absolute = root.toAbsolutePath().normalize();
        Path parent = absolute.getParent();
        if (parent == null) throw new IOException("will not remove the root folder");
        if (!Files.exists(absolute, LinkOption.NOFOLLOW_LINKS)) return;
        AtomicLong progress = new AtomicLong(System.currentTimeMillis());
        FutureTask<Void> removal = new FutureTask<>(() -> {
            try (DirectoryStream<Path> top = Files.newDirectoryStream(parent)) {
                if (!(top instanceof SecureDirectoryStream<Path> secure)) {
                    throw new IOException("this platform cannot remove " + absolute + " relative to an open folder");
                }
                removeEntry(secure, absolute.getFileName(), progress);
            }
            return null;
        });
        Thread worker = new Thread(removal, "file-tree-delete");
        worker.setDaemon(true);
        worker.start();
        try {
            while (true) {
                try {
                    removal.get(200, TimeUnit.MILLISECONDS);
                    return;
                } catch (TimeoutException e) {
                    if (System.currentTimeMillis() - progress.get() > STALL_MILLIS) {
                        throw new IOException("the removal of " + absolute + " made no progress for " + STALL_MILLIS / 1000
                                + " s (an entry that another process keeps changing, or a FIFO in place of a folder);"
                                + " it was left as it stands");
                    }
                }
            }
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof IOException io) throw io;
            if (cause instanceof RuntimeException runtime) throw runtime;
            throw new IOException(cause);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted while removing " + absolute);
        }
    }

    /** Removes the entry {@code name} of the open folder {@code folder}, and what is below it. */
    private static void removeEntry(SecureDirectoryStream<Path> folder, Path name, AtomicLong progress)
            throws IOException {
        for (int attempt = 1; ; attempt++) {
            BasicFileAttributes attributes;
            try {
                attributes = folder.getFileAttributeView(name, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                        .readAttributes();
            } catch (NoSuchFileException e) {
                return;  // gone already
            }
            try {
                if (attributes.isDirectory()) {
                    emptyFolder(folder, name, progress);
                    folder.deleteDirectory(name);
                } else {
                    folder.deleteFile(name);
                }
                progress.set(System.currentTimeMillis());
                return;
            } catch (NoSuchFileException e) {
                return;
            } catch (NotDirectoryException | DirectoryNotEmptyException e) {
                // The entry changed its kind (or gained an entry) since it was looked at: again.
                if (attempt >= ATTEMPTS) throw e;
            } catch (FileSystemException e) {
                // A link or file where a folder was (ELOOP, ENOTDIR), a folder where a file was (EISDIR): again.
                if (attempt >= ATTEMPTS || !changedKind(e)) throw e;
            }
        }
    }

    /** Empties the folder {@code name} of {@code parent}, entered without following a link. */
    private static void emptyFolder(SecureDirectoryStream<Path> parent, Path name, AtomicLong progress)
            throws IOException {
        try (SecureDirectoryStream<Path> folder = parent.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
            List<Path> entries = new ArrayList<>();
            for (Path entry : folder) entries.add(entry.getFileName());
            for (Path entry : entries) removeEntry(folder, entry, progress);
        }
    }

    /** True for the errors of an entry whose kind changed between its look and its removal or open. */
    private static boolean changedKind(FileSystemException e) {
        String reason = e.getReason();
        return reason != null && (reason.contains("Too many levels of symbolic links") || reason.contains("Not a directory")
                || reason.contains("Is a directory"));
    }
}

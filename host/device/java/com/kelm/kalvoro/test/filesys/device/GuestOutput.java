package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.NoLinkFiles;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

/**
 * What a virtual machine's guest left in a boot's output folder, as the host
 * reads it, and the host's own files there. The guest runs the library under
 * test as root and may leave anything in that folder: the host reads only
 * regular files (in the guest's terms too: a link, FIFO or device that the
 * mapped share keeps as a plain file is not read), never through a link, and
 * at most a bound of each; and it writes only new files of its own, never a
 * name the guest took.
 */
final class GuestOutput {
    /** A word file of boot-vm or the guest (result, java-exit, reset-seconds). */
    static final int WORD_BYTES = 4096;
    /** A boot's console and the copies of its result files. */
    static final long COPY_BYTES = 64L << 20;
    /** A boot's system log. */
    static final long LOG_BYTES = 256L << 20;

    private GuestOutput() {}

    /** True when {@code file} is a regular file on the host and in the guest, not a link. */
    static boolean isRegularFile(Path file) {
        try {
            BasicFileAttributes attributes = Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            return attributes.isRegularFile()
                    && NoLinkFiles.guestKind(file, NoLinkFiles.Kind.FILE) == NoLinkFiles.Kind.FILE;
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * The bytes of the regular file {@code file} from {@code offset}, at most
     * {@code limit} of them; empty when it is missing or not a regular file.
     */
    static byte[] read(Path file, long offset, long limit) throws IOException {
        if (!isRegularFile(file)) return new byte[0];
        try (SeekableByteChannel channel = Files.newByteChannel(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            if (channel.size() <= offset) return new byte[0];
            channel.position(offset);
            InputStream in = Channels.newInputStream(channel);
            return in.readNBytes((int) Math.min(limit, Integer.MAX_VALUE - 8));
        }
    }

    /** The text of a regular file, at most {@code limit} bytes of it; "" when it is missing or not a regular file. */
    static String text(Path file, long limit) throws IOException {
        return new String(read(file, 0, limit), StandardCharsets.UTF_8);
    }

    /** The first word of a small regular file, or {@code otherwise} when it is missing or not a regular file. */
    static String word(Path file, String otherwise) throws IOException {
        if (!isRegularFile(file)) return otherwise;
        String text = text(file, WORD_BYTES).trim();
        int blank = text.indexOf(' ');
        return blank < 0 ? text : text.substring(0, blank);
    }

    /**
     * Copies the regular file {@code from} (at most {@link #COPY_BYTES}) over
     * {@code to}, a file in a folder of the host's own; when {@code from} is
     * not a regular file, {@code to} is removed. Returns whether it copied.
     */
    static boolean copy(Path from, Path to) throws IOException {
        if (!isRegularFile(from)) {
            Files.deleteIfExists(to);
            return false;
        }
        Path part = to.resolveSibling(to.getFileName() + ".part");
        Files.deleteIfExists(part);
        try (OutputStream out = Files.newOutputStream(part, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            out.write(read(from, 0, COPY_BYTES));
        }
        Files.move(part, to, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        return true;
    }

    /** The regular files directly in {@code folder} (a folder of the guest's), by name; none when it is not a folder. */
    static List<Path> regularFiles(Path folder) throws IOException {
        List<Path> files = new ArrayList<>();
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) return files;
        try (Stream<Path> entries = Files.list(folder)) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                if (isRegularFile(entry)) files.add(entry);
            }
        }
        files.sort(null);
        return files;
    }

    /** Writes {@code text} into the new file {@code file}: a name that is taken already (by the guest) is an error. */
    static void writeNew(Path file, String text) throws IOException {
        Files.write(file, text.getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS);
    }

    /** Writes the lines into the new file {@code file}, each ended by a line feed (see {@link #writeNew}). */
    static void writeNew(Path file, List<String> lines) throws IOException {
        StringBuilder text = new StringBuilder();
        for (String line : lines) text.append(line).append('\n');
        writeNew(file, text.toString());
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;

/**
 * The sync-reboot test's state on the storage: the bytes of the flag file and
 * the counters file (null when missing) and which of the folders A and B exist.
 *
 * Whatever stands on the storage is read without harm: a state file is read
 * only when it is a regular file (never through a link, never a FIFO or a
 * device), at most {@value #MAX_STATE_BYTES} bytes of it; anything else in its
 * place, or a file that cannot be read, is named in {@link #damage} and shows
 * as "!" and what it is.
 */
public final class SyncState {
    /** More than any state file the library writes ("18446744073709551615,18446744073709551615" is 41). */
    static final int MAX_STATE_BYTES = 256;

    public final String flag;
    public final String counters;
    /** True when what {@link #flag} or {@link #counters} holds is the "!" word of a damaged file, not its bytes. */
    public final boolean flagDamaged;
    public final boolean countersDamaged;
    /** "A", "B", "AB" or "" (real folders only, not links). */
    public final String folders;
    /** One text per state file that is damaged: its path and what stands there. Empty when none is. */
    public final List<String> damage;

    private SyncState(Read flag, Read counters, String folders, List<String> damage) {
        this.flag = flag.bytes;
        this.counters = counters.bytes;
        this.flagDamaged = flag.damaged;
        this.countersDamaged = counters.damaged;
        this.folders = folders;
        this.damage = List.copyOf(damage);
    }

    /** Reads the state as it is now. */
    public static SyncState read() {
        List<String> damage = new ArrayList<>();
        String folders = (isFolder(DeviceStorage.FOLDER_A) ? "A" : "") + (isFolder(DeviceStorage.FOLDER_B) ? "B" : "");
        return new SyncState(bytes(DeviceStorage.FLAG_FILE, damage), bytes(DeviceStorage.COUNTERS_FILE, damage),
                folders, damage);
    }

    /** The counters file's total and failures as unsigned values, or null when it is missing or not in its format. */
    public long[] counterValues() {
        return LibraryContract.counters(counters);
    }

    private static boolean isFolder(Path path) {
        return Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS);
    }

    /** A state file's bytes, or the "!" word of what stands in its place. */
    private record Read(String bytes, boolean damaged) {}

    private static Read bytes(Path file, List<String> damage) {
        BasicFileAttributes attributes;
        try {
            attributes = Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return new Read(null, false);
        } catch (IOException e) {
            return damaged(file, "cannot be examined (" + e.getMessage() + ")", "!unreadable", damage);
        }
        if (attributes.isSymbolicLink()) return damaged(file, "a symbolic link, not a file", "!link", damage);
        if (attributes.isDirectory()) return damaged(file, "a folder, not a file", "!folder", damage);
        if (!attributes.isRegularFile()) return damaged(file, "a special file, not a regular one", "!special", damage);
        try (SeekableByteChannel channel = Files.newByteChannel(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
             InputStream in = Channels.newInputStream(channel)) {
            byte[] head = in.readNBytes(MAX_STATE_BYTES + 1);
            if (head.length > MAX_STATE_BYTES) {
                damage.add(file + ": longer than " + MAX_STATE_BYTES + " bytes, shown cut");
                return new Read(new String(head, 0, MAX_STATE_BYTES, StandardCharsets.ISO_8859_1), false);
            }
            return new Read(new String(head, StandardCharsets.ISO_8859_1), false);
        } catch (IOException e) {
            return damaged(file, "cannot be read (" + e.getMessage() + ")", "!unreadable", damage);
        }
    }

    private static Read damaged(Path file, String what, String shown, List<String> damage) {
        damage.add(file + ": " + what);
        return new Read(shown, true);
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.NoLinkFiles;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The sync-reboot test's state on the storage: the bytes of the flag file and
 * the counters file (null when missing) and which of the folders A and B exist.
 *
 * Whatever stands on the storage is read without harm: a state file is read
 * only when it is a regular file (never through a link, neither at its name
 * nor in a folder above it; never a FIFO or a device), at most {@value
 * #MAX_STATE_BYTES} bytes of it; anything else in its place, or a file that
 * cannot be read, is named in {@link #damage} and shows as "!" and what it is.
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
        return read(DeviceStorage.SDCARD);
    }

    /**
     * Reads the state from {@code root}, a folder that stands for /sdcard (a
     * copy of a disk that a virtual machine's guest made, say): the same
     * files below it. Nothing below the folder is read through a link: a link
     * at a state file or in a folder above it is shown as "!link" (see {@link
     * NoLinkFiles}); in a copy, the guest's links and special files count as
     * what they are in the guest.
     */
    public static SyncState read(Path root) {
        boolean copy = !root.equals(DeviceStorage.SDCARD);
        List<String> damage = new ArrayList<>();
        String folders = (isFolder(root, DeviceStorage.FOLDER_A, copy) ? "A" : "")
                + (isFolder(root, DeviceStorage.FOLDER_B, copy) ? "B" : "");
        return new SyncState(bytes(root, DeviceStorage.FLAG_FILE, copy, damage),
                bytes(root, DeviceStorage.COUNTERS_FILE, copy, damage), folders, damage);
    }

    /** The place of the device path {@code path} (below /sdcard) in the folder {@code root} that stands for /sdcard. */
    private static Path under(Path root, Path path) {
        return root.resolve(DeviceStorage.SDCARD.relativize(path).toString());
    }

    /** The counters file's total and failures as unsigned values, or null when it is missing or not in its format. */
    public long[] counterValues() {
        return LibraryContract.counters(counters);
    }

    private static boolean isFolder(Path root, Path path, boolean copy) {
        try {
            return NoLinkFiles.look(root, DeviceStorage.SDCARD.relativize(path), copy).kind() == NoLinkFiles.Kind.FOLDER;
        } catch (IOException e) {
            return false;
        }
    }

    /** A state file's bytes, or the "!" word of what stands in its place. */
    private record Read(String bytes, boolean damaged) {}

    private static Read bytes(Path root, Path path, boolean copy, List<String> damage) {
        Path file = under(root, path);
        NoLinkFiles.Read read;
        try {
            read = NoLinkFiles.read(root, DeviceStorage.SDCARD.relativize(path), MAX_STATE_BYTES, copy);
        } catch (IOException e) {
            return damaged(file, "cannot be read (" + e.getMessage() + ")", "!unreadable", damage);
        }
        switch (read.entry().kind()) {
            case MISSING:
            case NOT_FOLDER_ABOVE:
                return new Read(null, false);
            case LINK_ABOVE:
                return damaged(file, "below " + read.entry().at() + ", a symbolic link, not a folder", "!link", damage);
            case LINK:
                return damaged(file, "a symbolic link, not a file", "!link", damage);
            case FOLDER:
                return damaged(file, "a folder, not a file", "!folder", damage);
            case SPECIAL:
                return damaged(file, "a special file, not a regular one", "!special", damage);
            default:
                break;
        }
        byte[] head = read.head();
        if (head.length > MAX_STATE_BYTES) {
            damage.add(file + ": longer than " + MAX_STATE_BYTES + " bytes, shown cut");
            return new Read(new String(head, 0, MAX_STATE_BYTES, StandardCharsets.ISO_8859_1), false);
        }
        return new Read(new String(head, StandardCharsets.ISO_8859_1), false);
    }

    private static Read damaged(Path file, String what, String shown, List<String> damage) {
        damage.add(file + ": " + what);
        return new Read(shown, true);
    }
}

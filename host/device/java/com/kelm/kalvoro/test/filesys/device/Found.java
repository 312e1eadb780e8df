package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.NoLinkFiles;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * What a power-on found on the storage, before anything ran on it: the
 * folder that stands for /sdcard (the storage itself, or a copy that a
 * machine made of its disk) and the sync test's state there. A power-on
 * that could not look (a stop came first, the machine failed) surveyed
 * nothing.
 */
public final class Found {
    /** The folder that stands for /sdcard, or null when nothing was surveyed. */
    public final Path storage;
    /** The state files and folders there, or null when nothing was surveyed. */
    public final SyncState state;
    /** True when {@link #storage} is a copy of the device's storage, which the host may thin out. */
    public final boolean copy;

    private Found(Path storage, SyncState state, boolean copy) {
        this.storage = storage;
        this.state = state;
        this.copy = copy;
    }

    /** What stands on the storage {@code storage} itself (/sdcard). */
    public static Found at(Path storage) {
        return new Found(storage, SyncState.read(storage), false);
    }

    /** What stands in {@code copy}, a copy of the storage made at the power-on (it stands for /sdcard). */
    public static Found copied(Path copy) {
        return new Found(copy, SyncState.read(copy), true);
    }

    /** A power-on that did not look. */
    public static Found nothing() {
        return new Found(null, null, false);
    }

    public boolean surveyed() {
        return state != null;
    }

    /**
     * The files of the round that the flag file names (the folder it says
     * the last round wrote: "1" A, "0" B), one per worker, that are missing
     * or are not regular files, by their paths below the sync files folder
     * ("A/sync_TestFile_0.txt"). Empty when nothing was surveyed or the flag
     * names no folder. No link is followed.
     */
    public List<String> missingRoundFiles(int threads) {
        if (!surveyed() || state.flagDamaged || state.flag == null) return List.of();
        Path folder;
        if (state.flag.equals(LibraryContract.FLAG_WROTE_A)) folder = DeviceStorage.FOLDER_A;
        else if (state.flag.equals(LibraryContract.FLAG_WROTE_B)) folder = DeviceStorage.FOLDER_B;
        else return List.of();
        List<String> missing = new ArrayList<>();
        for (int index = 0; index < threads; index++) {
            Path file = DeviceStorage.testFile(folder, index);
            NoLinkFiles.Kind kind;
            try {
                kind = NoLinkFiles.look(storage, DeviceStorage.SDCARD.relativize(file), copy).kind();
            } catch (IOException e) {
                kind = NoLinkFiles.Kind.SPECIAL;
            }
            if (kind != NoLinkFiles.Kind.FILE) missing.add(DeviceStorage.SYNC_FILES_FOLDER.relativize(file).toString());
        }
        return missing;
    }

    /**
     * Removes the round's copied test files (folders A and B below the copy)
     * once the deep check has passed them; the state files stay. Nothing on
     * the storage itself is touched, and no link is followed.
     */
    public void dropCopiedTestFiles() throws IOException {
        if (!copy) return;
        Path files = storage.resolve(DeviceStorage.SDCARD.relativize(DeviceStorage.SYNC_FILES_FOLDER).toString());
        for (Path above = files; !above.equals(storage); above = above.getParent()) {
            if (Files.isSymbolicLink(above)) return;
        }
        for (Path folder : new Path[] {DeviceStorage.FOLDER_A, DeviceStorage.FOLDER_B}) {
            Path dir = files.resolve(folder.getFileName().toString());
            if (Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) FileTree.delete(dir);
        }
    }
}

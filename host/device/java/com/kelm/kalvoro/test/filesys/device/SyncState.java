package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The sync-reboot test's state on the storage: the bytes of the flag file and
 * the counters file (null when missing) and which of the folders A and B exist.
 */
public final class SyncState {
    public static final Path FLAG_FILE = DeviceStorage.SYNC_WORK_FOLDER.resolve("sync_last_flag.txt");
    public static final Path COUNTERS_FILE = DeviceStorage.SYNC_WORK_FOLDER.resolve("sync_times.txt");
    public static final Path FILES_FOLDER = DeviceStorage.SYNC_WORK_FOLDER.resolve("sync_files");
    public static final Path FOLDER_A = FILES_FOLDER.resolve("A");
    public static final Path FOLDER_B = FILES_FOLDER.resolve("B");

    public final String flag;
    public final String counters;
    /** "A", "B", "AB" or "". */
    public final String folders;

    private SyncState(String flag, String counters, String folders) {
        this.flag = flag;
        this.counters = counters;
        this.folders = folders;
    }

    /** Reads the state as it is now. */
    public static SyncState read() throws IOException {
        String folders = (Files.isDirectory(FOLDER_A) ? "A" : "") + (Files.isDirectory(FOLDER_B) ? "B" : "");
        return new SyncState(bytes(FLAG_FILE), bytes(COUNTERS_FILE), folders);
    }

    private static String bytes(Path file) throws IOException {
        if (!Files.exists(file)) return null;
        return new String(Files.readAllBytes(file), StandardCharsets.ISO_8859_1);
    }
}

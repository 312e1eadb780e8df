package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

/**
 * The device's shared storage as the host sees it, and where the library keeps
 * its files there. The application keeps its folder "/sdcard/Kalvoro" on the
 * storage; the library makes only its own work folders inside it
 * ("filesys_api", "filesys_sync") and cannot run its tests when the
 * application folder is missing. On this machine /sdcard is the sandbox's
 * storage, which starts empty. The names are the library's own (its
 * api_paths.h and sync_paths.h); ContractCase checks them against it.
 */
public final class DeviceStorage {
    public static final Path SDCARD = Paths.get("/sdcard");
    public static final Path APP_FOLDER = SDCARD.resolve("Kalvoro");
    public static final Path API_WORK_FOLDER = APP_FOLDER.resolve("filesys_api");
    public static final Path API_RESULT_FILE = API_WORK_FOLDER.resolve("api_test_result.txt");
    public static final Path SYNC_WORK_FOLDER = APP_FOLDER.resolve("filesys_sync");
    /** The sync test's standard output while it runs, and the close-time test's result blocks. */
    public static final Path SYNC_LOG_FILE = SYNC_WORK_FOLDER.resolve("sync_log/syncTest_log.txt");
    public static final Path SYNC_RESULT_FILE = SYNC_WORK_FOLDER.resolve("sync_log/syncTest_res.txt");
    /** Where a result block goes when the result file cannot be opened. */
    public static final Path SYNC_FALLBACK_FILE = SDCARD.resolve("filesys_debug.log");
    /** The sync-reboot test's state files (formats: {@link LibraryContract}). */
    public static final Path FLAG_FILE = SYNC_WORK_FOLDER.resolve("sync_last_flag.txt");
    public static final Path COUNTERS_FILE = SYNC_WORK_FOLDER.resolve("sync_times.txt");
    /** The workers' files: directly in the files folder (close-time test), or in folder A or B. */
    public static final Path SYNC_FILES_FOLDER = SYNC_WORK_FOLDER.resolve("sync_files");
    public static final Path FOLDER_A = SYNC_FILES_FOLDER.resolve("A");
    public static final Path FOLDER_B = SYNC_FILES_FOLDER.resolve("B");

    private DeviceStorage() {}

    /** The file of the worker with {@code index} in {@code folder}: "sync_TestFile_INDEX.txt". */
    public static Path testFile(Path folder, int index) {
        return folder.resolve(String.format(LibraryContract.TEST_FILE_NAME, index));
    }

    /**
     * Makes the application folder when it is missing, as the application
     * does before a test. Whatever stands at its name already (a folder, or
     * a link or file that another application put there) is left as it is,
     * never followed: the library finds it and deals with it.
     */
    public static void ensureAppFolder() throws IOException {
        if (Files.exists(APP_FOLDER, LinkOption.NOFOLLOW_LINKS)) return;
        Files.createDirectories(APP_FOLDER);
        // Its name on storage at once, as the application's folder is long
        // before a test: a storage that keeps a name only at its folder's
        // fsync would lose it, and all below it, at the first power cut.
        try (FileChannel storage = FileChannel.open(SDCARD, StandardOpenOption.READ)) {
            storage.force(true);
        }
    }
}

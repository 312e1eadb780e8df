package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The device's shared storage as the host sees it. The application keeps its
 * folder "/sdcard/Kalvoro" on the storage; the library makes only its own work
 * folders inside it ("filesys_api", "filesys_sync") and cannot run its tests
 * when the application folder is missing. On this machine /sdcard is the
 * sandbox's storage, which starts empty.
 */
public final class DeviceStorage {
    public static final Path SDCARD = Paths.get("/sdcard");
    public static final Path APP_FOLDER = SDCARD.resolve("Kalvoro");
    public static final Path API_WORK_FOLDER = APP_FOLDER.resolve("filesys_api");
    public static final Path API_RESULT_FILE = API_WORK_FOLDER.resolve("api_test_result.txt");
    public static final Path SYNC_WORK_FOLDER = APP_FOLDER.resolve("filesys_sync");

    private DeviceStorage() {}

    /** Makes the application folder when it is missing, as the application does before a test. */
    public static void ensureAppFolder() throws IOException {
        Files.createDirectories(APP_FOLDER);
    }
}

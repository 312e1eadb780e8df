package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * Copies of a test's result files, taken while they still exist: a run
 * without failures removes its work folder at its end, result files and all.
 * Each copy lies directly in the copy folder under the file's own name and is
 * replaced by every later copy (the files only grow while a test runs).
 *
 * The host takes the copies after each callback ({@link #copyNow}) and inside
 * the log call of the test's last line before a removal ({@link #copyOnLines}):
 * the file API test logs its "Finish Test" banner after its last table and
 * before it removes its folder; the sync test logs "total times:" after its
 * test case and before its end removes the sync folder, and the close-time
 * test a line after each result block.
 */
public final class ResultCopies {
    /** The file API test's result table file. */
    public static final List<Path> API_FILES = List.of(DeviceStorage.API_RESULT_FILE);

    /** The sync test's result, log and state files, and the close-time test's fallback file. */
    public static final List<Path> SYNC_FILES = List.of(
            DeviceStorage.SYNC_RESULT_FILE, DeviceStorage.SYNC_LOG_FILE, DeviceStorage.FLAG_FILE,
            DeviceStorage.COUNTERS_FILE, DeviceStorage.SYNC_FALLBACK_FILE);

    private final String tag;
    private final String[] sources;
    private final String[] copies;

    private ResultCopies(String tag, List<Path> files, Path folder) throws IOException {
        Files.createDirectories(folder);
        this.tag = tag;
        sources = new String[files.size()];
        copies = new String[files.size()];
        for (int i = 0; i < files.size(); i++) {
            sources[i] = files.get(i).toString();
            copies[i] = folder.resolve(files.get(i).getFileName()).toString();
        }
    }

    /** Copies of the file API test's files into {@code folder} (made when missing). */
    public static ResultCopies forApi(Path folder) throws IOException {
        return new ResultCopies(LibraryContract.API_TAG, API_FILES, folder);
    }

    /** Copies of the sync test's files into {@code folder} (made when missing). */
    public static ResultCopies forSync(Path folder) throws IOException {
        return new ResultCopies(LibraryContract.SYNC_TAG, SYNC_FILES, folder);
    }

    /**
     * Takes the copies inside the log call of every line of the test whose
     * message contains one of {@code texts}. Needs the log capture (HostLog.start).
     */
    public void copyOnLines(String... texts) throws IOException {
        for (String text : texts) HostLog.copyOnMessage(tag, text, sources, copies);
    }

    /** Takes the copies now; a file that cannot be copied is reported on standard error and skipped. */
    public void copyNow() {
        try {
            HostLog.copyFiles(sources, copies);
        } catch (IOException e) {
            System.err.println("HostMain: " + e.getMessage());
        }
    }
}

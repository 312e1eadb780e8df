package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The set-up of one end-to-end program: its own empty scratch folder (system
 * property "filesys.e2e.dir"), outside the sandbox's /sdcard, with the log
 * capture of the process in "logcat.txt" there.
 */
final class E2eRun {
    static final String API_TAG = LibraryContract.API_TAG;
    static final String SYNC_TAG = LibraryContract.SYNC_TAG;

    final Path dir;
    final Path logcat;

    private E2eRun(Path dir) {
        this.dir = dir;
        this.logcat = dir.resolve("logcat.txt");
    }

    static E2eRun start() throws IOException {
        String name = System.getProperty("filesys.e2e.dir");
        if (name == null) throw new IOException("the system property filesys.e2e.dir is not set");
        E2eRun run = new E2eRun(Paths.get(name));
        FileTree.delete(run.dir);
        Files.createDirectories(run.dir);
        HostLog.start(run.logcat.toString());
        return run;
    }

    List<String> messages(String tag) throws IOException {
        return LogcatRecord.messages(LogcatRecord.read(logcat), tag);
    }

    List<String> apiMessages() throws IOException {
        return messages(API_TAG);
    }

    List<String> syncMessages() throws IOException {
        return messages(SYNC_TAG);
    }

    /** Names of the entries of {@code folder}, sorted. */
    static List<String> list(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }
}

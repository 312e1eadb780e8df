package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Holds a line of the library's log, and with it what the logging thread does
 * next, until the case has looked at the storage: the tests' JVM preloads the
 * log gate (tests/e2e/log_gate.cpp), and FILESYS_LOG_GATE names this folder.
 * The library logs a line right before each folder removal on the thread that
 * removes ({@link #API_START}, {@link #API_FINISH}, {@link #SYNC_TOTALS}).
 * Held line N of the run waits in the log call until {@link #open}(N).
 */
final class LogGate {
    /** The file API test's start banner, logged before it empties its work folder. */
    static final String API_START = "    Start Test once_flag:";
    /** Its finish banner, logged after the last table and before the removal at the end. */
    static final String API_FINISH = "    Finish Test ";
    /** The sync driver's totals, logged after the test case and before the end removes the sync folder. */
    static final String SYNC_TOTALS = "total times:";

    private static final long WAIT_MILLIS = 120_000;

    private final Path dir;

    private LogGate(Path dir) {
        this.dir = dir;
    }

    /** Arms the gate of this process's environment: every later line that contains one of {@code texts} waits. */
    static LogGate arm(String... texts) throws IOException {
        String name = System.getenv("FILESYS_LOG_GATE");
        if (name == null) throw new IOException("FILESYS_LOG_GATE is not set");
        Path dir = Paths.get(name);
        FileTree.delete(dir);
        Files.createDirectories(dir);
        Files.write(dir.resolve("armed"), (String.join("\n", texts) + "\n").getBytes(StandardCharsets.UTF_8));
        return new LogGate(dir);
    }

    /**
     * Waits until held line {@code n} has been logged and returns its message;
     * returns null when {@code call} ends first, that is, when the run logs no such line.
     */
    String awaitEntered(int n, StartCall call) throws IOException, InterruptedException {
        Path entered = dir.resolve("entered." + n);
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (!Files.exists(entered)) {
            if (call.isDone() && !Files.exists(entered)) return null;
            if (System.currentTimeMillis() > deadline) throw new IOException("line " + n + " was never logged");
            Thread.sleep(5);
        }
        return new String(Files.readAllBytes(entered), StandardCharsets.UTF_8);
    }

    void open(int n) throws IOException {
        Files.createFile(dir.resolve("open." + n));
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Holds the file API test's folder removals ("rm -rf" through system()) until
 * the case has looked at the work folder: the tests' JVM finds the gate script
 * tests/e2e/bin/rm first on its PATH, and FILESYS_RM_GATE names this folder.
 * Removal N of the run waits in the script until {@link #open}(N).
 */
final class RmGate {
    private static final long WAIT_MILLIS = 120_000;

    private final Path dir;

    private RmGate(Path dir) {
        this.dir = dir;
    }

    /** Arms the gate of this process's environment; every later removal waits. */
    static RmGate arm() throws IOException {
        String name = System.getenv("FILESYS_RM_GATE");
        if (name == null) throw new IOException("FILESYS_RM_GATE is not set");
        Path dir = Paths.get(name);
        FileTree.delete(dir);
        Files.createDirectories(dir);
        Files.createFile(dir.resolve("armed"));
        return new RmGate(dir);
    }

    /**
     * Waits until removal {@code n} has begun and returns its arguments; returns
     * null when {@code call} ends first, that is, when the run makes no such removal.
     */
    String awaitEntered(int n, StartCall call) throws IOException, InterruptedException {
        Path entered = dir.resolve("entered." + n);
        long deadline = System.currentTimeMillis() + WAIT_MILLIS;
        while (!Files.exists(entered)) {
            if (call.isDone() && !Files.exists(entered)) return null;
            if (System.currentTimeMillis() > deadline) throw new IOException("removal " + n + " never began");
            Thread.sleep(5);
        }
        return new String(Files.readAllBytes(entered), StandardCharsets.UTF_8).trim();
    }

    void open(int n) throws IOException {
        Files.createFile(dir.resolve("open." + n));
    }
}

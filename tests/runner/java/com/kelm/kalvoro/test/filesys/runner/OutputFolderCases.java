package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CyclicBarrier;

/**
 * The claim of output folders, without a run: runs that start in the same
 * second at the same moment (threads released together by a barrier) each
 * get a folder of their own; a named folder must be new or empty; a file is
 * only ever written new, never through a link that stands at its name.
 *
 * Its scratch folder is the system property filesys.runner.work.
 */
public final class OutputFolderCases {
    private static final int CLAIMERS = 8;
    private static final int ROUNDS = 50;

    private OutputFolderCases() {}

    public static void main(String[] args) {
        Path work = Paths.get(System.getProperty("filesys.runner.work", "output-folder-work"));
        Checks.run("output folder claims", () -> {
            FileTree.delete(work);
            Files.createDirectories(work);
            sameMoment(work.resolve("results"));
            named(work);
            writtenNew(work);
            FileTree.delete(work);
        });
    }

    private static void sameMoment(Path parent) throws Exception {
        int shared = 0;
        for (int round = 0; round < ROUNDS; round++) {
            String stamp = "2025-01-31_08-00-" + String.format("%02d", round);
            CyclicBarrier start = new CyclicBarrier(CLAIMERS);
            List<Path> claimed = new ArrayList<>();
            List<Thread> threads = new ArrayList<>();
            for (int i = 0; i < CLAIMERS; i++) {
                Thread thread = new Thread(() -> {
                    try {
                        start.await();
                        Path path = OutputFolder.claim(null, parent, stamp).path;
                        synchronized (claimed) {
                            claimed.add(path);
                        }
                    } catch (Exception e) {
                        check(false, "a claim threw " + e);
                    }
                });
                thread.start();
                threads.add(thread);
            }
            for (Thread thread : threads) thread.join();
            Set<Path> distinct = new HashSet<>(claimed);
            shared += claimed.size() - distinct.size();
            Set<String> expected = new HashSet<>();
            for (int n = 1; n <= CLAIMERS; n++) expected.add(n == 1 ? stamp : stamp + "-" + n);
            Set<String> names = new HashSet<>();
            for (Path path : claimed) names.add(path.getFileName().toString());
            equal(expected, names, "round " + round + ": the " + CLAIMERS + " claims took the stamp and its next names");
        }
        equal(0, shared, "no folder was claimed twice in " + ROUNDS + " rounds of " + CLAIMERS + " claims at one moment");
    }

    private static void named(Path work) throws Exception {
        Path fresh = work.resolve("named/new");
        equal(fresh, OutputFolder.claim(fresh, work, "unused").path, "a new named folder is made");
        check(Files.isDirectory(fresh), "the named folder exists");
        Path empty = Files.createDirectories(work.resolve("named/empty"));
        equal(empty, OutputFolder.claim(empty, work, "unused").path, "an empty folder is taken as it is");
        Path full = Files.createDirectories(work.resolve("named/full"));
        Files.createSymbolicLink(full.resolve("compare.html"), work.resolve("users-file"));
        try {
            OutputFolder.claim(full, work, "unused");
            check(false, "a folder that holds a link is refused");
        } catch (RunError e) {
            check(e.getMessage().endsWith("is not empty; name a new or empty folder with --out DIR"), e.getMessage());
        }
        OutputFolder made = OutputFolder.claim(null, work.resolve("named"), "released");
        made.release();
        check(!Files.exists(made.path), "a made folder that nothing was written into is released");
        OutputFolder.claim(null, work.resolve("named"), "kept").release();
        OutputFolder kept = OutputFolder.claim(null, work.resolve("named"), "kept-full");
        Files.write(kept.path.resolve("logcat.txt"), new byte[] {'x'});
        kept.release();
        check(Files.exists(kept.path.resolve("logcat.txt")), "a folder that something was written into stays");
        OutputFolder.claim(empty, work, "unused").release();
        check(Files.isDirectory(empty), "a folder named by the user is never removed");
    }

    private static void writtenNew(Path work) throws Exception {
        Path users = work.resolve("users-file");
        Files.write(users, "the user's own bytes\n".getBytes(StandardCharsets.US_ASCII));
        Path out = Files.createDirectories(work.resolve("written"));
        Files.createSymbolicLink(out.resolve("compare.html"), users);
        try {
            OutputFolder.writeNew(out, "compare.html", "<html>");
            check(false, "a write at the name of a link fails");
        } catch (IOException e) {
            check(e instanceof java.nio.file.FileAlreadyExistsException, "the write fails as the name is taken: " + e);
        }
        equal("the user's own bytes\n", Files.readString(users), "the file behind the link is unchanged");
        OutputFolder.writeNew(out, "compare.txt", "text");
        equal("text", Files.readString(out.resolve("compare.txt")), "a new name is written");
    }
}

package com.kelm.kalvoro.test.filesys.reliability;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.SyncState;
import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import com.kelm.kalvoro.test.filesys.host.ResultCopies;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Stream;

/**
 * The host's side of containment against a process that swaps a folder of
 * the storage for a link to a canary folder outside it, in a tight loop (the
 * flipper), while the host works: the file API pass's own path calls with
 * its files folder swapped; the result copier and SyncState with the
 * application folder a link to a private folder, before and while they run;
 * and the removal of a folder tree of the host's own whose sub-folder is
 * swapped while the removal walks it. Every canary byte, mode and name stays
 * as it was, and nothing of the private folder reaches a copy or a state.
 *
 *   HostContainment WORK_DIR CASE...   (cases: api-pass, copier, state, tree)
 *
 * The api-pass case relies on the sandbox's nosymfollow (the items' timed
 * calls are plain path calls); the others hold on a /sdcard that follows
 * links too (run-in-sandbox --symfollow), by the host's own rules.
 */
public final class HostContainment {
    private static final String SECRET = "canary: private bytes\n";
    private static final Path APP = DeviceStorage.APP_FOLDER;

    private HostContainment() {}

    public static void main(String[] args) throws Exception {
        Path work = Paths.get(args[0]);
        FileTree.delete(work);
        Files.createDirectories(work);
        for (int i = 1; i < args.length; i++) {
            String name = args[i];
            System.err.println("---- case " + name);
            try {
                switch (name) {
                    case "api-pass": apiPass(work); break;
                    case "copier": copier(work); break;
                    case "state": state(work); break;
                    case "tree": tree(work); break;
                    default: throw new IllegalArgumentException("unknown case: " + name);
                }
            } catch (Exception e) {
                e.printStackTrace();
                check(false, name + " threw " + e);
            }
        }
        FileTree.delete(work);
        Checks.finish();
    }

    // ---- the flipper

    /**
     * Swaps the folder {@code folder} for a link to {@code target} and back
     * until closed, keeping each state for {@code holdNanos} (0: as fast as
     * it can): the folder is moved aside, the link made, then the link
     * removed and the folder moved back. A step that fails (the folder gone
     * meanwhile) is skipped.
     */
    private static final class Flipper implements AutoCloseable {
        private final Thread thread;
        private volatile boolean running = true;
        final AtomicLong swaps = new AtomicLong();

        Flipper(Path folder, Path target) {
            this(folder, target, 0);
        }

        Flipper(Path folder, Path target, long holdNanos) {
            Path aside = folder.resolveSibling(folder.getFileName() + ".aside");
            thread = new Thread(() -> {
                while (running) {
                    try {
                        Files.move(folder, aside, StandardCopyOption.ATOMIC_MOVE);
                    } catch (IOException e) {
                        Thread.onSpinWait();
                        continue;
                    }
                    try {
                        Files.createSymbolicLink(folder, target);
                        swaps.incrementAndGet();
                        hold(holdNanos);
                        Files.delete(folder);
                    } catch (IOException e) {
                        // the link could not be made or removed: put the folder back all the same
                    }
                    try {
                        Files.move(aside, folder, StandardCopyOption.ATOMIC_MOVE);
                    } catch (IOException e) {
                        // someone else holds the name now
                    }
                    hold(holdNanos);
                }
            }, "flipper");
            thread.setDaemon(true);
            thread.start();
        }

        private static void hold(long nanos) {
            if (nanos == 0) {
                Thread.onSpinWait();
                return;
            }
            for (long end = System.nanoTime() + nanos; System.nanoTime() < end;) Thread.onSpinWait();
        }

        @Override
        public void close() {
            running = false;
            try {
                thread.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    // ---- the canary

    /** A private folder outside the storage, with its files 0600. */
    private static Path canary(Path work, String name, String... files) throws IOException {
        Path canary = work.resolve(name);
        for (String file : files) {
            Path path = canary.resolve(file);
            Files.createDirectories(path.getParent());
            Files.write(path, SECRET.getBytes(StandardCharsets.US_ASCII));
            Files.setPosixFilePermissions(path, PosixFilePermissions.fromString("rw-------"));
        }
        return canary;
    }

    /** The application folder as a real folder again (after a flipper or a link put in its place). */
    private static void freshAppFolder() throws IOException {
        if (Files.isSymbolicLink(APP)) Files.delete(APP);
        FileTree.delete(APP.resolveSibling(APP.getFileName() + ".aside"));
        FileTree.delete(APP);
        Files.createDirectories(APP);
    }

    // ---- the cases

    /**
     * One file API pass while its files folder is swapped for a link to a
     * canary folder that holds the pass's own file names: no file there is
     * created, written, truncated, renamed or removed (file_5 is what the
     * remove item deletes, file_rw_6 what the write item fills with 1 GiB);
     * the pass counts its failed calls instead.
     */
    private static void apiPass(Path work) throws Exception {
        freshAppFolder();
        List<String> names = new ArrayList<>();
        for (int i = 0; i < 100; i++) names.add("api_Files/file_" + i);
        for (int i = 0; i < 7; i++) names.add("api_Files/file_rw_" + i);
        Path canary = canary(work, "api-canary", names.toArray(new String[0]));
        Map<String, String> before = CanaryFolder.snapshot(canary);
        List<FileSysEvent> events = new ArrayList<>();
        FileSysApi[] api = new FileSysApi[1];
        // The repeating mode, stopped after its first pass: apiCallback reports the pass's failures.
        api[0] = new FileSysApi(event -> {
            synchronized (events) {
                events.add(event);
            }
            if (event.callback == FileSysEvent.Callback.API) api[0].apiTestStop();
        });
        Path files = DeviceStorage.API_WORK_FOLDER.resolve("api_Files");
        StartCall call = StartCall.begin("filesys-api", () -> api[0].apiTest("host-containment", 1));
        // The flipper starts once the driver has made the folder, and runs for the whole pass.
        long deadline = System.currentTimeMillis() + 60_000;
        while (!Files.isDirectory(files, LinkOption.NOFOLLOW_LINKS) && !call.isDone() && System.currentTimeMillis() < deadline) {
            Thread.onSpinWait();
        }
        long swaps;
        try (Flipper flipper = new Flipper(files, canary.resolve("api_Files"))) {
            check(call.await(600_000), "api-pass: the pass ended within 10 minutes");
            swaps = flipper.swaps.get();
        }
        check(swaps > 0, "api-pass: the flipper swapped the files folder during the pass (" + swaps + " times)");
        CanaryFolder.unchanged(before, canary, "api-pass: the canary outside the storage is unchanged after " + swaps + " swaps");
        long failures = 0;
        synchronized (events) {
            for (FileSysEvent event : events) {
                if (event.callback == FileSysEvent.Callback.API) failures += event.arg(1);
            }
        }
        check(failures > 0, "api-pass: the pass counted the calls that met the link (" + failures + " failures; events "
                + events + ")");
        System.err.println("api-pass: " + swaps + " swaps, " + failures + " failures counted");
        freshAppFolder();
    }

    /**
     * The result copier with the application folder a link to a private
     * folder outside the storage that holds files of the result files' names:
     * nothing is copied (the note names the link in the path), and then
     * with the folder swapped in and out while copies are taken, no copy
     * ever holds the private bytes.
     */
    private static void copier(Path work) throws Exception {
        List<Path> sources = new ArrayList<>(ResultCopies.SYNC_FILES);
        sources.addAll(ResultCopies.API_FILES);
        List<String> inApp = new ArrayList<>();
        for (Path source : sources) {
            if (source.startsWith(APP)) inApp.add(APP.relativize(source).toString());
        }
        Path canary = canary(work, "copier-canary", inApp.toArray(new String[0]));
        Map<String, String> before = CanaryFolder.snapshot(canary);
        String[] from = sources.stream().map(Path::toString).toArray(String[]::new);

        // A link in place of the application folder.
        freshAppFolder();
        Files.delete(APP);
        Files.createSymbolicLink(APP, canary);
        Path copies = Files.createDirectories(work.resolve("copies-link"));
        String[] to = sources.stream().map(s -> copies.resolve(s.getFileName()).toString()).toArray(String[]::new);
        try {
            HostLog.copyFiles(from, to);
        } catch (IOException e) {
            check(e.getMessage().contains("/sdcard/Kalvoro in its path is a link"), "copier: the error names the link: "
                    + e.getMessage());
        }
        equal(List.of("copy-notes.txt"), names(copies), "copier: nothing below the link was copied");
        Path notesFile = copies.resolve("copy-notes.txt");
        String notes = Files.exists(notesFile) ? Files.readString(notesFile) : "";
        check(notes.contains(DeviceStorage.SYNC_RESULT_FILE + " was not copied: /sdcard/Kalvoro in its path is a link,"
                + " and links are never followed"), "copier: the note names the link in the path: " + notes);

        // The application folder swapped for the link and back while copies are taken.
        freshAppFolder();
        for (String file : inApp) {
            Path path = APP.resolve(file);
            Files.createDirectories(path.getParent());
            Files.write(path, "the test's own bytes\n".getBytes(StandardCharsets.US_ASCII));
        }
        Path flipped = Files.createDirectories(work.resolve("copies-flipped"));
        String[] flippedTo = sources.stream().map(s -> flipped.resolve(s.getFileName()).toString()).toArray(String[]::new);
        AtomicInteger leaked = new AtomicInteger();
        long swaps;
        int rounds = 0;
        try (Flipper flipper = new Flipper(APP, canary)) {
            for (long end = System.currentTimeMillis() + 3000; System.currentTimeMillis() < end; rounds++) {
                try {
                    HostLog.copyFiles(from, flippedTo);
                } catch (IOException e) {
                    // a copy that met the link: reported, and left as it was
                }
                for (String copy : flippedTo) {
                    Path path = Paths.get(copy);
                    if (Files.isRegularFile(path) && Files.readString(path).contains("private")) leaked.incrementAndGet();
                }
            }
            swaps = flipper.swaps.get();
        }
        check(swaps > 0, "copier: the flipper swapped the application folder (" + swaps + " times)");
        equal(0, leaked.get(), "copier: no copy held the private bytes in " + rounds + " rounds of copies");
        CanaryFolder.unchanged(before, canary, "copier: the canary is unchanged");
        System.err.println("copier: " + rounds + " rounds of copies, " + swaps + " swaps, " + leaked.get() + " leaked");
        freshAppFolder();
    }

    /**
     * SyncState with the application folder a link to a private folder that
     * holds state files of its own: shown as links, never read; then with
     * the folder swapped in and out, no read ever shows the private bytes.
     */
    private static void state(Path work) throws Exception {
        Path canary = canary(work, "state-canary", "filesys_sync/sync_last_flag.txt", "filesys_sync/sync_times.txt",
                "filesys_sync/sync_files/A/keep");
        Map<String, String> before = CanaryFolder.snapshot(canary);
        freshAppFolder();
        Files.delete(APP);
        Files.createSymbolicLink(APP, canary);
        SyncState linked = SyncState.read();
        equal(List.of("!link", "!link", ""), List.of(linked.flag, linked.counters, linked.folders),
                "state: a link above the state files shows as !link, folder A behind it as missing");
        check(linked.damage.size() == 2 && linked.damage.get(0).contains("below /sdcard/Kalvoro, a symbolic link"),
                "state: the damage names the link: " + linked.damage);

        freshAppFolder();
        Path sync = Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);
        Files.write(sync.resolve("sync_last_flag.txt"), new byte[] {'1'});
        Files.write(sync.resolve("sync_times.txt"), "1,0".getBytes(StandardCharsets.US_ASCII));
        int reads = 0;
        int leaked = 0;
        long swaps;
        try (Flipper flipper = new Flipper(APP, canary)) {
            for (long end = System.currentTimeMillis() + 3000; System.currentTimeMillis() < end; reads++) {
                SyncState state = SyncState.read();
                if (String.valueOf(state.flag).contains("private") || String.valueOf(state.counters).contains("private")
                        || state.folders.contains("A")) {
                    leaked++;
                }
            }
            swaps = flipper.swaps.get();
        }
        check(swaps > 0, "state: the flipper swapped the application folder (" + swaps + " times)");
        equal(0, leaked, "state: no read of " + reads + " showed what lies behind the link");
        CanaryFolder.unchanged(before, canary, "state: the canary is unchanged");
        System.err.println("state: " + reads + " reads, " + swaps + " swaps, " + leaked + " leaked");
        freshAppFolder();
    }

    /**
     * The removal of a folder tree of the host's own (a run's fresh storage)
     * while another process swaps a folder of it for a link to a canary that
     * holds the same names, once the removal has begun (a sibling folder is
     * gone): the canary keeps every file, trial after trial.
     */
    private static void tree(Path work) throws Exception {
        List<String> names = new ArrayList<>();
        for (int i = 0; i < 2000; i++) names.add("file_" + i);
        Path canary = canary(work, "tree-canary", names.toArray(new String[0]));
        Map<String, String> before = CanaryFolder.snapshot(canary);
        int swapped = 0;
        int trials = 20;
        for (int trial = 1; trial <= trials; trial++) {
            Path tree = work.resolve("tree-" + trial);
            Path folder = tree.resolve("storage/Kalvoro/filesys_sync/sync_files/A");
            Files.createDirectories(folder);
            for (String name : names) Files.write(folder.resolve(name), new byte[] {'x'});
            List<Path> siblings = new ArrayList<>();
            for (int i = 0; i < 50; i++) siblings.add(Files.createDirectories(tree.resolve("storage/folder_" + i)));
            AtomicInteger swaps = new AtomicInteger();
            Thread swapper = new Thread(() -> {
                long deadline = System.currentTimeMillis() + 10_000;
                while (siblings.stream().allMatch(Files::exists) && System.currentTimeMillis() < deadline) {
                    Thread.onSpinWait();
                }
                try {
                    Files.move(folder, folder.resolveSibling("A.aside"), StandardCopyOption.ATOMIC_MOVE);
                    Files.createSymbolicLink(folder, canary);
                    swaps.incrementAndGet();
                } catch (IOException e) {
                    // the removal got there first
                }
            }, "swapper");
            swapper.start();
            try {
                FileTree.delete(tree);
            } catch (IOException | RuntimeException e) {
                // a folder that changed under the removal: reported; what is left goes below
            }
            swapper.join();
            swapped += swaps.get();
            try {
                FileTree.delete(tree);
            } catch (IOException | RuntimeException e) {
                check(false, "tree: trial " + trial + " could not remove what the swap left: " + e);
            }
            check(!Files.exists(tree, LinkOption.NOFOLLOW_LINKS), "tree: trial " + trial + " removed the tree");
            if (!CanaryFolder.unchanged(before, canary, "tree: the canary is unchanged after trial " + trial)) break;
        }
        check(swapped > 0, "tree: a folder was swapped for the link during a removal (" + swapped + " of " + trials
                + " trials)");
        System.err.println("tree: " + trials + " removals, " + swapped + " swapped mid-walk");
    }

    private static List<String> names(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.FileTime;
import java.time.Duration;
import java.time.Instant;
import java.time.ZonedDateTime;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * ./run clean on a small project tree: what it removes (marked storage
 * folders, disk images, older output folders), what it leaves (unmarked
 * folders, a user's storage, links and what they point to, a folder a run
 * holds), the sizes and the total, and that a dry run removes nothing.
 */
public final class CleanCases {
    private static final Path WORK = Paths.get(System.getProperty("filesys.runner.work", "clean-work"));

    private CleanCases() {}

    public static void main(String[] args) {
        Checks.run("clean", CleanCases::cases);
    }

    private static void file(Path path, int bytes) throws Exception {
        Files.createDirectories(path.getParent());
        Files.write(path, new byte[bytes]);
    }

    /** A folder with the runner's mark as {@code made}, written {@code daysAgo} days ago. */
    private static Path marked(Path folder, String made, int daysAgo) throws Exception {
        Files.createDirectories(folder);
        Path mark = folder.resolve(RunLock.FILE);
        Files.write(mark, ("made_by_run: " + made + "\ncommand: ./run api\nprocess: 1\nstarted: 2025-01-01 08:00:00"
                + " +00:00\n").getBytes(StandardCharsets.UTF_8));
        Files.setLastModifiedTime(mark, FileTime.from(Instant.now().minus(Duration.ofDays(daysAgo))));
        return folder;
    }

    /** Every path below {@code root} (links as links), with the size of each regular file. */
    private static Map<String, Long> listing(Path root) throws Exception {
        Map<String, Long> entries = new TreeMap<>();
        try (var paths = Files.walk(root)) {
            for (Path path : (Iterable<Path>) paths::iterator) {
                entries.put(root.relativize(path).toString(), Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS)
                        ? Files.size(path) : -1L);
            }
        }
        return entries;
    }

    private static Path fixture() throws Exception {
        Path root = WORK.resolve("project");
        FileTree.delete(WORK);
        Path outside = WORK.resolve("outside");
        file(outside.resolve("keep.txt"), 7);
        marked(WORK.resolve("outside-marked"), "storage", 30);
        // Storage folders: one kept by a run (a file, a folder, a link out), one without a mark, a link to a
        // marked folder, a user's folder that a run locked once, a marked folder not named storage-*.
        Path kept = marked(root.resolve("var/storage-2025-01-01_08-00-00"), "storage", 2);
        file(kept.resolve("Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt"), 3000);
        Files.createSymbolicLink(kept.resolve("Kalvoro/out"), outside);
        file(root.resolve("var/storage-unmarked/x.txt"), 10);
        Files.createSymbolicLink(root.resolve("var/storage-link"), WORK.resolve("outside-marked"));
        marked(root.resolve("var/storage-mine"), "no", 40);
        marked(root.resolve("var/other"), "storage", 40);
        // Output folders: a recent one with disk images (one a link out), an old one, an old comparison, one
        // without a mark, one in use.
        Path recent = marked(root.resolve("results/2025-01-30_08-00-00"), "results", 1);
        file(recent.resolve("summary.txt"), 100);
        file(recent.resolve("boots/disk.img"), 2000);
        file(recent.resolve("boots/trial-1/disk.img"), 1000);
        file(recent.resolve("boots/trial-1/console.txt"), 5);
        Files.createDirectories(recent.resolve("boots/trial-2"));
        Files.createSymbolicLink(recent.resolve("boots/trial-2/disk.img"), outside.resolve("keep.txt"));
        Path old = marked(root.resolve("results/2025-01-01_08-00-00"), "results", 10);
        file(old.resolve("logcat.txt"), 500);
        file(old.resolve("boots/disk.img"), 4000);
        file(marked(root.resolve("results/compare-2025-01-01"), "compare", 10).resolve("compare.txt"), 50);
        file(root.resolve("results/by-hand/notes.txt"), 20);
        marked(root.resolve("results/running"), "results", 20);
        return root;
    }

    private static String clean(Path root, Integer olderThan, boolean dryRun, List<String> problems) throws Exception {
        Clean clean = new Clean(root, olderThan == null ? null : Instant.now().minus(Duration.ofDays(olderThan)), dryRun);
        clean.sweep();
        ByteArrayOutputStream text = new ByteArrayOutputStream();
        clean.print(new PrintStream(text, true, StandardCharsets.UTF_8));
        problems.addAll(clean.problems);
        return text.toString(StandardCharsets.UTF_8);
    }

    private static void cases() throws Exception {
        Path root = fixture();
        Map<String, Long> outside = listing(WORK.resolve("outside"));
        // A run in progress holds its output folder's mark.
        RunLock running = RunLock.take(root.resolve("results/running"), RunLock.Made.RESULTS, "output folder",
                "--out DIR", RunLock.Holder.of("./run api", ZonedDateTime.now()), marked -> { });
        try {
            Map<String, Long> before = listing(root);
            List<String> problems = new java.util.ArrayList<>();
            String dry = clean(root, null, true, problems);
            equal(before, listing(root), "--dry-run removes nothing");
            check(dry.startsWith("would remove  3.01 KiB   var/storage-2025-01-01_08-00-00 (kept storage folder)\n"),
                    "--dry-run: the kept storage and its bytes (its files and mark, not the link's target):\n" + dry);
            check(dry.endsWith("Would remove 4 items, 9.85 KiB in all (the bytes of their files); nothing was removed"
                    + " (--dry-run)\n"), "--dry-run: the total");

            String text = clean(root, null, false, problems);
            equal(List.of(), problems, "no problem");
            equal(dry.replace("would remove ", "removed      ").replace("Would remove 4 items, 9.85 KiB in all (the bytes"
                    + " of their files); nothing was removed (--dry-run)", "Removed 4 items, 9.85 KiB in all (the bytes"
                    + " of their files)"), text, "clean lists what the dry run listed");
            for (String line : List.of(
                    "removed       3.01 KiB   var/storage-2025-01-01_08-00-00 (kept storage folder)",
                    "removed       3.91 KiB   results/2025-01-01_08-00-00/boots/disk.img (disk image)",
                    "removed       1.95 KiB   results/2025-01-30_08-00-00/boots/disk.img (disk image)",
                    "removed       1000 B     results/2025-01-30_08-00-00/boots/trial-1/disk.img (disk image)",
                    "left alone    results/by-hand: no mark of the runner",
                    "left alone    results/running: in use by a run in progress",
                    "left alone    var/storage-link: a link, not followed",
                    "left alone    var/storage-mine: no mark of the runner",
                    "left alone    var/storage-unmarked: no mark of the runner")) {
                check(text.startsWith(line) || text.contains("\n" + line), "clean says: " + line + "\n" + text);
            }
            Map<String, Long> after = listing(root);
            check(!after.containsKey("var/storage-2025-01-01_08-00-00"), "the kept storage folder is gone");
            check(!after.containsKey("results/2025-01-30_08-00-00/boots/disk.img")
                    && !after.containsKey("results/2025-01-30_08-00-00/boots/trial-1/disk.img"), "the images are gone");
            for (String stays : List.of("var/storage-unmarked/x.txt", "var/storage-link", "var/storage-mine/.filesys-run",
                    "var/other/.filesys-run", "results/2025-01-30_08-00-00/summary.txt",
                    "results/2025-01-30_08-00-00/boots/trial-1/console.txt", "results/2025-01-30_08-00-00/boots/trial-2/disk.img",
                    "results/2025-01-01_08-00-00/logcat.txt", "results/compare-2025-01-01/compare.txt",
                    "results/by-hand/notes.txt", "results/running/.filesys-run")) {
                check(after.containsKey(stays), "stays: " + stays);
            }
            equal(outside, listing(WORK.resolve("outside")), "nothing outside the project is touched");
            check(Files.exists(WORK.resolve("outside-marked/.filesys-run")), "the marked folder behind a link stays");

            // --older-than: whole output folders of older runs, and only older storages and images.
            String older = clean(root, 5, false, problems);
            check(older.contains("removed       587 B      results/2025-01-01_08-00-00 (output folder)")
                    && older.contains("results/compare-2025-01-01 (output folder)"), "--older-than 5: the old runs\n"
                    + older);
            Map<String, Long> last = listing(root);
            check(!last.containsKey("results/2025-01-01_08-00-00") && !last.containsKey("results/compare-2025-01-01"),
                    "--older-than 5: the old output folders are gone");
            check(last.containsKey("results/2025-01-30_08-00-00/summary.txt") && last.containsKey("results/running"),
                    "--older-than 5: the recent and the running stay");
            String nothing = clean(root, 5, false, problems);
            check(nothing.contains("Nothing to remove: no kept storage folder, disk image or older output folder of a"
                    + " run"), "then nothing is left to remove:\n" + nothing);
        } finally {
            running.close();
        }
        // Once the run has ended, its folder can go (its mark was written when it started).
        String ended = clean(root, 0, false, new java.util.ArrayList<>());
        check(ended.contains("results/running (output folder)"), "a folder whose run ended can go:\n" + ended);
    }
}

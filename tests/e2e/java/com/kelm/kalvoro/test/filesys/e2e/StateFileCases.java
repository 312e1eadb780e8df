package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.device.SeriesMain;
import com.kelm.kalvoro.test.filesys.device.SyncState;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;

/**
 * Hostile state files before the host: what the series engine reads from
 * the storage after a boot never blocks, never follows a link and never
 * crashes on what it finds, and it names a damaged state file.
 */
public final class StateFileCases {
    private StateFileCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            DeviceStorage.ensureAppFolder();
            switch (name) {
                case "read": read(run); break;
                case "series": series(run); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    /** One thing standing at a state file's path, and what the host must make of it. */
    private static final class Case {
        final String what;
        final Path path;
        final Setup setup;
        final String shown;      // the flag or counters value of SyncState
        final String damage;     // a text that the damage line holds, or null for none

        Case(String what, Path path, Setup setup, String shown, String damage) {
            this.what = what;
            this.path = path;
            this.setup = setup;
            this.shown = shown;
            this.damage = damage;
        }
    }

    private interface Setup {
        void make(Path path, Path outside) throws Exception;
    }

    private static void mkfifo(Path path) throws Exception {
        equal(0, new ProcessBuilder("mkfifo", path.toString()).inheritIO().start().waitFor(), "mkfifo " + path);
    }

    /** A table of what may stand at the flag or counters file, each read by SyncState in turn. */
    private static void read(E2eRun run) throws Exception {
        Path outside = run.dir.resolve("outside.txt");
        Files.write(outside, "outside".getBytes(StandardCharsets.US_ASCII));
        Path flag = DeviceStorage.FLAG_FILE;
        Path counters = DeviceStorage.COUNTERS_FILE;
        List<Case> cases = List.of(
                new Case("a flag file", flag, (p, o) -> Files.write(p, new byte[] {'1'}), "1", null),
                new Case("no flag file", flag, (p, o) -> {}, null, null),
                new Case("a folder for the flag file", flag, (p, o) -> Files.createDirectory(p), "!folder", "a folder"),
                new Case("a link to a file outside", flag, (p, o) -> Files.createSymbolicLink(p, o), "!link",
                        "a symbolic link"),
                new Case("a FIFO for the counters file", counters, (p, o) -> mkfifo(p), "!special", "a special file"),
                new Case("a link to /dev/zero", counters, (p, o) -> Files.createSymbolicLink(p, Path.of("/dev/zero")),
                        "!link", "a symbolic link"),
                new Case("a long counters file", counters, (p, o) -> Files.write(p, new byte[1000]),
                        new String(new byte[256], StandardCharsets.ISO_8859_1), "longer than 256 bytes"),
                new Case("counters of 2^64 - 1", counters,
                        (p, o) -> Files.write(p, "18446744073709551615,18446744073709551615".getBytes(
                                StandardCharsets.US_ASCII)), "18446744073709551615,18446744073709551615", null));
        for (Case c : cases) {
            FileTree.delete(DeviceStorage.SYNC_WORK_FOLDER);
            Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);
            c.setup.make(c.path, outside);
            SyncState state;
            try {
                state = CompletableFuture.supplyAsync(SyncState::read).get(10, TimeUnit.SECONDS);
            } catch (java.util.concurrent.TimeoutException e) {
                check(false, c.what + ": the state is read without blocking");
                continue;
            }
            equal(c.shown, c.path.equals(flag) ? state.flag : state.counters, c.what + ": the value shown");
            if (c.damage == null) {
                equal(List.of(), state.damage, c.what + ": nothing damaged");
            } else {
                check(state.damage.size() == 1 && state.damage.get(0).startsWith(c.path + ": ")
                        && state.damage.get(0).contains(c.damage), c.what + ": named as damaged: " + state.damage);
            }
            equal("outside", Files.readString(outside, StandardCharsets.US_ASCII), c.what + ": the file outside");
        }
        // The series' records keep a state file's bytes as they are, whatever they hold, apart from what stands
        // in a damaged file's place; a missing file is none.
        Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);
        for (String content : List.of("1", "5,0", "", "5,0 folders=AB state=1", "-", "-1,0", "!link", "1\n", "\"}{\\")) {
            Files.deleteIfExists(flag);
            Files.write(flag, content.getBytes(StandardCharsets.ISO_8859_1));
            SeriesRecords.State state = recordTrip(SyncState.read());
            equal(content, state.flag(), "the records keep the flag file's bytes \"" + content + "\"");
            equal(null, state.flagDamage(), "\"" + content + "\" is no damage");
        }
        Files.delete(flag);
        equal(null, recordTrip(SyncState.read()).flag(), "a missing flag file is none");
        Files.createSymbolicLink(flag, outside);
        SeriesRecords.State linked = recordTrip(SyncState.read());
        equal(List.of("link"), java.util.Arrays.asList(linked.flagDamage()), "a link in the flag file's place is named");
        equal(null, linked.flag(), "and has no bytes");
        Files.delete(flag);
        Files.write(counters, "18446744073709551615,18446744073709551615".getBytes(StandardCharsets.US_ASCII));
        long[] largest = SyncState.read().counterValues();
        check(largest != null && largest[0] == -1L && largest[1] == -1L, "counters of 2^64 - 1 are read unsigned");
    }

    /**
     * Whole series through SeriesMain's command line on hostile state:
     * counters of 2^64 - 1 end the series at once (the stored total is
     * beyond every limit) and are shown as written; a folder in place of the counters file, whatever
     * the library makes of it, is shown in the report and named after every
     * boot, and the series ends without a crash.
     */
    private static void series(E2eRun run) throws Exception {
        Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);
        Files.write(DeviceStorage.FLAG_FILE, LibraryContract.FLAG_WROTE_A.getBytes(StandardCharsets.US_ASCII));
        Files.write(DeviceStorage.COUNTERS_FILE, "18446744073709551615,1".getBytes(StandardCharsets.US_ASCII));
        equal(0, HostMainCases.runChild(run, "largest", List.of(), SeriesMain.class.getName(), "--work",
                run.dir.resolve("largest").toString(), "e2e-largest", "2", "1", "-1"), "the largest counters' status");
        List<SeriesRecords.Record> largest = records(run, "largest");
        List<SeriesRecords.Boot> boots = largest.stream().filter(r -> r instanceof SeriesRecords.Boot)
                .map(r -> (SeriesRecords.Boot) r).collect(Collectors.toList());
        if (check(boots.size() == 1, "the largest counters' series has one boot: " + largest)) {
            SeriesRecords.Boot boot = boots.get(0);
            equal(List.of(0, 0, "1", "18446744073709551615,1", ""), java.util.Arrays.asList(boot.exitStatus(),
                    boot.state(), boot.found().flag(), boot.found().counters(), boot.found().folders()),
                    "the largest counters, shown as written");
        }
        equal(new SeriesRecords.End(1, 1, 0, "complete", null), largest.get(largest.size() - 1), "the series' end");
        FileTree.delete(DeviceStorage.SYNC_WORK_FOLDER);
        Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);

        Files.createDirectories(DeviceStorage.COUNTERS_FILE);
        int status = HostMainCases.runChild(run, "folder", List.of(), SeriesMain.class.getName(), "--max-boots",
                "2", "--work", run.dir.resolve("folder").toString(), "e2e-folder", "1", "1", "-1");
        List<SeriesRecords.Record> report = records(run, "folder");
        String console = Files.readString(run.dir.resolve("folder.out"), StandardCharsets.UTF_8);
        check(!console.contains("Exception in thread") && !console.contains("\tat "), "the series did not crash");
        check(status == 0 || status == SeriesMain.EXIT_BOOT_LIMIT, "its status: " + status);
        check(!report.isEmpty() && report.get(report.size() - 1) instanceof SeriesRecords.End, "the series' end");
        for (SeriesRecords.Record record : report) {
            if (!(record instanceof SeriesRecords.Boot boot)) continue;
            equal("folder", boot.found().countersDamage(), "boot " + boot.boot() + ": the records name the folder");
            check(boot.found().damage().equals(List.of(DeviceStorage.COUNTERS_FILE + ": a folder, not a file")),
                    "boot " + boot.boot() + " names the damaged counters file: " + boot.found().damage());
        }
    }

    /** The state through a boot record and its line of JSON, as the report reads it back. */
    private static SeriesRecords.State recordTrip(SyncState state) {
        SeriesRecords.Boot boot = new SeriesRecords.Boot(1, 1, "restart", 64, null, null, null, null,
                SeriesRecords.State.of(state), 0, 0, null);
        return ((SeriesRecords.Boot) SeriesRecords.parse(SeriesRecords.line(boot))).found();
    }

    /** The series' records that a child SeriesMain printed (its output holds its console too). */
    static List<SeriesRecords.Record> records(E2eRun run, String label) throws Exception {
        return HostMainCases.lines(run.dir.resolve(label + ".out")).stream().filter(line -> line.startsWith("{\"record\""))
                .map(SeriesRecords::parse).collect(Collectors.toList());
    }
}

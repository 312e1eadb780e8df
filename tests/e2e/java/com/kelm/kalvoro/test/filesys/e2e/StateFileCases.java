package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.ReportLines;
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
 * Hostile state files before the host: what the simulated device reads from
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
        // The report line shows a state file's bytes so that no content adds a field or passes for
        // a missing or damaged file, and an intact state as it is.
        String[][] shown = {
            {"1", "1"}, {"5,0", "5,0"}, {"", ""},
            {"5,0 folders=AB state=1", "5,0\\x20folders=AB\\x20state=1"},
            {"-", "\\x2d"}, {"-1,0", "-1,0"}, {"!link", "\\x21link"}, {"1\n", "1\\n"}};
        for (String[] c : shown) {
            equal(c[1], ReportLines.shown(c[0], false), "the report line shows \"" + c[0] + "\"");
            equal(c[0], TextEscape.unescape(ReportLines.shown(c[0], false)), "and reads back \"" + c[0] + "\"");
        }
        equal("-", ReportLines.shown(null, false), "a missing file shows as -");
        equal("!link", ReportLines.shown("!link", true), "a link in the file's place shows as !link");
        long[] largest = SyncState.read().counterValues();
        check(largest != null && largest[0] == -1L && largest[1] == -1L, "counters of 2^64 - 1 are read unsigned");
    }

    /**
     * Whole series through the supervisor's command line on hostile state:
     * counters of 2^64 - 1 end the series at once (the stored total is
     * beyond every limit) and are shown as written; a folder in place of the counters file, whatever
     * the library makes of it, is shown in the report and named after every
     * boot, and the supervisor ends without a crash.
     */
    private static void series(E2eRun run) throws Exception {
        Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);
        Files.write(DeviceStorage.FLAG_FILE, LibraryContract.FLAG_WROTE_A.getBytes(StandardCharsets.US_ASCII));
        Files.write(DeviceStorage.COUNTERS_FILE, "18446744073709551615,1".getBytes(StandardCharsets.US_ASCII));
        equal(0, HostMainCases.runChild(run, "largest", List.of(), SeriesMain.class.getName(), "--work",
                run.dir.resolve("largest").toString(), "e2e-largest", "2", "1", "-1"), "the largest counters' status");
        equal(List.of("FILESYS-BOOT 1 exit=0 reboot=no result=0 state=0 sync=- flag=1 counters=18446744073709551615,1"
                + " folders=-", "FILESYS-SERIES boots=1 state=0 complete"), report(run, "largest"),
                "the largest counters' series, shown as written");
        FileTree.delete(DeviceStorage.SYNC_WORK_FOLDER);
        Files.createDirectories(DeviceStorage.SYNC_WORK_FOLDER);

        Files.createDirectories(DeviceStorage.COUNTERS_FILE);
        int status = HostMainCases.runChild(run, "folder", List.of(), SeriesMain.class.getName(), "--max-boots",
                "2", "--work", run.dir.resolve("folder").toString(), "e2e-folder", "1", "1", "-1");
        List<String> report = report(run, "folder");
        String console = Files.readString(run.dir.resolve("folder.out"), StandardCharsets.UTF_8);
        check(!console.contains("Exception in thread") && !console.contains("\tat "), "the supervisor did not crash");
        check(status == 0 || status == SeriesMain.EXIT_BOOT_LIMIT, "its status: " + status);
        check(!report.isEmpty() && report.get(report.size() - 1).startsWith("FILESYS-SERIES "), "the series' line");
        for (String line : report) {
            if (!line.startsWith("FILESYS-BOOT ")) continue;
            check(line.contains(" counters=!folder "), "the report shows the folder: " + line);
            String boot = line.split(" ")[1];
            check(console.contains("SimulatedDevice: after boot " + boot + ": " + DeviceStorage.COUNTERS_FILE
                    + ": a folder, not a file"), "boot " + boot + " names the damaged counters file");
        }
    }

    private static List<String> report(E2eRun run, String label) throws Exception {
        return HostMainCases.lines(run.dir.resolve(label + ".out")).stream()
                .filter(line -> line.startsWith("FILESYS-BOOT ") || line.startsWith("FILESYS-SERIES "))
                .collect(Collectors.toList());
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesMain;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.device.SyncState;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;

/**
 * Whole sync-reboot series on the plain storage: every boot a new host JVM
 * on this sandbox's /sdcard, ended by rebootCallback like a power switch.
 */
public final class SeriesCases {
    private static final List<String> CHECKED_JVM = E2eSeries.CHECKED_JVM;

    private SeriesCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            switch (name) {
                case "series": series(run); break;
                case "failed-series": failedSeries(run); break;
                case "damaged-flag-lost": damagedSeries(run, Damage.FLAG_AND_FOLDER_LOST); break;
                case "damaged-negative-total": damagedSeries(run, Damage.NEGATIVE_TOTAL); break;
                case "damaged-empty-counters": damagedSeries(run, Damage.EMPTY_COUNTERS); break;
                case "unsaved-state": unsavedState(run); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    /** The messages of each boot, split at the start lines. */
    private static List<List<String>> perBoot(List<String> messages) {
        List<List<String>> boots = new ArrayList<>();
        for (String message : messages) {
            if (message.startsWith("native ")) boots.add(new ArrayList<>());
            if (!boots.isEmpty()) boots.get(boots.size() - 1).add(message);
        }
        return boots;
    }

    /** Each boot of a series as "N exit=S reboot=yes|no result=V state=C sync=T,F flag=F counters=C folders=AB". */
    static List<String> shown(Series.Trial trial) {
        List<String> shown = new ArrayList<>();
        for (Series.Boot boot : trial.boots) {
            com.kelm.kalvoro.test.filesys.FileSysEvent sync = boot.end.lastSyncCallback();
            SyncState state = boot.found.state;
            shown.add(boot.number() + " exit=" + boot.end.exitStatus + " reboot=" + (boot.end.rebootRequested() ? "yes" : "no")
                    + " result=" + orDash(boot.end.events.result) + " state=" + orDash(boot.end.stateCode())
                    + " sync=" + (sync == null ? "-" : sync.arg(0) + "," + sync.arg(1))
                    + " flag=" + orDash(state.flag) + " counters=" + orDash(state.counters)
                    + " folders=" + (state.folders.isEmpty() ? "-" : state.folders));
        }
        return shown;
    }

    private static String orDash(Object value) {
        return value == null ? "-" : value.toString();
    }

    private static List<String> lines(Path file) throws Exception {
        return Files.exists(file) ? Files.readAllLines(file, StandardCharsets.UTF_8) : List.of();
    }

    /**
     * test_times 1, 2 threads, no state files, through SeriesMain's command
     * line: boot 1 writes A, boot 2 checks and deletes A and writes B, boot 3
     * ends the series with stateCallback(state_finished) and the sync folder
     * removed. The report shows the state files' bytes after every boot.
     */
    private static void series(E2eRun run) throws Exception {
        Path work = run.dir.resolve("boots");
        Path logcat = run.dir.resolve("series.logcat");
        List<String> arguments = new ArrayList<>();
        for (String option : CHECKED_JVM) arguments.addAll(List.of("--jvm-option", option));
        arguments.addAll(List.of("--logcat", logcat.toString(), "--work", work.toString(), "e2e-series", "2", "1", "-1"));
        int status = HostMainCases.runChild(run, "supervisor", List.of(), SeriesMain.class.getName(),
                arguments.toArray(new String[0]));
        equal(0, status, "the series' exit status");
        List<SeriesRecords.Record> report = StateFileCases.records(run, "supervisor");
        List<String> shownBoots = new ArrayList<>();
        for (SeriesRecords.Record record : report) {
            if (!(record instanceof SeriesRecords.Boot boot)) continue;
            SeriesRecords.State found = boot.found();
            shownBoots.add(boot.boot() + " " + boot.ending() + " exit=" + boot.exitStatus() + " result=" + boot.result()
                    + " state=" + boot.state() + " flag=" + found.flag() + " counters=" + found.counters() + " folders="
                    + found.folders() + " round=" + boot.log().round() + " checked=" + boot.log().checked());
        }
        equal(List.of(
                "1 restart exit=64 result=null state=null flag=1 counters=1,0 folders=A round=1 checked=true",
                "2 restart exit=64 result=null state=null flag=0 counters=2,0 folders=B round=2 checked=true",
                "3 exit exit=0 result=0 state=1 flag=null counters=null folders= round=null checked=false"), shownBoots,
                "the series' boots");
        equal(new SeriesRecords.Trial(1, "plain", "reboot", 1, 3), report.get(0), "the trial");
        equal(new SeriesRecords.End(1, 3, 1, "complete", null), report.get(report.size() - 1), "the series' end");

        for (int boot = 1; boot <= 2; boot++) {
            List<String> events = lines(work.resolve("boot-" + boot + ".events"));
            equal(1, events.size(), "boot " + boot + " has one event line");
            if (events.size() == 1) {
                check(events.get(0).startsWith("FILESYS-EVENT sync rebootCallback thread=")
                        && !events.get(0).endsWith("thread=filesys-sync"),
                        "boot " + boot + " asked for the restart from a worker thread: " + events.get(0));
            }
        }
        equal(List.of("FILESYS-EVENT sync stateCallback 1 thread=filesys-sync", "FILESYS-RESULT sync 0"),
                lines(work.resolve("boot-3.events")), "boot 3's events");
        check(!Files.exists(DeviceStorage.SYNC_WORK_FOLDER), "the series' end removes the sync folder");

        List<List<String>> boots = perBoot(LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.SYNC_TAG));
        equal(3, boots.size(), "three starts in the log");
        if (boots.size() == 3) {
            equal(1L, SyncCases.count(boots.get(0), "[syncTest]INFO --- first sync_running...\n"), "boot 1 is a first run");
            equal(1L, SyncCases.count(boots.get(1), "######## Read last test res: toal=1, fail=0 \n"), "boot 2 reads 1,0");
            equal(1L, SyncCases.count(boots.get(1), "[syncTest]: INFO: delete_old_files TYPE:1. \n"),
                    "boot 2 checks and deletes A");
            equal(2L, SyncCases.count(boots.get(1), "[syncTest]: ####################: cur_times: 2\n"), "round 2");
            equal(1L, SyncCases.count(boots.get(2), "######## Read last test res: toal=2, fail=0 \n"), "boot 3 reads 2,0");
            equal(0L, SyncCases.count(boots.get(2), "[syncTest]: ####################: cur_times:"), "boot 3 runs no round");
            for (List<String> boot : boots) {
                equal(0L, SyncCases.count(boot, "[syncTest]: ERROR"), "no error line in any boot");
            }
        }
    }

    /** What happens to the state files between boot 1 and boot 2. */
    private enum Damage {
        // The flag file and folder A deleted: once a silent first run that passed.
        FLAG_AND_FOLDER_LOST("flag=- counters=1,0 folders=-", DeviceStorage.FLAG_FILE,
                "No such file or directory"),
        // Once a count that wrapped beyond every round limit and ended the series as passed.
        NEGATIVE_TOTAL("flag=1 counters=-1,0 folders=A", DeviceStorage.COUNTERS_FILE,
                "a signed or too large count"),
        // Once the counts kept as they were, a fresh count from zero.
        EMPTY_COUNTERS("flag=1 counters= folders=A", DeviceStorage.COUNTERS_FILE, "empty");

        final String stateAfter;
        final Path damaged;
        final String why;

        Damage(String stateAfter, Path damaged, String why) {
            this.stateAfter = stateAfter;
            this.damaged = damaged;
            this.why = why;
        }

        void apply() throws Exception {
            switch (this) {
                case FLAG_AND_FOLDER_LOST:
                    Files.delete(DeviceStorage.FLAG_FILE);
                    FileTree.delete(DeviceStorage.FOLDER_A);
                    break;
                case NEGATIVE_TOTAL:
                    Files.write(DeviceStorage.COUNTERS_FILE, "-1,0".getBytes(StandardCharsets.US_ASCII));
                    break;
                case EMPTY_COUNTERS:
                    Files.write(DeviceStorage.COUNTERS_FILE, new byte[0]);
                    break;
            }
        }
    }

    /**
     * The state is damaged between boot 1 and boot 2: boot 2 counts one
     * failure with the line that names the file, runs no round, asks for no
     * restart and ends the series with stateCallback(state_error), keeping
     * the sync folder and the state as it found them.
     */
    private static void damagedSeries(E2eRun run, Damage damage) throws Exception {
        Path logcat = run.dir.resolve("series.logcat");
        Series.Trial series = E2eSeries.plain(run.dir, "e2e-damaged-series", 2, 3, -1, boot -> {
            if (boot != 1) return;
            try {
                damage.apply();
            } catch (Exception e) {
                check(false, "the damage between the boots: " + e);
            }
        });

        equal(List.of(
                "1 exit=64 reboot=yes result=- state=- sync=- flag=1 counters=1,0 folders=A",
                "2 exit=0 reboot=no result=0 state=0 sync=- " + damage.stateAfter), shown(series), "the boots");
        equal(Series.End.COMPLETE, series.end, "the series' end");
        equal(Integer.valueOf(FileSysEvent.STATE_ERROR), series.finalState(), "the final state code");
        check(Files.isDirectory(DeviceStorage.SYNC_WORK_FOLDER), "the counted failure keeps the sync folder");
        check(Files.exists(SyncCases.LOG_FILE), "and the log file");

        List<List<String>> boots = perBoot(LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.SYNC_TAG));
        equal(2, boots.size(), "two starts in the log");
        if (boots.size() == 2) {
            List<String> boot = boots.get(1);
            equal(1L, SyncCases.count(boot, "[syncTest]: ERROR: state file " + damage.damaged
                    + " damaged. INFO:" + damage.why + " \n"), "boot 2 names the damaged file");
            equal(1L, SyncCases.count(boot, "[syncTest]: ERROR"), "and logs no other error");
            equal(0L, SyncCases.count(boot, "[syncTest]: ####################: cur_times:"), "boot 2 runs no round");
            equal(0L, SyncCases.count(boot, "[syncTest]INFO --- first sync_running..."), "and no first run");
            equal("total times:0, fail times:1\n", boot.get(boot.size() - 1), "boot 2's pair");
        }
    }

    /**
     * The counters file cannot be put on storage (a folder has the name of its
     * temporary file): boot 1 counts the failure, asks for no restart, reports
     * its round and ends the series with stateCallback(state_error), keeping
     * the folder it wrote and the flag it stored.
     */
    private static void unsavedState(E2eRun run) throws Exception {
        Path logcat = run.dir.resolve("series.logcat");
        Path temporary = DeviceStorage.COUNTERS_FILE.resolveSibling("sync_times.txt.tmp");
        Files.createDirectories(temporary);
        Series.Trial series = E2eSeries.plain(run.dir, "e2e-unsaved-state", 2, 3, -1, boot -> {});

        equal(List.of("1 exit=0 reboot=no result=0 state=0 sync=1,1 flag=1 counters=- folders=A"), shown(series),
                "the boot");
        equal(Series.End.COMPLETE, series.end, "the series' end");
        equal(List.of("sync_TestFile_0.txt", "sync_TestFile_1.txt"), E2eRun.list(DeviceStorage.FOLDER_A),
                "the files of the round are kept");
        check(Files.isDirectory(temporary), "what had the temporary name is left alone");
        List<String> log = LogcatRecord.messages(LogcatRecord.read(logcat), E2eRun.SYNC_TAG);
        equal(1L, SyncCases.count(log, "[syncTest]: ERROR: save state file " + DeviceStorage.COUNTERS_FILE
                + " failed. INFO:Is a directory \n"), "the counters file's failure");
        equal(1L, SyncCases.count(log, "[syncTest]: ERROR"), "and no other error");
        equal(1L, SyncCases.count(log, "[syncTest] INFO --- no reboot, the state was not saved. Time:"),
                "the restart left out");
        equal(2L, SyncCases.count(log, "[syncTest]: ####################: cur_times:"),
                "one round, whose line comes twice");
        equal("total times:1, fail times:1\n", log.get(log.size() - 1), "the pair");
    }

    /**
     * A file of boot 1 is lost before boot 2: boot 2's check counts one failure,
     * which travels in the counters file, and boot 3 ends the series with
     * stateCallback(state_error) and keeps the sync folder.
     */
    private static void failedSeries(E2eRun run) throws Exception {
        Path lost = DeviceStorage.testFile(DeviceStorage.FOLDER_A, 1);
        Series.Trial series = E2eSeries.plain(run.dir, "e2e-failed-series", 2, 1, -1, boot -> {
            if (boot == 1) Files.delete(lost);
        });

        equal(List.of(
                "1 exit=64 reboot=yes result=- state=- sync=- flag=1 counters=1,0 folders=A",
                "2 exit=64 reboot=yes result=- state=- sync=- flag=0 counters=2,1 folders=B",
                "3 exit=0 reboot=no result=0 state=0 sync=- flag=0 counters=2,1 folders=B"), shown(series), "the boots");
        equal(Series.End.COMPLETE, series.end, "the series' end");
        equal(Integer.valueOf(FileSysEvent.STATE_ERROR), series.finalState(), "the final state code");
        equal(FileSysSync.REBOOT_EXIT_STATUS, series.boots.get(1).end.exitStatus, "boot 2 still asked for the restart");

        check(Files.isDirectory(DeviceStorage.SYNC_WORK_FOLDER), "the counted failure keeps the sync folder");
        equal(List.of("sync_TestFile_0.txt", "sync_TestFile_1.txt"), E2eRun.list(SyncCases.SYNC_FILES.resolve("B")),
                "boot 2's files in B");
        check(Files.exists(SyncCases.LOG_FILE), "and the log file");

        List<List<String>> boots = perBoot(LogcatRecord.messages(LogcatRecord.read(run.dir.resolve("series.logcat")), E2eRun.SYNC_TAG));
        equal(3, boots.size(), "three starts in the log");
        if (boots.size() == 3) {
            equal(1L, SyncCases.count(boots.get(1), "[syncTest]: ERROR: [check] open file " + lost
                    + " failed. INFO:No such file or directory \n"), "boot 2's check misses the lost file");
            equal(1L, SyncCases.count(boots.get(1), "[syncTest]: ERROR -- Failed to check write files... before!, Time:"),
                    "one failed round");
            equal("total times:2, fail times:1\n", boots.get(2).get(boots.get(2).size() - 1), "boot 3's pair");
        }
    }
}

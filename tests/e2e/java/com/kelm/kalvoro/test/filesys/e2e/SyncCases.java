package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.regex.Pattern;

/**
 * Single starts of the sync test in this JVM: test case 1 with its round and
 * result block, a stop during a round, and a start without threads.
 */
public final class SyncCases {
    static final Path SYNC = DeviceStorage.SYNC_WORK_FOLDER;
    static final Path SYNC_FILES = DeviceStorage.SYNC_FILES_FOLDER;
    static final Path LOG_FILE = DeviceStorage.SYNC_LOG_FILE;
    static final Path RESULT_FILE = DeviceStorage.SYNC_RESULT_FILE;
    static final Path FLAG_FILE = DeviceStorage.FLAG_FILE;
    static final Path COUNTERS_FILE = DeviceStorage.COUNTERS_FILE;

    private static final Path STANDARD_OUTPUT = Paths.get("/proc/self/fd/1");
    private static final String ALL_EXIT = "[syncTest]: INFO -- all threads exit. Time:";
    private static final String JOIN = "[syncTest]: thread join id:";

    private SyncCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            E2eRun run = E2eRun.start();
            DeviceStorage.ensureAppFolder();
            switch (name) {
                case "close-time": closeTime(run); break;
                case "stop-during-round": stopDuringRound(run); break;
                case "no-threads": noThreads(run); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    static FileSysEvent syncEvent(int total, int failures) {
        return new FileSysEvent(FileSysEvent.Test.SYNC, FileSysEvent.Callback.SYNC, ApiLog.TEST_THREAD, total, failures);
    }

    static FileSysEvent syncState(int state) {
        return new FileSysEvent(FileSysEvent.Test.SYNC, FileSysEvent.Callback.STATE, ApiLog.TEST_THREAD, state);
    }

    static long count(List<String> lines, String prefix) {
        return lines.stream().filter(line -> line.startsWith(prefix)).count();
    }

    static int returned(StartCall call) throws InterruptedException {
        call.await();
        if (call.thrown() != null) call.thrown().printStackTrace();
        check(call.returned(), "syncTest returns (throws nothing)");
        return call.returned() ? call.result() : Integer.MIN_VALUE;
    }

    /**
     * Test case 1, 2 threads, 1 round. The run is held at the driver's totals, the
     * last line before its end removes the sync folder, until the case has
     * looked at the folder: one result block, both
     * test files, no state files, and in the log file what Java printed to its
     * standard output during the round. After the start, standard output is the
     * process's own again: a file opened then does not receive what is printed.
     */
    private static void closeTime(E2eRun run) throws Exception {
        Path ownOutput = Files.readSymbolicLink(STANDARD_OUTPUT);
        LogGate gate = LogGate.arm(LogGate.SYNC_TOTALS);
        EventRecorder events = new EventRecorder(event -> {
            if (event.callback == FileSysEvent.Callback.SYNC) {
                System.out.print("printed during the round\n");
                System.out.flush();
            }
        });
        FileSysSync sync = new FileSysSync(events);
        StartCall call = StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest("e2e-close-time", 1, 2, 1, -1));

        equal("total times:1, fail times:0\n", gate.awaitEntered(1, call), "held at the totals, before finish removes the sync folder");
        String block = new String(Files.readAllBytes(RESULT_FILE), StandardCharsets.ISO_8859_1);
        Pattern oneBlock = Pattern.compile(":#{38} INFO: Do close function  \\[avg time\\(us\\)\\] : \\[[0-9]+\\.[0-9]{6}\\]\\. "
                + "\\[sync agv time\\(ms\\)\\] : \\[[0-9]+\\.[0-9]{6}\\], Loop:0\\. Test Thread:\\[2/2\\], Time:.{25} #{45}\n"
                + "0       1       \n([0-9]+ *){2}\n([0-9]+ *){2}\n\n\n");
        check(oneBlock.matcher(block).matches(), "one result block of round 0 with both threads closed: " + block);
        equal(List.of("sync_TestFile_0.txt", "sync_TestFile_1.txt"), E2eRun.list(SYNC_FILES), "the test files");
        check(!Files.exists(FLAG_FILE) && !Files.exists(COUNTERS_FILE), "test case 1 writes no state file");
        equal("printed during the round\n", new String(Files.readAllBytes(LOG_FILE), StandardCharsets.UTF_8),
                "standard output went to the log file during the round");
        gate.open(1);

        equal(0, returned(call), "syncTest's result");
        equal(List.of(syncEvent(1, 0), syncState(FileSysEvent.STATE_FINISHED)), events.all(), "the callbacks");
        check(!Files.exists(SYNC), "the sync folder is removed after a run without failures");

        equal(ownOutput, Files.readSymbolicLink(STANDARD_OUTPUT), "descriptor 1 is the process's own output again");
        Path after = DeviceStorage.SDCARD.resolve("after.txt");
        FileOutputStream file = new FileOutputStream(after.toFile());
        try {
            System.out.print("printed after the start\n");
            System.out.flush();
        } finally {
            file.close();
        }
        equal(0L, Files.size(after), "a file opened after the start does not receive standard output");

        List<String> log = run.syncMessages();
        equal("native e2e-close-time start! test_case=1 test_threads=2 test_times=1 test_size_MB=-1", log.get(0),
                "the start line");
        equal(1L, count(log, "[syncTest]: ####################: Loop: 0\n"), "one round");
        equal(2L, count(log, JOIN), "both threads joined");
        equal(1L, count(log, ALL_EXIT), "all threads exit");
        equal(200L, count(log, "[syncTest]: INFO write_file thread id:"), "100 cycles per worker");
        equal("total times:1, fail times:0\n", log.get(log.size() - 1), "the driver's last line");
    }

    /** syncTestStop while the workers of round 0 of 3 write: no further round, no final state. */
    private static void stopDuringRound(E2eRun run) throws Exception {
        EventRecorder events = new EventRecorder();
        FileSysSync sync = new FileSysSync(events);
        StartCall call = StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest("e2e-stop", 1, 2, 3, -1));
        // The workers need at least a second for their cycles: stop once both run.
        long deadline = System.currentTimeMillis() + 30_000;
        while (count(run.syncMessages(), "[syncTest]: INFO -- Main create thread :1.") == 0
                && System.currentTimeMillis() < deadline) {
            Thread.sleep(10);
        }
        equal(0, sync.syncTestStop(), "syncTestStop's result");

        equal(0, returned(call), "syncTest's result");
        equal(List.of(syncEvent(1, 0)), events.all(), "the round is reported, and no final state follows");
        check(!Files.exists(SYNC), "finish removes the sync folder: no failure was counted");
        List<String> log = run.syncMessages();
        equal(1L, count(log, "[syncTest]: ####################: Loop: "), "no further round");
        equal(1L, count(log, JOIN), "no join after the stop was seen");
        equal(0L, count(log, ALL_EXIT), "no all-threads-exit line");
        equal(2L, count(log, "[syncTest]: INFO -- pthread_exit... index:"), "both workers ended");
        equal(1L, count(log, "[syncTest]: ###################################### INFO: Do close function [avg time]"),
                "the round's average line");
        equal(1L, count(log, "Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!"), "the stop line");
    }

    /**
     * test_threads 0: nothing runs, the final state is "finished", and finish
     * removes the sync folder left by a series, state files and all.
     */
    private static void noThreads(E2eRun run) throws Exception {
        Files.createDirectories(SYNC_FILES.resolve("A"));
        Files.write(SYNC_FILES.resolve("A/sync_TestFile_0.txt"), new byte[] {'x'});
        Files.write(FLAG_FILE, new byte[] {'1'});
        Files.write(COUNTERS_FILE, "1,0".getBytes(StandardCharsets.US_ASCII));
        EventRecorder events = new EventRecorder();
        FileSysSync sync = new FileSysSync(events);
        equal(0, returned(StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest("e2e-no-threads", 2, 0, 1, -1))),
                "syncTest's result");
        equal(List.of(syncState(FileSysEvent.STATE_FINISHED)), events.all(), "only the final state");
        check(!Files.exists(SYNC), "the sync folder is removed");
        equal(List.of("native e2e-no-threads start! test_case=2 test_threads=0 test_times=1 test_size_MB=-1"),
                run.syncMessages(), "only the start line");
    }
}

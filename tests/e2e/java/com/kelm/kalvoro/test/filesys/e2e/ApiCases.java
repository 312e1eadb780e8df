package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The file API test through the host class FileSysApi in a fresh JVM, one case
 * per process (the first argument names it), on the storage that the sandbox
 * gives /sdcard.
 */
public final class ApiCases {
    private static final String WORK = DeviceStorage.API_WORK_FOLDER.toString();
    private static final String FILES = WORK + "/api_Files";

    private ApiCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            switch (name) {
                case "one-pass": onePass(); break;
                case "two-passes": twoPasses(); break;
                case "stop-in-preparation": stopInPreparation(); break;
                case "full-storage": fullStorage(); break;
                case "read-only": readOnly(false); break;
                case "read-only-throwing": readOnly(true); break;
                case "throwing-api-callback": throwingApiCallback(); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    static StartCall startApi(FileSysApi api, String name, int testMins) {
        return StartCall.begin(ApiLog.TEST_THREAD, () -> api.apiTest(name, testMins));
    }

    private static String readResultFile() throws Exception {
        return new String(Files.readAllBytes(DeviceStorage.API_RESULT_FILE), StandardCharsets.UTF_8);
    }

    private static int tableCount() throws Exception {
        List<long[]> tables = ResultTables.parse(readResultFile(), "result file during the run");
        return tables == null ? -1 : tables.size();
    }

    private static void checkReturnedZero(StartCall call) {
        if (call.thrown() != null) call.thrown().printStackTrace();
        check(call.returned(), "apiTest returns (throws nothing)");
        if (call.returned()) equal(0, call.result(), "apiTest's result");
    }

    /**
     * Holds the run at its finish banner, the last line before the removal at
     * the end of a run without failures, and takes the result file there
     * before letting it go on (the start banner, line 1, is let through by
     * the case).
     */
    private static String resultFileAtFinalRemoval(LogGate gate, StartCall call) throws Exception {
        String finish = gate.awaitEntered(2, call);
        if (!check(finish != null && finish.contains(LogGate.API_FINISH), "the finish banner: " + finish)) {
            return Files.exists(DeviceStorage.API_RESULT_FILE) ? readResultFile() : "";
        }
        String text = readResultFile();
        gate.open(2);
        return text;
    }

    /** First run after loading, one-pass mode, on storage large enough for the whole pass. */
    private static void onePass() throws Exception {
        E2eRun run = E2eRun.start();
        DeviceStorage.ensureAppFolder();
        LogGate gate = LogGate.arm(LogGate.API_START, LogGate.API_FINISH);
        gate.open(1);
        EventRecorder events = new EventRecorder();
        StartCall call = startApi(new FileSysApi(events), "e2e-once", 0);
        String result = resultFileAtFinalRemoval(gate, call);
        call.await();

        checkReturnedZero(call);
        equal(List.of(), events.all(), "no callback in the one-pass mode");
        check(!Files.exists(DeviceStorage.API_WORK_FOLDER), "a run without failures removes the work folder");

        List<String> lines = run.apiMessages();
        equal(32, lines.size(), "log lines of a one-pass run: " + lines);
        if (lines.size() != 32) return;
        equal(ApiLog.startLine("e2e-once", 0), lines.get(0), "start line");
        check(ApiLog.isStartBanner(lines.get(1), 1, 0), "start banner with once_flag:1, test_minutes:0: " + lines.get(1));
        check(ApiLog.isOnceBanner(lines.get(2)), "\"Do once Test\" banner: " + lines.get(2));
        long[] times = ApiLog.pass(lines, 3, "the pass");
        check(ApiLog.isFinishBanner(lines.get(31)), "finish banner: " + lines.get(31));
        check(lines.stream().noneMatch(l -> l.contains("ERROR")), "no failure on storage of 3 GiB");

        List<long[]> tables = ResultTables.parse(result, "result file");
        if (tables == null || times == null) return;
        equal(1, tables.size(), "one table in the one-pass mode");
        equal(Arrays.toString(times), Arrays.toString(tables.get(0)), "the table holds the logged item times");
    }

    /** Repeating mode stopped from another thread when pass 2 is reported. */
    private static void twoPasses() throws Exception {
        E2eRun run = E2eRun.start();
        DeviceStorage.ensureAppFolder();
        LogGate gate = LogGate.arm(LogGate.API_START, LogGate.API_FINISH);
        gate.open(1);
        List<Integer> tablesAtCallback = new ArrayList<>();
        FileSysApi[] api = new FileSysApi[1];
        EventRecorder events = new EventRecorder(event -> {
            try {
                tablesAtCallback.add(tableCount());
                if (event.arg(0) == 2) {
                    Thread stop = new Thread(api[0]::apiTestStop, "filesys-stop");
                    stop.start();
                    stop.join();
                }
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        });
        api[0] = new FileSysApi(events);
        StartCall call = startApi(api[0], "e2e-repeat", 30);
        String result = resultFileAtFinalRemoval(gate, call);
        call.await();

        checkReturnedZero(call);
        equal(List.of(EventRecorder.api(1, 0), EventRecorder.api(2, 0)), events.all(),
                "apiCallback(1, 0) and (2, 0) on the thread of apiTest");
        equal(List.of(1, 2), tablesAtCallback, "tables in the result file when each pass is reported");
        check(!Files.exists(DeviceStorage.API_WORK_FOLDER), "a run without failures removes the work folder");

        List<String> lines = run.apiMessages();
        equal(64, lines.size(), "log lines of a two-pass run: " + lines);
        if (lines.size() != 64) return;
        equal(ApiLog.startLine("e2e-repeat", 30), lines.get(0), "start line");
        check(ApiLog.isStartBanner(lines.get(1), 0, 30), "start banner with once_flag:0, test_minutes:30: " + lines.get(1));
        long[][] passTimes = new long[2][];
        for (int pass = 0; pass < 2; pass++) {
            int at = 2 + 30 * pass;
            check(ApiLog.isPassBanner(lines.get(at), pass + 1), "\"Do Test\" banner of pass " + (pass + 1) + ": " + lines.get(at));
            passTimes[pass] = ApiLog.pass(lines, at + 1, "pass " + (pass + 1));
            check(ApiLog.isDateTime(lines.get(at + 29)), "pass time line of pass " + (pass + 1) + ": " + lines.get(at + 29));
        }
        equal(ApiLog.STOP_LINE, lines.get(62), "the stop call's line, after the second pass");
        check(ApiLog.isFinishBanner(lines.get(63)), "finish banner: " + lines.get(63));

        List<long[]> tables = ResultTables.parse(result, "result file");
        if (tables == null || passTimes[0] == null || passTimes[1] == null) return;
        equal(3, tables.size(), "a table per pass and the final one");
        if (tables.size() != 3) return;
        equal(Arrays.toString(passTimes[0]), Arrays.toString(tables.get(0)), "table 1 holds pass 1's times");
        equal(Arrays.toString(passTimes[1]), Arrays.toString(tables.get(1)), "table 2 holds pass 2's times");
        equal(Arrays.toString(passTimes[1]), Arrays.toString(tables.get(2)), "the final table repeats the last pass");
    }

    /**
     * A stop in the preparation, held at the start banner right before the work
     * folder is emptied: one pass still runs, with the flag clear, so it times nothing.
     */
    private static void stopInPreparation() throws Exception {
        E2eRun run = E2eRun.start();
        DeviceStorage.ensureAppFolder();
        LogGate gate = LogGate.arm(LogGate.API_START, LogGate.API_FINISH);
        List<Integer> tablesAtCallback = new ArrayList<>();
        EventRecorder events = new EventRecorder(event -> {
            try {
                tablesAtCallback.add(tableCount());
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        });
        FileSysApi api = new FileSysApi(events);
        StartCall call = startApi(api, "e2e-prep", 30);
        String start = gate.awaitEntered(1, call);
        check(start != null && start.contains(LogGate.API_START), "held at the start banner, before the emptying of the work folder: " + start);
        equal(0, api.apiTestStop(), "apiTestStop's result");
        gate.open(1);
        String result = resultFileAtFinalRemoval(gate, call);
        call.await();

        checkReturnedZero(call);
        equal(List.of(EventRecorder.api(1, 0)), events.all(), "one apiCallback(1, 0)");
        equal(List.of(1), tablesAtCallback, "one table when the pass is reported");
        check(!Files.exists(DeviceStorage.API_WORK_FOLDER), "the run removes the work folder");

        List<String> lines = run.apiMessages();
        equal(6, lines.size(), "log lines: " + lines);
        if (lines.size() == 6) {
            equal(ApiLog.startLine("e2e-prep", 30), lines.get(0), "start line");
            check(ApiLog.isStartBanner(lines.get(1), 0, 30), "start banner: " + lines.get(1));
            equal(ApiLog.STOP_LINE, lines.get(2), "the stop call's line");
            check(ApiLog.isPassBanner(lines.get(3), 1), "one \"Do Test\" banner: " + lines.get(3));
            check(ApiLog.isDateTime(lines.get(4)), "pass time line: " + lines.get(4));
            check(ApiLog.isFinishBanner(lines.get(5)), "finish banner: " + lines.get(5));
        }
        List<long[]> tables = ResultTables.parse(result, "result file");
        if (tables == null) return;
        equal(2, tables.size(), "the pass's table and the final one");
        for (long[] table : tables) {
            equal(Arrays.toString(new long[14]), Arrays.toString(table), "no item timed yet in this process");
        }
    }

    /**
     * One pass on storage too small for the write item: file_rw_4 fills it, the
     * fwrite comes up short and is counted, the read item then cannot open
     * file_rw_5, and the run keeps its work folder and result file.
     */
    private static void fullStorage() throws Exception {
        E2eRun run = E2eRun.start();
        DeviceStorage.ensureAppFolder();
        EventRecorder events = new EventRecorder();
        StartCall call = startApi(new FileSysApi(events), "e2e-full", 0);
        call.await();

        checkReturnedZero(call);
        equal(List.of(), events.all(), "no callback in the one-pass mode");
        List<String> lines = run.apiMessages();
        List<String> failures = new ArrayList<>();
        for (String line : lines) {
            if (line.contains("ERROR")) failures.add(line);
        }
        equal(List.of("### ERROR: fwrite  " + FILES + "/file_rw_4 failed, INFO:No space left on device.\n",
                "### ERROR: open " + FILES + "/file_rw_5 failed, INFO:No such file or directory.\n"),
                failures, "the counted failures");
        equal(28, ApiLog.itemLines(lines).size(), "every item still runs");
        check(Files.isDirectory(DeviceStorage.API_WORK_FOLDER), "a run with failures keeps its work folder");
        check(Files.exists(DeviceStorage.API_WORK_FOLDER.resolve("api_Files/file_rw_4")), "and its files");
        long[] times = ApiLog.pass(ApiLog.itemLines(lines), 0, "the pass");
        List<long[]> tables = ResultTables.parse(readResultFile(), "the kept result file");
        if (tables == null || times == null) return;
        equal(1, tables.size(), "one table");
        equal(Arrays.toString(times), Arrays.toString(tables.get(0)), "the table holds the logged item times");
    }

    /**
     * /sdcard read-only: every creation check fails, each clears the run flag
     * and delivers stateCallback(0); then the degraded run makes exactly one
     * empty pass. With {@code throwing}, every callback throws back into the
     * library, which logs, clears and goes on.
     */
    private static void readOnly(boolean throwing) throws Exception {
        E2eRun run = E2eRun.start();
        check(!Files.isWritable(DeviceStorage.SDCARD), "/sdcard is read-only in this case");
        EventRecorder events = new EventRecorder(event -> {
            if (throwing) throw new IllegalStateException("e2e: " + event.callback.methodName + " throws");
        });
        StartCall call = startApi(new FileSysApi(events), "e2e-ro", 30);
        call.await();

        checkReturnedZero(call);
        FileSysEvent stateError = EventRecorder.apiState(FileSysEvent.STATE_ERROR);
        equal(List.of(stateError, stateError, stateError, stateError, EventRecorder.api(1, 0)), events.all(),
                "four stateCallback(0), then apiCallback(1, 0), on the thread of apiTest");

        List<String> expected = new ArrayList<>();
        expected.add(ApiLog.startLine("e2e-ro", 30));
        expected.add("<start banner>");
        for (String folder : new String[] {WORK, WORK + "/api_Files/", WORK + "/api_Dirs/", WORK + "/api_DeepthTest/"}) {
            expected.add(folder + " not exists, mkdir failed!");
            if (throwing) expected.add("ERROR : stateCallback threw an exception, cleared\n");
        }
        expected.add("<pass banner>");
        expected.add("<pass time>");
        if (throwing) expected.add("ERROR : apiCallback threw an exception, cleared\n");
        expected.add("<finish banner>");

        List<String> lines = new ArrayList<>(run.apiMessages());
        if (lines.size() == expected.size()) {
            check(ApiLog.isStartBanner(lines.get(1), 0, 30), "start banner: " + lines.get(1));
            lines.set(1, "<start banner>");
            int pass = expected.indexOf("<pass banner>");
            check(ApiLog.isPassBanner(lines.get(pass), 1), "one \"Do Test\" banner: " + lines.get(pass));
            lines.set(pass, "<pass banner>");
            check(ApiLog.isDateTime(lines.get(pass + 1)), "pass time line: " + lines.get(pass + 1));
            lines.set(pass + 1, "<pass time>");
            int last = lines.size() - 1;
            check(ApiLog.isFinishBanner(lines.get(last)), "finish banner: " + lines.get(last));
            lines.set(last, "<finish banner>");
        }
        equal(expected, lines, "the log of the degraded run");
        equal(List.of(), E2eRun.list(DeviceStorage.SDCARD), "nothing on the storage");
    }

    /**
     * apiCallback throws on every call: the library logs and clears each
     * exception and the test goes on with its next pass; the stop comes from
     * another thread at pass 2. On small storage, so the passes are short.
     */
    private static void throwingApiCallback() throws Exception {
        E2eRun run = E2eRun.start();
        DeviceStorage.ensureAppFolder();
        FileSysApi[] api = new FileSysApi[1];
        EventRecorder events = new EventRecorder(event -> {
            if (event.arg(0) == 2) {
                Thread stop = new Thread(api[0]::apiTestStop, "filesys-stop");
                stop.start();
                try {
                    stop.join();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            throw new IllegalStateException("e2e: apiCallback throws at pass " + event.arg(0));
        });
        api[0] = new FileSysApi(events);
        StartCall call = startApi(api[0], "e2e-throw", 30);
        call.await();

        checkReturnedZero(call);
        // Pass 1 counts the short write and the missing file_rw_5; pass 2 finds
        // the storage full and counts file_99's byte in the flush and sync items too.
        equal(List.of(EventRecorder.api(1, 2), EventRecorder.api(2, 6)), events.all(),
                "both passes reported with their counted failures");
        List<String> lines = run.apiMessages();
        String cleared = "ERROR : apiCallback threw an exception, cleared\n";
        equal(2L, lines.stream().filter(cleared::equals).count(), "each exception logged once");
        equal(56, ApiLog.itemLines(lines).size(), "both passes run every item");
        int first = lines.indexOf(cleared);
        check(first > 0 && ApiLog.isDateTime(lines.get(first - 1)) && ApiLog.isPassBanner(lines.get(first + 1), 2),
                "after the first exception the test goes on with pass 2");
        List<long[]> tables = ResultTables.parse(readResultFile(), "the kept result file");
        if (tables != null) equal(3, tables.size(), "a table per pass and the final one");
    }
}

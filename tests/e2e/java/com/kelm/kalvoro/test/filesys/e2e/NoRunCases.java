package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.util.List;

/** Calls that run no test: an unknown sync test case, null names, stop calls without a test. */
public final class NoRunCases {
    private NoRunCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            switch (name) {
                case "unknown-test-case": unknownTestCase(); break;
                case "null-names": nullNames(); break;
                case "stop-calls": stopCalls(); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    private static int returnedValue(StartCall call, String what) throws InterruptedException {
        call.await();
        if (call.thrown() != null) call.thrown().printStackTrace();
        check(call.returned(), what + " returns (throws nothing)");
        return call.returned() ? call.result() : Integer.MIN_VALUE;
    }

    /** Test case 3: the start line, -1, and nothing else. */
    private static void unknownTestCase() throws Exception {
        E2eRun run = E2eRun.start();
        EventRecorder events = new EventRecorder();
        FileSysSync sync = new FileSysSync(events);
        int result = returnedValue(StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest("e2e-case-3", 3, 2, 1, 0)),
                "syncTest with test case 3");
        equal(-1, result, "syncTest's result for test case 3");
        equal(List.of("native e2e-case-3 start! test_case=3 test_threads=2 test_times=1 test_size_MB=0"),
                run.syncMessages(), "only the start line");
        equal(List.of(), run.apiMessages(), "nothing under the file API tag");
        equal(List.of(), events.all(), "no callback");
        equal(List.of(), E2eRun.list(DeviceStorage.SDCARD), "no folder created");
    }

    /**
     * A null name reaches the start line as "(null)". The file API test runs on
     * storage without the application folder, so its run degrades at once.
     */
    private static void nullNames() throws Exception {
        E2eRun run = E2eRun.start();
        FileSysApi api = new FileSysApi(new EventRecorder());
        int apiResult = returnedValue(StartCall.begin(ApiLog.TEST_THREAD, () -> api.apiTest(null, 0)),
                "apiTest with a null name");
        equal(0, apiResult, "apiTest's result");
        List<String> apiLines = run.apiMessages();
        check(!apiLines.isEmpty(), "apiTest logs its start line");
        if (!apiLines.isEmpty()) equal(ApiLog.startLine("(null)", 0), apiLines.get(0), "the start line");

        FileSysSync sync = new FileSysSync(new EventRecorder());
        int syncResult = returnedValue(StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest(null, 3, 1, 1, 0)),
                "syncTest with a null name");
        equal(-1, syncResult, "syncTest's result for test case 3");
        equal(List.of("native (null) start! test_case=3 test_threads=1 test_times=1 test_size_MB=0"),
                run.syncMessages(), "the sync start line");
    }

    /** Both stop calls return 0 at once when no test runs, each with its line. */
    private static void stopCalls() throws Exception {
        E2eRun run = E2eRun.start();
        EventRecorder events = new EventRecorder();
        equal(0, new FileSysApi(events).apiTestStop(), "apiTestStop's result");
        equal(0, new FileSysSync(events).syncTestStop(), "syncTestStop's result");
        equal(List.of(ApiLog.STOP_LINE), run.apiMessages(), "apiTestStop's line");
        equal(List.of("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!"), run.syncMessages(),
                "syncTestStop's line");
        equal(List.of(), events.all(), "no callback");
        equal(List.of(), E2eRun.list(DeviceStorage.SDCARD), "nothing on the storage");
    }
}

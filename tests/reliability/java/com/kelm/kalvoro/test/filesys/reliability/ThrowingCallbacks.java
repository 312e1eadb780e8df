package com.kelm.kalvoro.test.filesys.reliability;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.HostLog;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.stream.Collectors;

/**
 * Every Java callback throws, in a real JVM with -Xcheck:jni: stateCallback and
 * apiCallback of the file API test (on storage whose application folder is a
 * file, so the folder checks deliver their states at once), then stateCallback,
 * syncCallback and rebootCallback of both sync test cases (the FileSysSync of
 * java-throwing/ throws from all three). The library logs and clears each
 * exception and goes on; the test ends as it would without them and the
 * process lives on.
 */
public final class ThrowingCallbacks {
    private ThrowingCallbacks() {}

    public static void main(String[] args) throws Exception {
        Path logcat = Paths.get(args[0]);
        Files.createDirectories(logcat.getParent());
        Files.deleteIfExists(logcat);
        HostLog.start(logcat.toString());
        List<String> events = Collections.synchronizedList(new ArrayList<>());

        Files.write(DeviceStorage.APP_FOLDER, "not a folder".getBytes(StandardCharsets.US_ASCII));
        FileSysApi api = new FileSysApi(event -> {
            events.add(text(event));
            throw new IllegalStateException(event.callback.methodName + " throws");
        });
        equal(0, run(StartCall.begin("filesys-api", () -> api.apiTest("throwing", 30))), "apiTest's result");
        equal(List.of("stateCallback 0", "stateCallback 0", "stateCallback 0", "stateCallback 0", "apiCallback 1 0"),
                new ArrayList<>(events), "the file API test's callbacks");
        List<String> apiLines = LogcatRecord.messages(LogcatRecord.read(logcat), LibraryContract.API_TAG);
        equal(4L, count(apiLines, "ERROR : stateCallback threw an exception, cleared\n"), "stateCallback cleared");
        equal(1L, count(apiLines, "ERROR : apiCallback threw an exception, cleared\n"), "apiCallback cleared");

        Files.delete(DeviceStorage.APP_FOLDER);
        Files.createDirectories(DeviceStorage.APP_FOLDER);
        events.clear();
        FileSysSync sync = new FileSysSync(event -> events.add(text(event)));
        // Test case 2 without a restart: round 1 asks for it (the callback
        // throws), round 2 runs in the same process, then the series ends.
        equal(0, run(StartCall.begin("filesys-sync", () -> sync.syncTest("throwing", 2, 2, 1, -1))),
                "syncTest's result, test case 2");
        equal(List.of("rebootCallback", "syncCallback 1 0", "syncCallback 2 0", "stateCallback 1"),
                new ArrayList<>(events), "the sync-reboot test's callbacks");
        events.clear();
        equal(0, run(StartCall.begin("filesys-sync", () -> sync.syncTest("throwing", 1, 1, 1, -1))),
                "syncTest's result, test case 1");
        equal(List.of("syncCallback 3 0", "stateCallback 1"), new ArrayList<>(events),
                "the close-time test's callbacks");
        List<String> syncLines = LogcatRecord.messages(LogcatRecord.read(logcat), LibraryContract.SYNC_TAG);
        equal(1L, count(syncLines, "[syncTest]ERROR: rebootCallback threw an exception, cleared\n"),
                "rebootCallback cleared on the worker thread");
        equal(3L, count(syncLines, "[syncTest]ERROR: syncCallback threw an exception, cleared\n"),
                "syncCallback cleared");
        equal(2L, count(syncLines, "[syncTest]ERROR: stateCallback threw an exception, cleared\n"),
                "stateCallback cleared");
        equal(List.of("total times:2, fail times:0\n", "total times:3, fail times:0\n"),
                syncLines.stream().filter(line -> line.startsWith("total times:")).collect(Collectors.toList()),
                "both starts ran to their end");
        check(!Files.exists(DeviceStorage.SYNC_WORK_FOLDER), "runs without failures remove the sync folder");
        Checks.finish();
    }

    private static String text(FileSysEvent event) {
        StringBuilder text = new StringBuilder(event.callback.methodName);
        for (int arg : event.args()) text.append(' ').append(arg);
        return text.toString();
    }

    private static int run(StartCall call) throws InterruptedException {
        call.await();
        if (call.thrown() != null) {
            call.thrown().printStackTrace();
            return Integer.MIN_VALUE;
        }
        return call.result();
    }

    private static long count(List<String> lines, String line) {
        return lines.stream().filter(line::equals).count();
    }
}

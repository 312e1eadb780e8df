package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysApi;
import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.StartCall;
import java.util.List;

/**
 * A host class without one of its callbacks: a variant of FileSysApi or
 * FileSysSync, compiled into a class folder of its own, comes first on the
 * class path. Arguments: "api" or "sync", and the missing method's name.
 * The start call must refuse with its exact line, throw the lookup's
 * NoSuchMethodError to the caller and leave the storage untouched.
 */
public final class MissingCallbackCase {
    private MissingCallbackCase() {}

    public static void main(String[] args) {
        Checks.run("missing callback", () -> {
            String test = args[0];
            String missing = args[1];
            E2eRun run = E2eRun.start();
            EventRecorder events = new EventRecorder();
            StartCall call;
            String tag;
            String line;
            if (test.equals("api")) {
                FileSysApi api = new FileSysApi(events);
                call = StartCall.begin(ApiLog.TEST_THREAD, () -> api.apiTest("e2e-missing", 0));
                tag = E2eRun.API_TAG;
                line = "ERROR : " + (missing.equals("stateCallback") ? "stateCallbackApi" : missing) + " is NULL\n";
            } else {
                FileSysSync sync = new FileSysSync(events);
                call = StartCall.begin(ApiLog.TEST_THREAD, () -> sync.syncTest("e2e-missing", 1, 1, 1, 0));
                tag = E2eRun.SYNC_TAG;
                line = "ERROR : " + (missing.equals("stateCallback") ? "stateCallbackSync" : missing) + " is NULL\n";
            }
            call.await();

            check(!call.returned(), "the start call does not return normally");
            Throwable thrown = call.thrown();
            check(thrown instanceof NoSuchMethodError, "it throws the lookup's NoSuchMethodError: " + thrown);
            check(thrown != null && String.valueOf(thrown.getMessage()).contains(missing),
                    "the error names " + missing + ": " + thrown);
            equal(List.of(line), run.messages(tag), "the one log line of the refusal");
            equal(List.of(), run.messages(tag.equals(E2eRun.API_TAG) ? E2eRun.SYNC_TAG : E2eRun.API_TAG),
                    "nothing under the other tag");
            equal(List.of(), events.all(), "no callback");
            equal(List.of(), E2eRun.list(DeviceStorage.SDCARD), "no folder created under /sdcard");
        });
    }
}

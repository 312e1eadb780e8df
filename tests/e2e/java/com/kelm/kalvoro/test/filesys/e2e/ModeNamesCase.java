package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.ForgetfulDevice;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * The forgetful storage's modes, as the host names them (ForgetfulDevice),
 * against the daemon's own list (forgetful_storage --list-modes), so that a
 * mode added or renamed on either side fails here; every mode is a device.
 *
 * <pre>ModeNamesCase DAEMON</pre>
 */
public final class ModeNamesCase {
    private ModeNamesCase() {}

    public static void main(String[] args) {
        Checks.run("mode-names", () -> {
            Process daemon = new ProcessBuilder(args[0], "--list-modes").redirectErrorStream(true).start();
            String listed = new String(daemon.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            equal(0, daemon.waitFor(), "the daemon's exit status");
            equal(List.of(listed.strip().split("\n")), ForgetfulDevice.MODES, "the modes, in the daemon's order");
            for (String mode : ForgetfulDevice.MODES) {
                check(DeviceChoice.parse(mode).cutsPower(), mode + " is a device whose power is cut");
            }
            Process refused = new ProcessBuilder(args[0], "--mode", "lying-some", "--backing", "/nonexistent",
                    "--control", "/nonexistent/control", "/nonexistent").redirectErrorStream(true).start();
            refused.getInputStream().readAllBytes();
            equal(2, refused.waitFor(), "the daemon refuses a mode it does not have");
        });
    }
}

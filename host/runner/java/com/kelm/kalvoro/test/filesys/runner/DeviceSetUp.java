package com.kelm.kalvoro.test.filesys.runner;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The packages of a device that the build does not need, installed when the
 * device is first used: host/setup/install-deps GROUP installs what of the
 * group is missing (as root) and says in one line what and why; it does
 * nothing when all is there, and names the packages and the command when it
 * cannot install them.
 */
final class DeviceSetUp {
    private DeviceSetUp() {}

    /** Installs the packages of {@code group} (install-deps' group name) that {@code device} needs. */
    static void ensure(Path root, String device, String group) throws RunError {
        Path script = root.resolve("host/setup/install-deps");
        if (!Files.isExecutable(script)) {
            throw new RunError(RunError.USAGE, "run: " + script + " is missing; run ./run from the project's folder");
        }
        int status;
        try {
            // Its line goes to standard error, so that standard output keeps only the summary.
            Process install = new ProcessBuilder(script.toString(), group)
                    .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null"))).redirectErrorStream(true).start();
            install.getInputStream().transferTo(System.err);
            status = install.waitFor();
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot run " + script + " (" + Fmt.reason(e) + ")");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new RunError(RunError.FAILURES, "run: stopped while installing the packages of --device " + device);
        }
        if (status != 0) {
            throw new RunError(RunError.USAGE, "run: --device " + device + " needs the packages that the line above"
                    + " names (install-deps " + group + " exited with status " + status + ")");
        }
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.ForgetfulStorage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;

/**
 * The forgetful storage's Java client against its daemon: the same list of
 * modes, and a named error, within the command's bound, when the daemon is
 * stopped (SIGSTOP) or dead. The daemon cases run in run-in-sandbox
 * --forgetful honest.
 */
public final class ForgetfulClientCases {
    private ForgetfulClientCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            switch (name) {
                case "modes": modes(args[1]); break;
                case "stopped-daemon": stoppedDaemon(); break;
                case "dead-daemon": deadDaemon(); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    private static void modes(String daemon) throws Exception {
        Process list = new ProcessBuilder(daemon, "--list-modes").redirectErrorStream(true).start();
        String out = new String(list.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal(0, list.waitFor(), "--list-modes exits 0");
        List<String> java = Arrays.stream(ForgetfulStorage.Mode.values()).map(m -> m.text).collect(Collectors.toList());
        equal(String.join("\n", java) + "\n", out, "the client's modes are the daemon's, in its order");
    }

    private static String signal(String signal) throws Exception {
        String pid = System.getenv(ForgetfulStorage.PID_VARIABLE);
        equal(0, new ProcessBuilder("kill", "-" + signal, pid).inheritIO().start().waitFor(), "kill -" + signal);
        return pid;
    }

    private static void stoppedDaemon() throws Exception {
        ForgetfulStorage storage = ForgetfulStorage.fromEnvironment().withCommandBound(Duration.ofSeconds(2));
        check(storage.status().startsWith("mode=honest "), "the daemon answers");
        String pid = signal("STOP");
        long start = System.nanoTime();
        try {
            storage.cut();
            check(false, "a cut on a stopped daemon fails");
        } catch (ForgetfulStorage.StoppedException e) {
            equal("the forgetful storage stopped: no reply to \"cut\" within 2 s; its process " + pid
                    + " is stopped (T)", e.getMessage(), "the error names what was seen");
        } finally {
            signal("CONT");  // the sandbox must be able to stop it
        }
        long seconds = (System.nanoTime() - start) / 1_000_000_000L;
        check(seconds < 10, "the command's wait ended with its bound, after " + seconds + " s");
        check(storage.status().startsWith("mode=honest "), "the daemon answers again once continued");
    }

    private static void deadDaemon() throws Exception {
        ForgetfulStorage storage = ForgetfulStorage.fromEnvironment();
        String pid = signal("KILL");
        Thread.sleep(200);
        try {
            storage.remount();
            check(false, "a remount on a dead daemon fails");
        } catch (ForgetfulStorage.StoppedException e) {
            check(e.getMessage().startsWith("the forgetful storage stopped: cannot reach its control socket "),
                    "the error says the socket cannot be reached: " + e.getMessage());
            check(e.getMessage().endsWith("; its process " + pid + " is gone")
                    || e.getMessage().endsWith("; its process " + pid + " has ended (Z)"),
                    "and that its process has ended: " + e.getMessage());
        } catch (IOException e) {
            check(false, "a named StoppedException, not " + e);
        }
    }
}

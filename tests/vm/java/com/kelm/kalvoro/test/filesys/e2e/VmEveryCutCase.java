package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.device.BootPlan;
import com.kelm.kalvoro.test.filesys.device.CrashStates;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.ProtocolWindow;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesProcesses;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * --cut every in the virtual machine, short: ext4, one round of 2 workers
 * at the smallest write volume; boot 2 (the check and removal of round 1,
 * the writing of round 2, its once-step) recorded on the guest's write log,
 * and every STRIDE-th of its crash states checked with the library's next
 * boot on it, two machines at once. The unchanged library must pass every
 * state checked (or be explained by the protocol's window), the states must
 * follow the boot's records (the first state before most of them, the
 * last after all), and the series must go on from the state at the restart
 * request to state_finished.
 *
 * <pre>VmEveryCutCase WORK_DIR [STRIDE] [CHECK]</pre>
 * Exit status 77 (skipped) names what this machine lacks.
 */
public final class VmEveryCutCase {
    private static final int THREADS = 2;

    private VmEveryCutCase() {}

    public static void main(String[] args) {
        Checks.run("vm-every-cut", () -> {
            Path work = Paths.get(args[0]);
            int stride = args.length > 1 ? Integer.parseInt(args[1]) : 150;
            String crashCheck = args.length > 2 ? args[2] : CrashStates.BOOT;
            DeviceChoice device = E2eSeries.machineOrSkip("vm-ext4");
            FileTree.delete(work);
            Files.createDirectories(work);
            Path boots = work.resolve("boots");
            BootPlan plan = new BootPlan("vm-every", THREADS, 1, 0, E2eSeries.CHECKED_JVM, null);
            Series.Trial trial = new Series(device, plan, CutRules.parse(CrashStates.WORD), boots,
                    work.resolve("series.logcat"), E2eSeries.build(), E2eSeries.build().getParent(),
                    new SeriesProcesses(), new Series.Output() {}, System.err).accel("tcg")
                    .crashStates(stride, 2, crashCheck).run().get(0);
            List<CrashStates.Result> states = trial.crashStates;
            check(states.size() >= 2, "crash states checked: " + states.size());
            if (states.isEmpty()) return;
            int count = states.get(0).states();
            check(count > 50, "boot 2 has many crash states (a flush or FUA per fsync): " + count);
            equal(CrashStates.chosen(count, stride).size(), states.size(), "every " + stride + "-th state, and the last");
            for (CrashStates.Result state : states) {
                check(!state.outcome().fails(), state.moment() + ": " + state.outcome().kind().word + ": "
                        + state.outcome().why());
                equal(crashCheck, state.check(), "state " + state.state() + ": its check");
            }
            CrashStates.Result first = states.get(0);
            CrashStates.Result last = states.get(states.size() - 1);
            check(first.records() < last.records(), "the states follow the boot's records: " + first.records() + " before"
                    + " the first, " + last.records() + " before the last");
            equal(null, last.outcome().window(), "the last state comes after the flag was stored (no window)");
            check(states.subList(0, states.size() - 1).stream().anyMatch(s -> s.outcome().window() == ProtocolWindow.CLEAN_UP),
                    "a state before the last lies in the clean-up's window (the workers write while the flag names the"
                    + " round before)");
            check(trial.outcomes.stream().filter(o -> o.moment().startsWith(CrashStates.WORD + ":")).count()
                    == states.size(), "each crash state is a cut trial of the series' records");
            if (trial.boots.size() > 1) {
                com.kelm.kalvoro.test.filesys.device.BootEnd boot2 = trial.boots.get(1).end;
                byte[] all = Files.readAllBytes(work.resolve("series.logcat"));
                String text = new String(all, (int) boot2.logFrom, (int) (boot2.logTo - boot2.logFrom),
                        java.nio.charset.StandardCharsets.UTF_8);
                long lines = text.lines().filter(line -> !line.isEmpty()).count();
                equal(lines, (long) last.records(), "the last state follows every record of boot 2 (each one marked)");
            }
            equal(3, trial.boots.size(), "rounds + 2 boots");
            equal(Series.End.COMPLETE, trial.end, "the series' end");
            equal(Integer.valueOf(FileSysEvent.STATE_FINISHED), trial.finalState(), "the series went on from the state at"
                    + " the restart request and ended with state_finished");
            check(trial.passed(), "the trial passed");
            if (Checks.failures() == 0) FileTree.delete(work);
        });
    }
}

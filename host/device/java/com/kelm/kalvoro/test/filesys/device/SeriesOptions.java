package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/**
 * The command line that every runner of a series shares (a picocli mixin):
 * [--jvm-option OPT]... [--logcat FILE] [--work DIR] [--device NAME]
 * [--cut reboot|random] [--seed N] [--trials N] [--forgetful-daemon PATH]
 * [--vm-scripts DIR --vm-build DIR [--vm-accel auto|tcg|kvm]] NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB; and the report that they write
 * while it runs.
 */
public final class SeriesOptions {
    /** The most boots of a series with random cuts, per boot of a series without: a cut boot does not progress. */
    static final int RANDOM_BOOTS_FACTOR = 3;

    @Option(names = "--jvm-option", paramLabel = "OPT", description = "an option for every boot's JVM (repeatable)")
    List<String> jvmOptions = new ArrayList<>();
    @Option(names = "--logcat", paramLabel = "FILE", description = "every boot appends its system log to FILE")
    public Path logcat;
    @Option(names = "--work", paramLabel = "DIR", description = "the boots' event and console files")
    public Path work;
    @Option(names = "--device", paramLabel = "NAME", description = "plain (default), a forgetful storage's mode, vm-ext4 or vm-f2fs")
    String device = DeviceChoice.PLAIN_NAME;
    @Option(names = "--cut", paramLabel = "MOMENT", description = "reboot (default) or random")
    String cut = CutMoment.REBOOT.word;
    @Option(names = "--seed", paramLabel = "N", description = "the seed of the random moments (default 1)")
    long seed = 1;
    @Option(names = "--trials", paramLabel = "N", description = "series, each on a fresh forgetful storage (default 1)")
    int trials = 1;
    @Option(names = "--forgetful-daemon", paramLabel = "PATH", description = "the forgetful storage's daemon")
    Path daemon;
    @Option(names = "--vm-scripts", paramLabel = "DIR", description = "the virtual machine's scripts (host/vm)")
    Path vmScripts;
    @Option(names = "--vm-build", paramLabel = "DIR", description = "the build folder (its vm/ gets the initramfs)")
    Path vmBuild;
    @Option(names = "--vm-accel", paramLabel = "auto|tcg|kvm", description = "the virtual machine's accelerator")
    String vmAccel = "auto";
    @Parameters(index = "0", paramLabel = "NAME")
    String name;
    @Parameters(index = "1", paramLabel = "TEST_THREADS")
    int threads;
    @Parameters(index = "2", paramLabel = "TEST_TIMES")
    int times;
    @Parameters(index = "3", paramLabel = "TEST_SIZE_MB")
    int sizeMB;

    /** The series that the command line names. */
    public SimulatedDevice.Config config() {
        SimulatedDevice.Config config = new SimulatedDevice.Config(name, threads, times, sizeMB).logcat(logcat)
                .workDir(work);
        jvmOptions.forEach(config::jvmOption);
        return config;
    }

    /** The device, the cut and the trials, checked; IllegalArgumentException names what is wrong. */
    public DeviceChoice deviceChoice() {
        DeviceChoice choice = DeviceChoice.parse(device);
        CutMoment.parse(cut);
        if (trials < 1) throw new IllegalArgumentException("--trials needs 1 or more (got " + trials + ")");
        if (trials > 1 && !choice.cutsPower()) {
            throw new IllegalArgumentException("--trials needs a forgetful --device (" + ForgetfulStorage.Mode.names()
                    + "): each trial runs on a fresh storage");
        }
        return choice;
    }

    /** The trials' series, in order; the one of a run without --trials. */
    public List<SimulatedDevice.Series> run(SimulatedDevice.Config base, Integer maxBoots, PrintStream report,
            PrintStream console, boolean logRanges) throws IOException, InterruptedException {
        DeviceChoice choice = deviceChoice();
        CutMoment moment = CutMoment.parse(cut);
        List<SimulatedDevice.Series> all = new ArrayList<>();
        for (int trial = 1; trial <= trials; trial++) {
            long trialSeed = seed + trial - 1;
            SimulatedDevice.Config config = config().copyResults(base.copyResults);
            config.workDir(trials == 1 ? work : (work == null ? null : work.resolve("trial-" + trial)));
            if (maxBoots != null) config.maxBoots(maxBoots);
            else if (moment == CutMoment.RANDOM) config.maxBoots(config.maxBoots * RANDOM_BOOTS_FACTOR);
            // The plain storage cut at rebootCallback, today's series, keeps its report as it was.
            if (choice.cutsPower() || moment == CutMoment.RANDOM) {
                report.println(TRIAL_LINE + trial + " device=" + choice.name + " cut=" + moment.word + " seed=" + trialSeed);
                report.flush();
            }
            SimulatedDevice.Series series = trial(choice, moment, trialSeed, trial, config, report, console, logRanges);
            all.add(series);
            if (series.end == SimulatedDevice.End.STOPPED) break;
        }
        return all;
    }

    /** The line that starts each trial in the report: {@code FILESYS-TRIAL K device=D cut=C seed=S}. */
    public static final String TRIAL_LINE = "FILESYS-TRIAL ";

    private SimulatedDevice.Series trial(DeviceChoice choice, CutMoment moment, long trialSeed, int trial,
            SimulatedDevice.Config config, PrintStream report, PrintStream console, boolean logRanges)
            throws IOException, InterruptedException {
        if (!choice.cutsPower()) return series(null, moment, trialSeed, config, report, console, logRanges);
        if (choice.kind == DeviceChoice.Kind.VM) {
            if (vmScripts == null || vmBuild == null) {
                throw new IOException("--device " + choice.name + " needs --vm-scripts DIR and --vm-build DIR");
            }
            // Each trial on a fresh disk of its own, in the trial's work folder.
            VmDevice device = new VmDevice(config, new VmDevice.Machine(choice.fs, vmScripts, vmBuild).accel(vmAccel),
                    console);
            device.stopOnSignal();
            return device.runSeries(moment, trialSeed, report, logRanges);
        }
        String control = System.getenv(ForgetfulStorage.CONTROL_VARIABLE);
        if (control != null && !control.isEmpty()) {
            // The sandbox mounted the forgetful storage itself (run-in-sandbox --forgetful MODE): one trial on it.
            if (trials > 1) throw new IOException("--trials needs a storage of its own for each trial, not the sandbox's");
            return series(ForgetfulStorage.fromEnvironment(), moment, trialSeed, config, report, console, logRanges);
        }
        if (daemon == null) throw new IOException("--device " + choice.name + " needs --forgetful-daemon PATH");
        // A fresh backing folder below /sdcard for each trial, opened by the daemon before it mounts over /sdcard.
        Path sdcard = Paths.get(DurabilityCheck.DEVICE_ROOT);
        Path backing = sdcard.resolve("forgetful-trial-" + trial);
        Path controlDir = Files.createTempDirectory("forgetful-control");
        if (Files.exists(backing, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException(backing + " is there already (left by an earlier run?); remove it or name another"
                    + " storage");
        }
        Files.createDirectory(backing);
        try (ForgetfulStorage storage = ForgetfulStorage.start(daemon, choice.mode, backing, sdcard,
                controlDir.resolve("control"))) {
            return series(storage, moment, trialSeed, config, report, console, logRanges);
        } finally {
            FileTree.delete(controlDir);
            FileTree.delete(backing);
        }
    }

    private static SimulatedDevice.Series series(ForgetfulStorage storage, CutMoment moment, long seed,
            SimulatedDevice.Config config, PrintStream report, PrintStream console, boolean logRanges)
            throws IOException, InterruptedException {
        SimulatedDevice device = new SimulatedDevice(config, console);
        device.stopOnSignal();
        return device.runSeries(new PowerCutHooks(storage, moment, seed, config.logcat, report, logRanges));
    }
}

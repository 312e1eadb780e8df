package com.kelm.kalvoro.test.filesys.device;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/**
 * The command line of a series (SeriesMain):
 * [--jvm-option OPT]... [--logcat FILE] [--work DIR] [--copy-results DIR]
 * [--device NAME] [--cut NAME] [--seed N] [--trials N] [--max-boots N]
 * [--build DIR] [--source DIR] [--vm-accel auto|tcg|kvm] [--stride N] [--jobs N] [--crash-check survey|boot]
 * [--start-from PATH]
 * NAME TEST_THREADS TEST_TIMES TEST_SIZE_MB.
 */
final class SeriesOptions {
    @Option(names = "--jvm-option", paramLabel = "OPT", description = "an option for every boot's JVM (repeatable)")
    List<String> jvmOptions = new ArrayList<>();
    @Option(names = "--logcat", paramLabel = "FILE", description = "every boot appends its system log to FILE"
            + " (default WORK/logcat.txt)")
    Path logcat;
    @Option(names = "--work", paramLabel = "DIR", description = "the boots' event and console files (default: a new"
            + " temporary folder)")
    Path work;
    @Option(names = "--copy-results", paramLabel = "DIR", description = "every boot copies the sync test's result files"
            + " into DIR")
    Path copies;
    @Option(names = "--device", paramLabel = "NAME", description = "the device (default plain)")
    String device = DeviceChoice.PLAIN_NAME;
    @Option(names = "--cut", paramLabel = "NAME", description = "where the boots lose their power (default reboot)")
    String cut = CutRules.DEFAULT;
    @Option(names = "--seed", paramLabel = "N", description = "the first trial's seed (default 1)")
    long seed = 1;
    @Option(names = "--trials", paramLabel = "N", description = "series, each on a fresh device (default 1)")
    int trials = 1;
    @Option(names = "--max-boots", paramLabel = "N", description = "stop each series after N boots (default: the cut"
            + " rule's limit, TEST_TIMES + 2, three times that with random cuts)")
    Long maxBoots;
    @Option(names = "--build", paramLabel = "DIR", description = "the build folder (default: the one this jar is in)")
    Path build;
    @Option(names = "--source", paramLabel = "DIR", description = "the project's folder (default: the build folder's"
            + " parent)")
    Path source;
    @Option(names = "--vm-accel", paramLabel = "auto|tcg|kvm", description = "the virtual machine's accelerator")
    String vmAccel = VmDevice.AUTO_ACCEL;
    @Option(names = "--stride", paramLabel = "N", description = "--cut every: every N-th crash state of a boot (on"
            + " the forgetful storage its boundaries), the first and the last always (default 1)")
    Integer stride;
    @Option(names = "--jobs", paramLabel = "N", description = "--cut every: crash states checked at once (default 1, at"
            + " most " + VmCrashStates.MOST_JOBS + " machines)")
    Integer jobs;
    @Option(names = "--crash-check", paramLabel = "survey|boot", description = "--cut every on a machine: a crash"
            + " state's check, a power-on that looks and the deep check (survey, the default), or the library's next"
            + " boot on it too")
    String crashCheck = CrashStates.SURVEY;
    @Option(names = "--start-from", paramLabel = "PATH", description = "the device's storage holds what PATH holds at"
            + " its first power-on (a state that a boundary's rebuild made)")
    Path startFrom;
    @Parameters(index = "0", paramLabel = "NAME")
    String name;
    @Parameters(index = "1", paramLabel = "TEST_THREADS")
    int threads;
    @Parameters(index = "2", paramLabel = "TEST_TIMES")
    int times;
    @Parameters(index = "3", paramLabel = "TEST_SIZE_MB")
    int sizeMB;

    /** The device, the cut and the trials, checked; IllegalArgumentException names what is wrong. */
    DeviceChoice deviceChoice() {
        DeviceChoice choice = DeviceChoice.parse(device);
        CutRules.parse(cut);
        if (trials < 1) throw new IllegalArgumentException("--trials needs 1 or more (got " + trials + ")");
        if (trials > 1 && !choice.freshPerTrial()) {
            throw new IllegalArgumentException("--trials needs a --device with a fresh storage for each trial (the"
                    + " forgetful storage or the virtual machine), not " + choice.name);
        }
        if (maxBoots != null && maxBoots < 1) throw new IllegalArgumentException("--max-boots needs 1 or more");
        boolean every = CutRules.parse(cut).make().apply(seed).explores();
        if (every && !choice.cutsEvery()) {
            throw new IllegalArgumentException("--cut " + cut + " needs a device that records its boots ("
                    + DeviceChoice.everyNames() + "), not " + choice.name);
        }
        if (!every && (stride != null || jobs != null)) {
            throw new IllegalArgumentException((stride != null ? "--stride" : "--jobs") + " is for --cut every");
        }
        if ((stride != null && stride < 1) || (jobs != null && jobs < 1)) {
            throw new IllegalArgumentException("--stride and --jobs need 1 or more");
        }
        if (jobs != null && choice.bootsInGuest() && jobs > VmCrashStates.MOST_JOBS) {
            throw new IllegalArgumentException("--jobs takes 1 to " + VmCrashStates.MOST_JOBS + " on " + choice.name
                    + " (got " + jobs + ")");
        }
        if (!List.of(CrashStates.SURVEY, CrashStates.BOOT).contains(crashCheck)) {
            throw new IllegalArgumentException("--crash-check takes survey or boot (got '" + crashCheck + "')");
        }
        if (startFrom != null && (trials > 1 || !choice.exploresBoundaries())) {
            throw new IllegalArgumentException("--start-from needs one trial on a device that starts from a rebuilt"
                    + " state (" + DeviceChoice.exploringNames() + ")");
        }
        if (!List.of(VmDevice.AUTO_ACCEL, "tcg", "kvm").contains(vmAccel)) {
            throw new IllegalArgumentException("--vm-accel takes auto, tcg or kvm (got '" + vmAccel + "')");
        }
        return choice;
    }

    /** What every boot runs. */
    BootPlan plan() {
        return new BootPlan(name, threads, times, sizeMB, jvmOptions, copies);
    }

    /** The build folder: --build, or the one that holds this class's jar (build/host/device/filesys_device.jar). */
    Path buildFolder() {
        return build != null ? build.toAbsolutePath() : jarBuildFolder();
    }

    /** The build folder that holds this class's jar (build/host/device/filesys_device.jar). */
    static Path jarBuildFolder() {
        try {
            Path jar = Paths.get(SeriesOptions.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            return jar.getParent().getParent().getParent();
        } catch (java.net.URISyntaxException | RuntimeException e) {
            return Paths.get("build").toAbsolutePath();
        }
    }

    /** The project's folder: --source, or the build folder's parent. */
    Path sourceFolder() {
        return source != null ? source.toAbsolutePath() : buildFolder().getParent();
    }
}

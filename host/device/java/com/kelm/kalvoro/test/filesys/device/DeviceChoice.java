package com.kelm.kalvoro.test.filesys.device;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The devices that a sync-reboot series runs on, by their names on command
 * lines (--device NAME), and the factory of each: the plain storage of the
 * sandbox, the forgetful storage in each of its modes, and the virtual
 * machine with each file system on its disk. Each row says what the device
 * needs, how the report names it, and makes the device for one series. A
 * new kind of device is its class and a row here; nothing else asks which
 * kind a device is.
 */
public final class DeviceChoice {
    /** Makes the device of one series. */
    public interface Maker {
        Device make(DeviceContext context) throws IOException, InterruptedException;
    }

    /**
     * What a device needs: root (why, or null when it runs as any user),
     * files of the build folder, files of the project, programs on the PATH,
     * and the group of host/setup/install-deps that installs the programs'
     * packages on the device's first use (null: the build's own).
     */
    public record Needs(String root, List<String> build, List<String> source, List<String> programs, String packages) {
        public static final Needs NOTHING = new Needs(null, List.of(), List.of(), List.of(), null);
    }

    /** The name of the plain storage, the default device. */
    public static final String PLAIN_NAME = PlainDevice.NAME;

    private static final List<DeviceChoice> ROWS = rows();

    private static List<DeviceChoice> rows() {
        List<DeviceChoice> rows = new ArrayList<>();
        rows.add(PlainDevice.choice());
        for (ForgetfulStorage.Mode mode : ForgetfulStorage.Mode.values()) rows.add(ForgetfulDevice.choice(mode));
        for (String fs : VmDevice.FILE_SYSTEMS) rows.add(VmDevice.choice(fs));
        return rows;
    }

    /** A disk of the device's own, on which a series runs instead of the sandbox's /sdcard: its file system, and what it is. */
    public record OwnDisk(String fileSystem, String what) {}

    /**
     * A storage that the device mounts over the sandbox's /sdcard, as the
     * machine's description of the storage names it: what it is, and its
     * short name ("the forgetful storage (honest), a FUSE file system ...",
     * "forgetful storage (honest)").
     */
    public record Layer(String what, String shortName) {}

    public final String name;
    /** What the device is, for the help, after its name: "the forgetful storage in that mode, ..." (alike for a kind). */
    public final String help;
    /** True when the power of the device's storage goes between two boots and drops what was not synced. */
    private final boolean losesUnsyncedData;
    /** The device's own disk, or null for the sandbox's /sdcard. */
    private final OwnDisk ownDisk;
    /** The storage it mounts over the sandbox's /sdcard, or null. */
    private final Layer layer;
    private final Needs needs;
    /** How the series' headline names the device and the power loss: "on the forgetful storage (honest), power cut". */
    private final String headline;
    /** How the series itself takes the power (a cut point): "by SIGKILL " or "" (a machine's reset). */
    private final String cutHow;
    private final Maker maker;
    /** True when the device records its boots' boundaries and starts from a rebuilt state (--cut every). */
    private final boolean explores;

    /**
     * A row: {@code ownDisk} is the file system of a disk of the device's own
     * (null: the sandbox's /sdcard); {@code layer} the storage it mounts over
     * the sandbox's /sdcard (or null); {@code headline} names the device and
     * its power loss in the series' headline (null for a storage that loses
     * nothing); {@code cutHow} says how a cut point takes the power.
     */
    public DeviceChoice(String name, String help, boolean losesUnsyncedData, OwnDisk ownDisk, Layer layer, Needs needs,
            String headline, String cutHow, Maker maker) {
        this(name, help, losesUnsyncedData, ownDisk, layer, needs, headline, cutHow, maker, false);
    }

    private DeviceChoice(String name, String help, boolean losesUnsyncedData, OwnDisk ownDisk, Layer layer, Needs needs,
            String headline, String cutHow, Maker maker, boolean explores) {
        this.explores = explores;
        this.name = name;
        this.help = help;
        this.losesUnsyncedData = losesUnsyncedData;
        this.ownDisk = ownDisk;
        this.layer = layer;
        this.needs = needs;
        this.headline = headline;
        this.cutHow = cutHow;
        this.maker = maker;
    }

    /** The plain storage. */
    public static DeviceChoice plain() {
        return ROWS.get(0);
    }

    /** Every name that {@link #parse} takes, in the order the help lists them. */
    public static List<String> names() {
        List<String> names = new ArrayList<>();
        for (DeviceChoice row : ROWS) names.add(row.name);
        return names;
    }

    /** The device named {@code name}, or IllegalArgumentException naming the choices. */
    public static DeviceChoice parse(String name) {
        for (DeviceChoice row : ROWS) {
            if (row.name.equals(name)) return row;
        }
        throw new IllegalArgumentException("--device takes " + String.join(", ", names()) + " (got '" + name + "')");
    }

    /** Makes the device of one series. */
    public Device make(DeviceContext context) throws IOException, InterruptedException {
        return maker.make(context);
    }

    /** This device, made by {@code maker} instead (which may make this row's device and act around it). */
    public DeviceChoice withMaker(Maker maker) {
        return new DeviceChoice(name, help, losesUnsyncedData, ownDisk, layer, needs, headline, cutHow, maker, explores);
    }

    /**
     * This device as one whose devices are {@link BoundaryRecorder}s and start
     * from a rebuilt state ({@link DeviceContext#startFrom}): --cut every runs on it.
     */
    public DeviceChoice exploring() {
        return new DeviceChoice(name, help, losesUnsyncedData, ownDisk, layer, needs, headline, cutHow, maker, true);
    }

    /** True when --cut every runs on the device (see {@link #exploring}). */
    public boolean exploresBoundaries() {
        return explores;
    }

    /** The names of the devices that --cut every runs on: "honest or strict-names". */
    public static String exploringNames() {
        List<String> names = new ArrayList<>();
        for (DeviceChoice row : ROWS) {
            if (row.explores) names.add(row.name);
        }
        return either(names);
    }

    /**
     * True when --cut every runs on the device: the forgetful storage's
     * modes that rebuild the state after each boundary ({@link #exploring}),
     * and the virtual machine, which records a boot's writes.
     */
    public boolean cutsEvery() {
        return explores || bootsInGuest();
    }

    /** The names of the devices that --cut every runs on: "honest, strict-names, vm-ext4 or vm-f2fs". */
    public static String everyNames() {
        List<String> names = new ArrayList<>();
        for (DeviceChoice row : ROWS) {
            if (row.cutsEvery()) names.add(row.name);
        }
        return either(names);
    }

    /** True when the power of the device's storage is cut between two boots and the round's files deep-checked. */
    public boolean cutsPower() {
        return losesUnsyncedData;
    }

    /** True when every trial can run on a fresh storage of the device's own (the plain storage is the one given). */
    public boolean freshPerTrial() {
        return losesUnsyncedData;
    }

    /** The device's own disk, or null when the series runs on the sandbox's /sdcard. */
    public OwnDisk ownDisk() {
        return ownDisk;
    }

    /** The storage that the device mounts over the sandbox's /sdcard, or null. */
    public Layer layer() {
        return layer;
    }

    /**
     * True when the boots run in a machine of the device's own, not in this
     * machine's JVMs (its own disk is the guest's).
     */
    public boolean bootsInGuest() {
        return ownDisk != null;
    }

    /**
     * Every device for the help: its name and what it is, the names of a kind
     * together ("honest, lying-data or lying-all, the forgetful storage in that
     * mode, ..."), kinds separated by "; ".
     */
    public static String describeAll() {
        List<String> kinds = new ArrayList<>();
        List<String> names = new ArrayList<>();
        for (int i = 0; i < ROWS.size(); i++) {
            names.add(ROWS.get(i).name);
            if (i + 1 < ROWS.size() && ROWS.get(i + 1).help.equals(ROWS.get(i).help)) continue;
            kinds.add(either(names) + ", " + ROWS.get(i).help);
            names.clear();
        }
        return String.join("; ", kinds);
    }

    /** The names of the devices with a fresh storage for each trial: "honest, lying-data, ... or vm-f2fs". */
    public static String freshPerTrialNames() {
        List<String> names = new ArrayList<>();
        for (DeviceChoice row : ROWS) {
            if (row.freshPerTrial()) names.add(row.name);
        }
        return either(names);
    }

    /** "a", "a or b", "a, b or c". */
    private static String either(List<String> names) {
        if (names.size() <= 1) return String.join("", names);
        return String.join(", ", names.subList(0, names.size() - 1)) + " or " + names.get(names.size() - 1);
    }

    /**
     * What the device lacks on this machine: the build's files (below
     * {@code build}), the project's (below {@code source}) and the programs
     * on the PATH, one text each naming the fix; empty when it has everything.
     */
    public List<String> missing(Path source, Path build) {
        List<String> missing = missingBeforeSetUp(source, build);
        missing.addAll(missingPrograms());
        return missing;
    }

    /**
     * The install-deps group that installs the device's programs on its first
     * use (run once {@link #missingBeforeSetUp} is empty), or null.
     */
    public String packages() {
        return needs.packages();
    }

    /** What the device lacks that no set-up installs: root, the build's files, the project's. */
    public List<String> missingBeforeSetUp(Path source, Path build) {
        List<String> missing = new ArrayList<>();
        if (needs.root() != null && uid() != 0) {
            List<String> others = new ArrayList<>();
            for (DeviceChoice row : ROWS) {
                if (row.needs.root() == null) others.add(row.name);
            }
            missing.add("--device " + name + " needs root (" + needs.root() + "); run as root (sudo ./run ...), or"
                    + " choose a device that runs as this user (" + either(others) + ")");
        }
        for (String file : needs.build()) {
            if (!Files.exists(build.resolve(file))) missing.add(build.resolve(file) + " is missing; build the project first"
                    + " (host/setup/build)");
        }
        for (String file : needs.source()) {
            if (!Files.isExecutable(source.resolve(file))) missing.add(source.resolve(file) + " is missing; run ./run from"
                    + " the project's folder");
        }
        return missing;
    }

    /** The device's programs that are not on the PATH, each with the command that installs it. */
    public List<String> missingPrograms() {
        List<String> missing = new ArrayList<>();
        String install = needs.packages() == null ? "the set-up's packages (host/setup/install-deps, as root)"
                : "the packages of --device " + name + " (host/setup/install-deps " + needs.packages() + ", as root)";
        for (String program : needs.programs()) {
            if (!onPath(program)) missing.add("--device " + name + " needs " + program + ", which is not installed;"
                    + " install " + install);
        }
        return missing;
    }

    /** The real user id of this process, or -1. */
    private static int uid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("Uid:")) return Integer.parseInt(line.substring(4).trim().split("\\s+")[0]);
            }
        } catch (IOException | NumberFormatException e) {
            return -1;
        }
        return -1;
    }

    private static boolean onPath(String program) {
        List<String> dirs = new ArrayList<>(List.of(System.getenv().getOrDefault("PATH", "/usr/bin:/bin")
                .split(File.pathSeparator)));
        dirs.addAll(List.of("/usr/sbin", "/sbin"));
        for (String dir : dirs) {
            if (!dir.isEmpty() && Files.isExecutable(Paths.get(dir, program))) return true;
        }
        return false;
    }

    /**
     * The device and its cut in the series' headline: "; on the forgetful
     * storage (honest), power cut at rebootCallback" (nothing for a storage
     * that loses nothing, cut at its restart requests).
     */
    public String headline(CutRules.Row cut) {
        if (headline == null && !cut.seriesCuts()) return "";
        String text = headline == null ? "; " : "; " + headline + " ";
        return text + (cut.seriesCuts() ? cutHow : "") + cut.headline();
    }

    @Override
    public String toString() {
        return name;
    }
}

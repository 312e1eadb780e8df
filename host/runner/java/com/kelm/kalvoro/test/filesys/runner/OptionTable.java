package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.runner.OptionRow.on;
import static com.kelm.kalvoro.test.filesys.runner.RunOptions.Test.API;
import static com.kelm.kalvoro.test.filesys.runner.RunOptions.Test.CLEAN;
import static com.kelm.kalvoro.test.filesys.runner.RunOptions.Test.COMPARE;
import static com.kelm.kalvoro.test.filesys.runner.RunOptions.Test.SYNC_CLOSE;
import static com.kelm.kalvoro.test.filesys.runner.RunOptions.Test.SYNC_REBOOT;

import com.kelm.kalvoro.test.filesys.device.CrashStates;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.function.Function;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Model.PositionalParamSpec;

/**
 * The options of ./run, one row each: name, type, default, range, help and
 * the commands that take it. Adding an option is adding a row; the parser
 * ({@link RunOptions#parse}), its checks and the help ({@link CommandHelp})
 * come from here. Below the rows: the rules between options.
 */
final class OptionTable {
    static final int MAX_THREADS = 128;
    /** The largest cycle limit, in the library's units of 1024 bytes (test_size_MB is an int of bytes / 1024). */
    static final int MAX_CYCLE_UNITS = Integer.MAX_VALUE / 1024;

    static final Set<RunOptions.Test> TESTS = on(API, SYNC_CLOSE, SYNC_REBOOT);
    static final Set<RunOptions.Test> SYNC = on(SYNC_CLOSE, SYNC_REBOOT);
    /** The tests with timed figures, which a baseline can gate (sync-reboot's are those of --latency). */
    static final Set<RunOptions.Test> TIMED = on(API, SYNC_CLOSE, SYNC_REBOOT);
    static final Set<RunOptions.Test> WRITING = on(API, SYNC_CLOSE, SYNC_REBOOT, COMPARE);
    static final Set<RunOptions.Test> EVERY = java.util.Collections.unmodifiableSet(EnumSet.allOf(RunOptions.Test.class));

    static final List<OptionRow<?>> ROWS = List.of(
            OptionRow.whole("--passes", "N", 1, Integer.MAX_VALUE, on(API))
                    .help("the repeating mode, stopped after pass N")
                    .store((o, v) -> o.passes = v),
            OptionRow.whole("--minutes", "M", 1, Integer.MAX_VALUE / 60_000, on(API))
                    .help("the repeating mode, stopped M minutes after the start by the runner's own timer (the library"
                            + " only logs the minutes); with --passes too, whichever comes first")
                    .store((o, v) -> o.minutes = v),
            OptionRow.whole("--threads", "T", 1, MAX_THREADS, SYNC).byDefault(2, "2")
                    .help("the threads, each writing and syncing one file")
                    .store((o, v) -> o.threads = v),
            OptionRow.whole("--rounds", "R", 1, Integer.MAX_VALUE - 2, SYNC).byDefault(1, "1")
                    .help("sync-close: the rounds; sync-reboot: the library's round limit (R + 1 boots write, R of them"
                            + " check the boot before, one more ends the series)")
                    .store((o, v) -> o.rounds = v),
            OptionRow.of("--cycle-size", OptionRow.Type.SIZE, "SIZE", Integer.class, SYNC, OptionTable::cycleUnits)
                    .range("0 to " + MAX_CYCLE_UNITS + "k").byDefault(1024, "1024k").excludes("--size-mb")
                    .help("the limit of a sync cycle: a cycle writes chunks until it has passed SIZE; k is 1024 bytes"
                            + " (1024k is 1 MiB), m and g as usual, a number without a unit is bytes and a multiple of"
                            + " 1024; 0 is the shortest. The library's test_size_MB is SIZE / 1024 bytes")
                    .store((o, v) -> o.sizeMb = v),
            OptionRow.whole("--size-mb", "N", 0, MAX_CYCLE_UNITS, SYNC)
                    .help("the same as --cycle-size Nk")
                    .store((o, v) -> o.sizeMb = v),
            OptionRow.choice("--device", "NAME", DeviceChoice.names(), String.class, on(SYNC_REBOOT),
                            name -> DeviceChoice.parse(name).name)
                    .byDefault(DeviceChoice.PLAIN_NAME, DeviceChoice.PLAIN_NAME)
                    .help("the storage of the series: " + DeviceChoice.describeAll())
                    .store((o, v) -> o.device = v),
            OptionRow.choice("--cut", "WHEN", CutRules.names(), String.class, on(SYNC_REBOOT),
                            word -> CutRules.parse(word).name())
                    .byDefault(CutRules.DEFAULT, CutRules.DEFAULT)
                    .help("where a boot's power goes: " + CutRules.describeAll())
                    .store((o, v) -> o.cut = v),
            OptionRow.of("--seed", OptionRow.Type.WHOLE, "N", Long.class, on(SYNC_REBOOT),
                            value -> OptionRow.wholeNumber("--seed", value, 0, 999_999_999_999_999_999L))
                    .range("0 to 999999999999999999").byDefault(1L, "1")
                    .help("the first trial's seed; trial K has N + K - 1")
                    .store((o, v) -> o.seed = v),
            OptionRow.whole("--trials", "N", 1, 10_000, on(SYNC_REBOOT)).byDefault(1, "1")
                    .help("N series, each on a fresh forgetful storage or virtual disk, with a table of the trials")
                    .store((o, v) -> o.trials = v),
            OptionRow.whole("--stride", "N", 1, 1_000_000, on(SYNC_REBOOT)).byDefault(null, "1")
                    .help("with --cut every: every N-th crash state of a boot as a cut point (on the forgetful storage"
                            + " its durability boundaries), the first and the last always")
                    .store((o, v) -> o.stride = v),
            OptionRow.whole("--jobs", "N", 1, 64, on(SYNC_REBOOT)).byDefault(null, "1")
                    .help("with --cut every: cut points checked at once, each with a next boot in a sandbox of its own"
                            + " (on vm-FS each a virtual machine of its own, at most 6)")
                    .store((o, v) -> o.jobs = v),
            OptionRow.choice("--crash-check", "HOW", List.of(CrashStates.SURVEY, CrashStates.BOOT), String.class,
                            on(SYNC_REBOOT), OptionTable::crashCheck)
                    .byDefault(CrashStates.SURVEY, CrashStates.SURVEY)
                    .help("--cut every: a crash state's check, a power-on that looks and the deep check (survey), or"
                            + " the library's next boot on it too (boot)")
                    .store((o, v) -> o.crashCheck = v),
            OptionRow.folder("--storage", "DIR", TESTS).excludes("--tmpfs")
                    .help("the folder the test sees as /sdcard (it must exist and be writable); default: a fresh"
                            + " folder var/storage-<date-time> on this machine's disk, removed after a run without"
                            + " failures")
                    .store((o, v) -> o.storage = v),
            OptionRow.of("--tmpfs", OptionRow.Type.SIZE, "SIZE", String.class, TESTS, OptionTable::tmpfsSize)
                    .range("1 byte to 8 EiB, or 1% to 100% of the memory")
                    .help("a fresh memory-backed /sdcard of SIZE (3g, 2048m, 50%; k, m, g, t are powers of 1024),"
                            + " gone after the run")
                    .store((o, v) -> o.tmpfs = v),
            OptionRow.folder("--out", "DIR", WRITING)
                    .help("the output folder, new or empty (default results/<date-time>/, for compare"
                            + " results/compare-<date-time>/)")
                    .store((o, v) -> o.out = v),
            OptionRow.text("--jvm-option", "OPT", TESTS).repeatable()
                    .help("an option for the test's JVMs, e.g. -Xcheck:jni")
                    .store((o, v) -> o.jvmOptions.add(v)),
            OptionRow.flag("--latency", null, TESTS).byDefault(false, "off")
                    .help("also time every call that the library makes (open, stat, fsync, fwrite, fclose, system ...)"
                            + " in the test's own process, by a wrapper preloaded into its JVM: p50, p90, p99, p99.9 and"
                            + " max per item (or worker) and call, in latency.csv, summary.json and the report (on the"
                            + " virtual machine the guest's JVM: the emulator's latencies, not a device's); without it"
                            + " nothing is preloaded")
                    .store((o, v) -> o.latency = v),
            OptionRow.folder("--baseline", "DIR", TIMED)
                    .help("gate on the output folder DIR of an earlier run of the same command: the run fails"
                            + " (exit 1, the figures named) when a figure's median lies outside the baseline's min-max"
                            + " band, widened by the tolerance, on the side --direction names")
                    .store((o, v) -> o.baseline = v),
            OptionRow.of("--tolerance", OptionRow.Type.TOLERANCE, "[FIGURE=]PCT", GateRules.Tolerance.class, TIMED,
                            GateRules.Tolerance::parse)
                    .range("0 to 100000").byDefault(null, "0").repeatable().needs("--baseline", "the run to gate on")
                    .help("how far beyond the baseline's band a median may lie, in percent of the band's edge: PCT for"
                            + " every figure, FIGURE=PCT for one (an item's name also covers its MiB/s)")
                    .store((o, v) -> o.tolerances.add(v)),
            OptionRow.choice("--direction", "WHICH", GateRules.Direction.words(), GateRules.Direction.class, TIMED,
                            GateRules.Direction::parse)
                    .byDefault(GateRules.Direction.SLOWER, "slower").needs("--baseline", "the run to gate on")
                    .help("the side of the band that fails the gate: slower (a longer time, a lower rate), faster, or"
                            + " both; a change on the other side is named in a note")
                    .store((o, v) -> o.direction = v),
            OptionRow.of("--ignore", OptionRow.Type.FIGURES, "FIGURE[,FIGURE...]", String.class, TIMED,
                            OptionTable::figureList)
                    .repeatable().needs("--baseline", "the run to gate on")
                    .help("figures the gate leaves out, by their names in the summary (an item's name also covers its"
                            + " MiB/s)")
                    .store((o, v) -> Arrays.stream(v.split(",")).map(String::trim).forEach(o.ignored::add)),
            OptionRow.choice("--format", "FORMAT", OutputFormat.words(), OutputFormat.class, WRITING, OutputFormat::parse)
                    .byDefault(OutputFormat.TEXT, "text")
                    .help("what standard output gets: the summary as text, or only summary.json (json) or the main"
                            + " CSV table (csv); the files are written as always")
                    .store((o, v) -> o.format = v),
            OptionRow.flag("--quiet", "-q", TESTS)
                    .help("no progress lines; only the summary's verdict and the paths")
                    .store((o, v) -> o.quiet = v),
            OptionRow.whole("--older-than", "DAYS", 0, 36_500, on(CLEAN))
                    .help("only what a run made more than DAYS days ago, and then also the whole output folders of"
                            + " such runs")
                    .store((o, v) -> o.olderThanDays = v),
            OptionRow.flag("--dry-run", null, on(CLEAN))
                    .help("list what would be removed, and remove nothing")
                    .store((o, v) -> o.dryRun = v),
            OptionRow.flag("--version", null, TESTS)
                    .help("the tool's version (its git commit)")
                    .store((o, v) -> o.version = v),
            OptionRow.flag("--help", "-h", EVERY)
                    .help("this help; ./run --help for every command")
                    .store((o, v) -> o.help = v));

    private OptionTable() {}

    /** The row named {@code name}, or null. */
    static OptionRow<?> row(String name) {
        for (OptionRow<?> row : ROWS) {
            if (row.name.equals(name) || name.equals(row.shortName)) return row;
        }
        return null;
    }

    /** The rows that {@code test} takes, in the table's order. */
    static List<OptionRow<?>> rows(RunOptions.Test test) {
        return ROWS.stream().filter(row -> row.takes(test)).toList();
    }

    /**
     * The command line of {@code test} for picocli: an option per row that
     * the command takes, each value checked by its row, and for compare the
     * output folders as its parameters.
     */
    static CommandSpec spec(RunOptions.Test test) {
        CommandSpec spec = CommandSpec.create().name("./run " + test.word);
        for (OptionRow<?> row : rows(test)) spec.addOption(option(row));
        if (test == COMPARE) {
            spec.addPositional(PositionalParamSpec.builder().paramLabel("DIR").arity("0..*").type(List.class)
                    .auxiliaryTypes(String.class).description("the output folders of earlier runs of one test").build());
        }
        return spec;
    }

    private static OptionSpec option(OptionRow<?> row) {
        String[] names = row.shortName != null ? new String[] {row.shortName, row.name} : new String[] {row.name};
        OptionSpec.Builder option = OptionSpec.builder(names).description(row.helpLine());
        if (row.type == OptionRow.Type.FLAG) return option.arity("0").type(boolean.class).build();
        option.arity("1").paramLabel(row.label).converters(row::parse);
        if (row.repeatable) return option.type(List.class).auxiliaryTypes(row.valueClass).build();
        return option.type(row.valueClass).build();
    }

    /** The option rows' names, for the suggestion of a misspelt option. */
    static List<String> names(Set<RunOptions.Test> commands) {
        List<String> names = new ArrayList<>();
        for (OptionRow<?> row : ROWS) {
            if (row.commands.stream().anyMatch(commands::contains)) names.add(row.name);
        }
        return names;
    }

    /**
     * The cycle limit in the library's units of 1024 bytes: a number with k
     * (those units), m or g, or a number of bytes that 1024 divides.
     */
    static int cycleUnits(String value) {
        Matcher m = Pattern.compile("([0-9]{1,12})([kKmMgG]?)").matcher(value);
        long units = -1;
        if (m.matches()) {
            long n = Long.parseLong(m.group(1));
            String unit = m.group(2).toLowerCase(Locale.ROOT);
            units = unit.isEmpty() ? (n % 1024 == 0 ? n / 1024 : -1) : unit.equals("k") ? n
                    : unit.equals("m") ? n * 1024 : n * 1024 * 1024;
        }
        if (units < 0 || units > MAX_CYCLE_UNITS) {
            throw new OptionRow.Problem("--cycle-size needs a size such as 1024k, 4m or 0, at most " + MAX_CYCLE_UNITS
                    + "k; a number without a unit is bytes and must be a multiple of 1024 (got '" + value + "')");
        }
        return (int) units;
    }

    private static final Pattern TMPFS_BYTES = Pattern.compile("([0-9]{1,19})([kKmMgGtT]?)");
    private static final Pattern TMPFS_PERCENT = Pattern.compile("([0-9]{1,3})%");

    /**
     * A tmpfs size as the kernel's size= takes it: bytes or k, m, g, t
     * (powers of 1024) whose bytes fit a signed 64-bit count, or 1 to 100
     * percent of the memory.
     */
    static String tmpfsSize(String value) {
        Matcher bytes = TMPFS_BYTES.matcher(value);
        Matcher percent = TMPFS_PERCENT.matcher(value);
        boolean fits = false;
        if (bytes.matches()) {
            try {
                long n = Long.parseLong(bytes.group(1));
                String unit = bytes.group(2).toLowerCase(Locale.ROOT);
                int shift = unit.isEmpty() ? 0 : 10 * ("kmgt".indexOf(unit) + 1);
                fits = n >= 1 && n <= Long.MAX_VALUE >> shift;
            } catch (NumberFormatException e) {
                fits = false;
            }
        } else if (percent.matches()) {
            int n = Integer.parseInt(percent.group(1));
            fits = n >= 1 && n <= 100;
        }
        if (!fits) {
            throw new OptionRow.Problem("--tmpfs needs a size such as 3g, 2048m or 50%: from 1 byte to 8 EiB (k, m, g"
                    + " and t are powers of 1024; 9223372036854775807 bytes at most), or 1% to 100% of the memory"
                    + " (got '" + value + "')");
        }
        return value;
    }

    /** A list of figure names separated by commas, none empty. */
    static String figureList(String value) {
        for (String name : value.split(",", -1)) {
            if (name.isBlank()) {
                throw new OptionRow.Problem("--ignore needs figure names separated by commas, such as chmod,read (got '"
                        + value + "')");
            }
        }
        return value;
    }

    /** A --crash-check word, or IllegalArgumentException naming the choices. */
    static String crashCheck(String word) {
        if (!List.of(CrashStates.SURVEY, CrashStates.BOOT).contains(word)) {
            throw new IllegalArgumentException("--crash-check takes " + CrashStates.SURVEY + " or " + CrashStates.BOOT
                    + " (got '" + word + "')");
        }
        return word;
    }

    /**
     * The rules between options, checked after every row's value: each
     * gives the problem with a command line's options, or null.
     */
    static final List<Function<RunOptions, String>> RULES = List.of(
            o -> o.trials > 1 && !DeviceChoice.parse(o.device).freshPerTrial()
                    ? "--trials needs a --device whose power is cut between boots (" + DeviceChoice.freshPerTrialNames()
                            + "): each trial runs on a fresh forgetful storage or virtual disk"
                    : null,
            o -> DeviceChoice.parse(o.device).ownDisk() != null && (o.storage != null || o.tmpfs != null)
                    ? "--device " + o.device + " runs on " + DeviceChoice.parse(o.device).ownDisk().what() + "; leave out"
                            + " --storage and --tmpfs"
                    : null,
            o -> o.test == COMPARE && o.compared.size() < 2
                    ? "compare needs two or more output folders of earlier runs" : null,
            o -> (o.stride != null || o.jobs != null) && !o.cut.equals(CrashStates.WORD)
                    ? (o.stride != null ? "--stride" : "--jobs") + " is for --cut every" : null,
            o -> o.test == SYNC_REBOOT && o.cut.equals(CrashStates.WORD) && !DeviceChoice.parse(o.device).cutsEvery()
                    ? "--cut every needs a --device that records its boots (" + DeviceChoice.everyNames() + "), not "
                            + o.device
                    : null,
            o -> o.test == SYNC_REBOOT && o.cut.equals(CrashStates.WORD) && o.jobs != null && o.jobs > 6
                    && DeviceChoice.parse(o.device).bootsInGuest()
                    ? "--jobs takes 1 to 6 with --device " + o.device + ": each crash state is a virtual machine of its"
                            + " own"
                    : null,
            o -> o.test == SYNC_REBOOT && o.cut.equals(CrashStates.WORD) && o.latency
                    && DeviceChoice.parse(o.device).exploresBoundaries()
                    ? "--latency and --cut every do not go together on the forgetful storage: the cut points' next boots"
                            + " run in sandboxes of their own"
                    : null,
            o -> o.test == SYNC_REBOOT && o.baseline != null && !o.latency
                    ? "--baseline needs --latency on sync-reboot: a series' only timed figures are its calls' latencies"
                    : null);
}

package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.CutMoment;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Pattern;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** The command line of ./run: the sub-command and its options (parsed by picocli). */
final class RunOptions {
    /** The sub-commands. */
    enum Test {
        API("api"),
        SYNC_CLOSE("sync-close"),
        SYNC_REBOOT("sync-reboot"),
        COMPARE("compare");

        final String word;

        Test(String word) {
            this.word = word;
        }

        static Test ofWord(String word) {
            return Arrays.stream(values()).filter(test -> test.word.equals(word)).findFirst().orElse(null);
        }
    }

    static final int MAX_THREADS = 128;
    static final int DEFAULT_THREADS = 2;
    static final int DEFAULT_ROUNDS = 1;
    static final int DEFAULT_SIZE_MB = 1024;
    private static final Pattern TMPFS_SIZE = Pattern.compile("[0-9]+[kKmMgGtT]?|[0-9]+%");

    private static final String CYCLE_HELP = String.join("\n",
            "  --cycle-size SIZE  the limit of a sync cycle: a cycle writes chunks until",
            "                     it has passed SIZE; in units of 1024 bytes with k (1024k,",
            "                     the default, is 1 MiB), or m, g, or bytes without a unit",
            "                     (a multiple of 1024); 0 is the shortest. The library's",
            "                     test_size_MB is SIZE / 1024 bytes; --size-mb N is the",
            "                     same as --cycle-size Nk.");

    static final String HELP = String.join("\n",
            "usage: ./run COMMAND [OPTIONS]",
            "",
            "Runs one test of libjni_filesys_test.so in a sandbox whose /sdcard is the",
            "storage under test, shows its progress, and keeps its results: the system",
            "log (logcat.txt), copies of the library's result files (results/), a",
            "summary as text, CSV and JSON, and report.html with charts.",
            "",
            "Commands:",
            "  api          the file API test: 14 file operations, 100 each, timed;",
            "               one pass by default (each pass writes 1.77 GiB)",
            "  sync-close   sync test case 1: how long closing a just-synced file takes",
            "  sync-reboot  sync test case 2: a whole sync-reboot series on the simulated",
            "               device, one process per boot",
            "",
            "Options of every command:",
            "  --storage DIR     the folder the test sees as /sdcard (must exist and be",
            "                    writable); default: a fresh folder under var/ on this",
            "                    machine's disk, removed after a run without failures",
            "  --tmpfs SIZE      a fresh memory-backed /sdcard of SIZE (for example 3g)",
            "  --out DIR         the output folder (default results/<date-time>/)",
            "  --jvm-option OPT  an option for the test's JVMs, e.g. -Xcheck:jni",
            "  --latency         also time every call that the library makes (open, stat,",
            "                    fsync, fwrite, fclose, system ...) in the test's own",
            "                    process, by a wrapper preloaded into its JVM: p50, p90,",
            "                    p99, p99.9 and max per item (or worker) and call, in",
            "                    latency.csv, summary.json and the report; off by default,",
            "                    and without it nothing is preloaded",
            "  --baseline DIR    (api, sync-close; sync-reboot with --latency) compare with",
            "                    the output folder DIR of an",
            "                    earlier run of the same command: the run fails (exit 1,",
            "                    the items named) when",
            "                    an item's median leaves the baseline's min-max band",
            "  --tolerance PCT   how far beyond the baseline's band (percent, default 0)",
            "  --format FORMAT   also print the summary in FORMAT: text (default), json or",
            "                    csv, on standard output, besides the files",
            "  --quiet           no progress lines; only the summary's verdict and paths",
            "  --version         the tool's version (its git commit)",
            "  --help            help; ./run COMMAND --help for one command",
            "",
            "  ./run compare [--out DIR] [--format FORMAT] DIR DIR...",
            "                    compares the output folders of earlier runs of one test:",
            "                    each item's median per run, its ratio to the first run,",
            "                    and a flag where the change lies outside the pass-to-pass",
            "                    spread of both runs; and where the environments differ",
            "",
            "While it runs: one updating progress line on a terminal, plain lines",
            "otherwise. Ctrl-C calls the test's stop entry; the test winds down the way",
            "a stop makes it, and everything up to then is kept and summarised.",
            "",
            "Exit status: 0 no failure counted (compare: done); 1 failures counted, the",
            "run ended without a result, a --baseline gate failed, or a test that did",
            "not wind down within 8 s of its stop call; 2 bad usage or a set-up problem",
            "(the message says what to fix); 3 the library refused to start the test",
            "(-1); 130 stopped by Ctrl-C (SIGINT), 143 stopped by SIGTERM: the test",
            "wound down and every output was written (the summary's verdict tells",
            "whether failures were counted up to the stop).",
            "");

    static final String API_HELP = String.join("\n",
            "usage: ./run api [--passes N] [--minutes M] [--storage DIR | --tmpfs SIZE] [--out DIR]",
            "",
            "The file API test: create, access, stat, chmod, rename, flush, utime, sync,",
            "write, read, remove, unlink, mkdir and rmdir, 100 files or folders each,",
            "each item timed in microseconds.",
            "",
            "  (no option)   one pass (test_mins 0)",
            "  --passes N    the repeating mode, stopped after pass N",
            "  --minutes M   the repeating mode, stopped M minutes after the start by the",
            "                runner's own timer (the library only logs the minutes);",
            "                with --passes too, whichever comes first",
            "",
            "A pass writes and reads seven files of 1,896,878,084 bytes in all (1.77 GiB):",
            "the storage needs that much free space and a margin, which is checked first.",
            "The summary gives per item the min, median and max time over the passes and",
            "the rate at the median time: 100 operations, or those bytes for write and",
            "read. A pass cut short by a stop, and an item run that counted a failure,",
            "are shown but left out of the figures.",
            "",
            "What the figures measure: chmod changes each mode through three shell",
            "launches (/system/bin/sh -c \"chmod ...\"), 300 per pass, so its rate is a",
            "process-start rate, not a file-system rate. read reads back what write",
            "has just written: unless the storage bypasses the page cache it is a",
            "cached read.",
            "");

    static final String SYNC_CLOSE_HELP = String.join("\n",
            "usage: ./run sync-close [--threads T] [--rounds R] [--cycle-size SIZE] [--storage DIR | --tmpfs SIZE] [--out DIR]",
            "",
            "Sync test case 1, the close-time test: each of R rounds starts T threads",
            "(default " + DEFAULT_THREADS + ", at most " + MAX_THREADS + ") that each write and sync one file in up to 100",
            "cycles, each a little more than the cycle limit, then close it; the close",
            "is timed. Default R: " + DEFAULT_ROUNDS + ".",
            CYCLE_HELP,
            "",
            "The summary gives per round the average close time (us) and the average",
            "writing time (ms) as the library computed them, and every thread's times,",
            "bytes written and MiB/s. The writing time runs from the open to the last",
            "sync and includes the test's fixed pauses: 50 ms after each chunk that",
            "does not end a cycle and 10 ms after each cycle; the MiB/s are over that",
            "time, pauses included. The storage needs room for T x 100 cycles, checked",
            "first.",
            "");

    static final String SYNC_REBOOT_HELP = String.join("\n",
            "usage: ./run sync-reboot [--threads T] [--rounds R] [--cycle-size SIZE] [--storage DIR | --tmpfs SIZE] [--out DIR]",
            "                         [--device plain|honest|lying-data|lying-all|vm-ext4|vm-f2fs]",
            "                         [--cut reboot|random] [--seed N]",
            "                         [--trials N]",
            "",
            "Sync test case 2, the sync-reboot test, as a whole series on the simulated",
            "device: every boot is a new process on the same storage; T threads (default",
            DEFAULT_THREADS + ") write and sync one file each in folder A or B (up to 100 cycles of a",
            "little more than the cycle limit), the first to finish stores",
            "the counters and asks for a restart, and the next boot checks that the",
            "files are all there and readable, deletes them and writes the other folder.",
            "R (default " + DEFAULT_ROUNDS + ") is the library's round limit: R + 1 boots write, R of them",
            "check the boot before, and one more boot ends the series.",
            CYCLE_HELP,
            "",
            "The summary gives per boot the round number, the folder checked and its",
            "result, the folder written and the counters.",
            "",
            "  --device plain       (default) the storage as it is: its cache keeps every",
            "                       byte when a boot's process ends, so nothing can be lost",
            "  --device MODE        the forgetful storage in MODE (honest, lying-data,",
            "                       lying-all): it keeps unsynced bytes in memory only; after",
            "                       each boot its power is cut (every unsynced byte dropped)",
            "                       and it is remounted, and the round's files are checked",
            "                       against the boot's log: a synced byte that is missing",
            "                       fails the run, naming the file and the bytes",
            "  --device vm-FS       a virtual machine (Debian's kernel under the emulator, as",
            "                       root) whose /sdcard is a virtual disk with the real file",
            "                       system FS (ext4 or f2fs); each boot is a power-on, reset",
            "                       without a shutdown at its end, and the next power-on's",
            "                       copy of the disk is checked against the boot's log; each",
            "                       boot's console is in boots/boot-N/console.txt",
            "  --cut reboot         (default) a boot ends at its rebootCallback, while the",
            "                       other workers still write",
            "  --cut random         boots 2 on end by SIGKILL at a seeded moment inside their",
            "                       round (0 to 5/4 of boot 1's length; on vm-FS a reset 0 to",
            "                       5/4 of boot 1's round after the boot's first log line)",
            "  --seed N             the first trial's seed (default 1; trial K has N + K - 1)",
            "  --trials N           N series, each on a fresh forgetful storage or virtual",
            "                       disk (default 1),",
            "                       with a table of the trials",
            "");

    Test test;
    boolean help;
    int passes;
    int minutes;
    int threads = DEFAULT_THREADS;
    int rounds = DEFAULT_ROUNDS;
    int sizeMb = DEFAULT_SIZE_MB;
    Path storage;
    String tmpfs;
    Path out;
    final List<String> jvmOptions = new ArrayList<>();
    boolean version;
    boolean quiet;
    /** --latency: time every call of the library (the latency wrapper). */
    boolean latency;
    /** text, json or csv: the summary's format on standard output. */
    String format = "text";
    Path baseline;
    double tolerancePercent;
    boolean toleranceGiven;
    /** compare: the output folders to compare. */
    final List<Path> compared = new ArrayList<>();
    String device = DeviceChoice.PLAIN_NAME;
    String cut = CutMoment.REBOOT.word;
    long seed = 1;
    int trials = 1;

    /**
     * The options of every command, parsed by picocli; each is checked as
     * it is set, so that the message names the option and its range.
     */
    @Command(name = "run")
    static final class Parsed {
        final RunOptions options = new RunOptions();

        @Option(names = {"-h", "--help"})
        void help(boolean v) { options.help = v; }
        @Option(names = "--passes")
        void passes(String v) { options.passes = whole("--passes", v, 1, Integer.MAX_VALUE, Test.API); }
        @Option(names = "--minutes")
        void minutes(String v) { options.minutes = whole("--minutes", v, 1, Integer.MAX_VALUE / 60_000, Test.API); }
        @Option(names = "--threads")
        void threads(String v) { options.threads = whole("--threads", v, 1, MAX_THREADS, null); }
        @Option(names = "--rounds")
        void rounds(String v) { options.rounds = whole("--rounds", v, 1, Integer.MAX_VALUE - 2, null); }
        @Option(names = "--size-mb")
        void sizeMb(String v) { options.sizeMb = whole("--size-mb", v, 0, Integer.MAX_VALUE / 1024, null); }
        @Option(names = "--cycle-size")
        void cycleSize(String v) { options.sizeMb = cycleUnits(v); }
        @Option(names = "--version")
        void version(boolean v) { options.version = v; }
        @Option(names = {"-q", "--quiet"})
        void quiet(boolean v) { options.quiet = v; }
        @Option(names = "--format")
        void format(String v) {
            if (!List.of("text", "json", "csv").contains(v)) {
                throw options.usage("--format needs text, json or csv (got '" + v + "')");
            }
            options.format = v;
        }
        @Option(names = "--baseline")
        void baseline(String v) {
            if (options.test == Test.COMPARE) throw options.usage("--baseline is an option of the tests, not of compare");
            options.baseline = folder("--baseline", v);
        }
        @Option(names = "--tolerance")
        void tolerance(String v) {
            if (options.test == Test.COMPARE) throw options.usage("--tolerance is an option of the tests, not of compare");
            double parsed = v.matches("[0-9]{1,6}(\\.[0-9]{1,6})?") ? Double.parseDouble(v) : -1;
            if (parsed < 0 || parsed > 100_000) {
                throw options.usage("--tolerance needs a percentage from 0 to 100000 (got '" + v + "')");
            }
            options.tolerancePercent = parsed;
            options.toleranceGiven = true;
        }
        @Option(names = "--storage")
        void storage(String v) { options.storage = folder("--storage", v); }
        @Option(names = "--out")
        void out(String v) { options.out = folder("--out", v); }
        @Option(names = "--device")
        void device(String v) {
            onlyReboot("--device");
            try {
                options.device = DeviceChoice.parse(v).name;
            } catch (IllegalArgumentException e) {
                throw options.usage(e.getMessage());
            }
        }
        @Option(names = "--cut")
        void cut(String v) {
            onlyReboot("--cut");
            try {
                options.cut = CutMoment.parse(v).word;
            } catch (IllegalArgumentException e) {
                throw options.usage(e.getMessage());
            }
        }
        @Option(names = "--seed")
        void seed(String v) {
            onlyReboot("--seed");
            if (!v.matches("[0-9]{1,18}")) throw options.usage("--seed needs a whole number from 0 (got '" + v + "')");
            options.seed = Long.parseLong(v);
        }
        @Option(names = "--trials")
        void trials(String v) { options.trials = whole("--trials", v, 1, 10_000, null); onlyReboot("--trials"); }
        @Option(names = "--latency")
        void latency(boolean v) { options.latency = v; }
        @Option(names = "--jvm-option")
        void jvmOption(String v) { options.jvmOptions.add(v); }

        @Option(names = "--tmpfs")
        void tmpfs(String value) {
            if (!TMPFS_SIZE.matcher(value).matches()) {
                throw options.usage("--tmpfs needs a size such as 3g, 2048m or 50% (got '" + value + "')");
            }
            options.tmpfs = value;
        }

        @Parameters(arity = "0..1")
        void unexpected(String value) {
            throw options.usage("unexpected argument '" + value + "'");
        }

        /**
         * The cycle limit in the library's units of 1024 bytes: a number with
         * k (those units), m or g, or a number of bytes that 1024 divides.
         */
        private int cycleUnits(String value) {
            if (options.test == Test.API || options.test == Test.COMPARE) {
                throw options.usage("--cycle-size is an option of sync-close and sync-reboot, not of " + options.test.word);
            }
            java.util.regex.Matcher m = Pattern.compile("([0-9]{1,12})([kKmMgG]?)").matcher(value);
            long units = -1;
            if (m.matches()) {
                long n = Long.parseLong(m.group(1));
                String unit = m.group(2).toLowerCase(java.util.Locale.ROOT);
                units = unit.isEmpty() ? (n % 1024 == 0 ? n / 1024 : -1) : unit.equals("k") ? n
                        : unit.equals("m") ? n * 1024 : n * 1024 * 1024;
            }
            if (units < 0 || units > Integer.MAX_VALUE / 1024) {
                throw options.usage("--cycle-size needs a size such as 1024k, 4m or 0, at most " + Integer.MAX_VALUE / 1024
                        + "k; a number without a unit is bytes and must be a multiple of 1024 (got '" + value + "')");
            }
            return (int) units;
        }

        /** A whole number from min to max; {@code only} names the one test that has the option (null: the sync tests). */
        private int whole(String name, String value, int min, int max, Test only) {
            if (only == Test.API ? options.test != Test.API : options.test == Test.API || options.test == Test.COMPARE) {
                throw options.usage(name + " is an option of " + (only == Test.API ? "api" : "sync-close and sync-reboot")
                        + ", not of " + options.test.word);
            }
            long parsed = value.matches("[+-]?[0-9]{1,18}") ? Long.parseLong(value) : Long.MIN_VALUE;
            if (parsed < min || parsed > max) {
                throw options.usage(name + " needs a whole number from " + min + " to " + max + " (got '" + value + "')");
            }
            return (int) parsed;
        }

        private void onlyReboot(String name) {
            if (options.test != Test.SYNC_REBOOT) {
                throw options.usage(name + " is an option of sync-reboot, not of " + options.test.word);
            }
        }

        private Path folder(String name, String value) {
            if (value.isEmpty()) throw options.usage(name + " needs a folder");
            return Paths.get(value).toAbsolutePath().normalize();
        }
    }

    private RunOptions() {}

    /** The help of the sub-command, or the general help. */
    String helpText() {
        return test == null || test == Test.COMPARE ? HELP : test == Test.API ? API_HELP
                : test == Test.SYNC_CLOSE ? SYNC_CLOSE_HELP : SYNC_REBOOT_HELP;
    }

    static RunOptions parse(String[] args) throws RunError {
        if (args.length == 0) {
            throw new RunError(RunError.USAGE, "run: no command given; say ./run api, ./run sync-close or ./run sync-reboot"
                    + " (./run --help tells more)");
        }
        Parsed parsed = new Parsed();
        RunOptions options = parsed.options;
        if (args[0].equals("--version")) {
            options.version = true;
            return options;
        }
        if (args[0].equals("--help") || args[0].equals("-h") || args[0].equals("help")) {
            options.help = true;
            if (args.length > 1) options.test = Test.ofWord(args[1]);
            return options;
        }
        options.test = Test.ofWord(args[0]);
        if (options.test == null) {
            throw new RunError(RunError.USAGE, "run: unknown command '" + args[0]
                    + "'; the commands are api, sync-close, sync-reboot and compare (./run --help)");
        }
        String problem = null;
        if (options.test == Test.COMPARE) {
            return parseCompare(parsed, Arrays.copyOfRange(args, 1, args.length));
        }
        try {
            new CommandLine(parsed).setUnmatchedOptionsArePositionalParams(false)
                    .parseArgs(Arrays.copyOfRange(args, 1, args.length));
            if (options.storage != null && options.tmpfs != null && !options.help) {
                problem = options.usage("--storage and --tmpfs exclude each other; give one of them").getMessage();
            } else if (options.toleranceGiven && options.baseline == null && !options.help) {
                problem = options.usage("--tolerance needs --baseline DIR, the run to gate on").getMessage();
            } else if (options.trials > 1 && !DeviceChoice.parse(options.device).cutsPower() && !options.help) {
                problem = options.usage("--trials needs a forgetful --device (honest, lying-data or lying-all): each"
                        + " trial runs on a fresh forgetful storage").getMessage();
            } else if (DeviceChoice.parse(options.device).kind == DeviceChoice.Kind.VM && options.latency
                    && !options.help) {
                problem = options.usage("--latency times the calls in this machine's JVMs; the virtual machine's"
                        + " boots run in the guest, so --device " + options.device + " does not take it").getMessage();
            } else if (DeviceChoice.parse(options.device).kind == DeviceChoice.Kind.VM
                    && (options.storage != null || options.tmpfs != null) && !options.help) {
                problem = options.usage("--device " + options.device + " runs on the virtual machine's own disk;"
                        + " leave out --storage and --tmpfs").getMessage();
            }
        } catch (CommandLine.UnmatchedArgumentException e) {
            problem = options.usage("unknown option " + e.getUnmatched().get(0)).getMessage();
        } catch (CommandLine.MissingParameterException e) {
            Object missing = e.getMissing().get(0);
            String name = missing instanceof OptionSpec option ? option.longestName() : missing.toString();
            problem = options.usage(name + " needs a value").getMessage();
        } catch (CommandLine.ParameterException e) {
            // A problem of a value, as its setter found it, or another of picocli's own.
            problem = e.getCause() instanceof IllegalArgumentException ? e.getCause().getMessage()
                    : options.usage(e.getMessage()).getMessage();
        }
        if (problem != null) throw new RunError(RunError.USAGE, problem);
        return options;
    }

    /** compare's command line: --out DIR, --format FORMAT, --help, and the output folders of the runs. */
    private static RunOptions parseCompare(Parsed parsed, String[] args) throws RunError {
        RunOptions options = parsed.options;
        try {
            for (int i = 0; i < args.length; i++) {
                String arg = args[i];
                boolean valued = arg.equals("--out") || arg.equals("--format");
                if (valued && i + 1 >= args.length) throw options.usage(arg + " needs a value");
                if (arg.equals("--out")) {
                    parsed.out(args[++i]);
                } else if (arg.equals("--format")) {
                    parsed.format(args[++i]);
                } else if (arg.equals("--help") || arg.equals("-h")) {
                    options.help = true;
                } else if (arg.startsWith("-")) {
                    throw options.usage("unknown option " + arg + " of compare");
                } else {
                    options.compared.add(parsed.folder("compare", arg));
                }
            }
            if (!options.help && options.compared.size() < 2) {
                throw options.usage("compare needs two or more output folders of earlier runs");
            }
        } catch (IllegalArgumentException e) {
            throw new RunError(RunError.USAGE, e.getMessage());
        }
        return options;
    }

    /** A usage problem: its message names the problem and where the help is. */
    private IllegalArgumentException usage(String problem) {
        String command = test == null ? "" : " " + test.word;
        return new IllegalArgumentException("run: " + problem + " (./run" + command + " --help)");
    }
}

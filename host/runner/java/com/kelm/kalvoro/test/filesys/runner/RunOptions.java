package com.kelm.kalvoro.test.filesys.runner;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;
import picocli.CommandLine;
import picocli.CommandLine.Model.OptionSpec;

/**
 * The command line of ./run: the command and the values of its options,
 * parsed by picocli from the rows of {@link OptionTable}, each value
 * checked by its row, then the rules between options.
 */
final class RunOptions {
    /** The commands: the three tests, compare and clean. */
    enum Test {
        API("api", "the file API test: 14 file operations, 100 files or folders each, timed; one pass by default"
                + " (each pass writes 1.77 GiB)"),
        SYNC_CLOSE("sync-close", "sync test case 1: how long closing a just-synced file takes"),
        SYNC_REBOOT("sync-reboot", "sync test case 2: a whole sync-reboot series, one process (or power-on) per boot"),
        COMPARE("compare", "the figures of earlier runs of one test side by side"),
        CLEAN("clean", "removes the storage folders, disk images and old results that runs kept");

        final String word;
        /** One line for the help's list of commands. */
        final String header;

        Test(String word, String header) {
            this.word = word;
            this.header = header;
        }

        static Test ofWord(String word) {
            return Arrays.stream(values()).filter(test -> test.word.equals(word)).findFirst().orElse(null);
        }

        /** True for api, sync-close and sync-reboot. */
        boolean isTest() {
            return OptionTable.TESTS.contains(this);
        }
    }

    Test test;
    boolean help;
    boolean version;
    int passes;
    int minutes;
    int threads;
    int rounds;
    int sizeMb;
    Path storage;
    String tmpfs;
    Path out;
    final List<String> jvmOptions = new ArrayList<>();
    boolean latency;
    boolean quiet;
    OutputFormat format;
    Path baseline;
    final List<GateRules.Tolerance> tolerances = new ArrayList<>();
    GateRules.Direction direction;
    final Set<String> ignored = new LinkedHashSet<>();
    /** The gate's rules, made of --direction, --tolerance and --ignore. */
    GateRules gate = GateRules.DEFAULT;
    /** compare: the output folders to compare. */
    final List<Path> compared = new ArrayList<>();
    String device;
    String cut;
    long seed;
    int trials;
    /** --cut every: every stride-th crash state of a boot, and its last; jobs at once (null: not given); their check. */
    Integer stride;
    Integer jobs;
    String crashCheck;
    /** clean: only what is older than this many days, or -1 for every age. */
    int olderThanDays = -1;
    boolean dryRun;

    private RunOptions() {
        for (OptionRow<?> row : OptionTable.ROWS) storeDefault(row);
    }

    private <T> void storeDefault(OptionRow<T> row) {
        if (row.defaultValue != null) row.store(this, row.defaultValue);
    }

    /** The help of the command, or the general help. */
    String helpText() {
        return CommandHelp.render(test);
    }

    static RunOptions parse(String[] args) throws RunError {
        RunOptions options = new RunOptions();
        if (args.length == 0) {
            throw new RunError(RunError.USAGE, "run: no command given; say ./run api, ./run sync-close or ./run sync-reboot"
                    + " (./run --help tells more)");
        }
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
            throw new RunError(RunError.USAGE, "run: unknown command '" + args[0] + "'; the commands are "
                    + String.join(", ", Arrays.stream(Test.values()).map(t -> t.word).toList()) + " (./run --help)");
        }
        try {
            options.read(Arrays.copyOfRange(args, 1, args.length));
        } catch (IllegalArgumentException e) {
            throw new RunError(RunError.USAGE, options.usage(e.getMessage()));
        }
        return options;
    }

    /** Parses the command's arguments into this; a usage problem is IllegalArgumentException with its text. */
    private void read(String[] args) {
        CommandLine line = new CommandLine(OptionTable.spec(test)).setUnmatchedArgumentsAllowed(true)
                .setUnmatchedOptionsArePositionalParams(false).setPosixClusteredShortOptionsAllowed(false)
                .setExpandAtFiles(false);
        CommandLine.ParseResult result;
        try {
            result = line.parseArgs(args);
        } catch (CommandLine.MissingParameterException e) {
            Object missing = e.getMissing().get(0);
            throw new IllegalArgumentException((missing instanceof OptionSpec option ? option.longestName()
                    : missing.toString()) + " needs a value");
        } catch (CommandLine.OverwrittenOptionException e) {
            throw new IllegalArgumentException((e.getOverwritten() instanceof OptionSpec option ? option.longestName()
                    : "an argument") + " is given twice; give it once");
        } catch (CommandLine.ParameterException e) {
            // A value that its row refused, or another of picocli's problems.
            throw new IllegalArgumentException(e.getCause() instanceof OptionRow.Problem problem ? problem.getMessage()
                    : e.getMessage());
        }
        if (!result.unmatched().isEmpty()) throw new IllegalArgumentException(unmatched(result.unmatched()));
        for (OptionRow<?> row : OptionTable.rows(test)) {
            OptionSpec option = result.matchedOption(row.name);
            if (option == null) continue;
            if (row.type == OptionRow.Type.FLAG) {
                row.storeChecked(this, true);
            } else if (row.repeatable) {
                for (Object value : option.<List<?>>getValue()) row.storeChecked(this, value);
            } else {
                row.storeChecked(this, option.getValue());
            }
        }
        if (test == Test.COMPARE && result.hasMatchedPositional(0)) {
            List<String> folders = result.matchedPositional(0).getValue();
            for (String folder : folders) compared.add(OptionRow.folderPath("compare", folder));
        }
        if (help) return;
        for (OptionRow<?> row : OptionTable.rows(test)) {
            boolean given = result.hasMatchedOption(row.name);
            if (given && row.needs != null && !result.hasMatchedOption(row.needs)) {
                throw new IllegalArgumentException(row.name + " needs " + OptionTable.row(row.needs).shown() + ", "
                        + row.needsWhy);
            }
            if (given && row.excludes != null && result.hasMatchedOption(row.excludes)) {
                throw new IllegalArgumentException(row.name + " and " + row.excludes + " exclude each other; give one of"
                        + " them");
            }
        }
        for (Function<RunOptions, String> rule : OptionTable.RULES) {
            String problem = rule.apply(this);
            if (problem != null) throw new IllegalArgumentException(problem);
        }
        if (baseline != null) gate = GateRules.of(direction, tolerances, List.copyOf(ignored), test.word,
                RunFigures.names(test));
    }

    /**
     * What is wrong with the arguments that no row took: an option of
     * another command, a misspelt option (with the nearest of this
     * command's), or an argument the command does not take.
     */
    private String unmatched(List<String> unmatched) {
        String first = unmatched.stream().filter(arg -> arg.startsWith("-")).findFirst().orElse(null);
        if (first == null) return "unexpected argument '" + unmatched.get(0) + "'";
        String name = first.contains("=") ? first.substring(0, first.indexOf('=')) : first;
        OptionRow<?> other = OptionTable.row(name);
        if (other != null) return other.name + " is an option of " + other.commandsText() + ", not of " + test.word;
        String near = nearest(name, OptionTable.names(Set.of(test)));
        if (near != null) return "unknown option " + name + "; did you mean " + near + "?";
        // Nothing near among this command's options: perhaps one of another command's.
        String elsewhere = nearest(name, OptionTable.names(OptionTable.EVERY));
        if (elsewhere != null) {
            OptionRow<?> row = OptionTable.row(elsewhere);
            return "unknown option " + name + "; " + row.name + " is an option of " + row.commandsText() + ", not of "
                    + test.word;
        }
        return "unknown option " + name;
    }

    /**
     * The option that {@code name} most likely misspells: the one it begins
     * (at least three letters given), else the nearest within two edits
     * (a letter added, left out, changed, or two swapped), or null.
     */
    static String nearest(String name, List<String> options) {
        String word = name.replaceFirst("^-+", "");
        if (word.length() >= 3) {
            List<String> begun = options.stream().filter(option -> option.startsWith("--" + word)).toList();
            if (begun.size() == 1) return begun.get(0);
        }
        String best = null;
        int bestDistance = 3;
        for (String option : options) {
            int distance = edits(word, option.replaceFirst("^-+", ""));
            if (distance < bestDistance) {
                best = option;
                bestDistance = distance;
            }
        }
        return best;
    }

    /** The edits from {@code a} to {@code b}: letters added, left out or changed, and neighbours swapped. */
    private static int edits(String a, String b) {
        int[][] d = new int[a.length() + 1][b.length() + 1];
        for (int i = 0; i <= a.length(); i++) d[i][0] = i;
        for (int j = 0; j <= b.length(); j++) d[0][j] = j;
        for (int i = 1; i <= a.length(); i++) {
            for (int j = 1; j <= b.length(); j++) {
                int change = a.charAt(i - 1) == b.charAt(j - 1) ? 0 : 1;
                d[i][j] = Math.min(Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1), d[i - 1][j - 1] + change);
                if (i > 1 && j > 1 && a.charAt(i - 1) == b.charAt(j - 2) && a.charAt(i - 2) == b.charAt(j - 1)) {
                    d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.length()][b.length()];
    }

    /** A usage problem's line: it names the problem and where the help is. */
    private String usage(String problem) {
        String command = test == null ? "" : " " + test.word;
        return "run: " + problem + " (./run" + command + " --help)";
    }
}

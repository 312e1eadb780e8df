package com.kelm.kalvoro.test.filesys.runner;

import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import picocli.CommandLine;
import picocli.CommandLine.Help.Column;
import picocli.CommandLine.Help.TextTable;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.UsageMessageSpec;

/**
 * The help of ./run (--help): what each command does, then its options as
 * their rows in {@link OptionTable} say, then what its figures measure and
 * the exit statuses, laid out by picocli.
 */
final class CommandHelp {
    private static final int WIDTH = 80;

    private static final String EXIT_STATUS = "Exit status: 0 no failure counted (compare, clean: done); 1 failures"
            + " counted, the run ended without a result, a --baseline gate failed, or a test that did not wind down"
            + " within 8 s of its stop call; 2 bad usage or a set-up problem (the message says what to fix; also a"
            + " storage or output folder in use by another run, and a run without failures whose outputs could not all"
            + " be written); 3 the library refused to start the test (-1); 130 stopped by Ctrl-C (SIGINT), 143 stopped"
            + " by SIGTERM: the test wound down and every output was written (the summary's verdict tells whether"
            + " failures were counted up to the stop).";

    /** What the measured spreads say about gating the file API test (README: "Which figures to gate"). */
    private static final String API_GATE = "Gating on a baseline: make the baseline, and the runs gated on it, with"
            + " --passes 5 on the same storage (with a baseline of one pass, 13% to 42% of later runs failed by chance"
            + " at --tolerance 10, with five passes 0% to 15% but for utime and chmod). By default only a slower median"
            + " fails. Steady at --tolerance 10 (at most 1 run in 20 failed by chance, on a disk and on a tmpfs):"
            + " access, stat, rename, mkdir, rmdir, remove and read MiB/s. At --tolerance 25 (at most 1 in 10):"
            + " create, flush, write, unlink, utime and read. Not steady on a disk: sync (a sync() of the whole"
            + " system, with every file system's dirty data) and chmod (shell launches): --ignore sync,chmod there.";

    /** What the measured spreads say about gating the close-time test. */
    private static final String SYNC_CLOSE_GATE = "Gating on a baseline: make the baseline, and the runs gated on it,"
            + " with --rounds 5 on the same storage; by default only a slower median fails. With five rounds no later"
            + " run failed by chance at --tolerance 10, on a disk or a tmpfs; with one round up to 36% did. Within a"
            + " run the threads' close times spread by 66% to 138% of their median and their writing rates by 36% to"
            + " 82%, so the band catches only a change larger than that.";

    private static final Map<RunOptions.Test, List<String>> DESCRIPTION = new EnumMap<>(Map.of(
            RunOptions.Test.API, List.of(
                    "The file API test: create, access, stat, chmod, rename, flush, utime, sync, write, read, remove,"
                            + " unlink, mkdir and rmdir, 100 files or folders each, each item timed in microseconds."
                            + " Without --passes or --minutes, one pass (test_mins 0).",
                    "",
                    "A pass writes and reads seven files of 1,896,878,084 bytes in all (1.77 GiB): the storage needs"
                            + " that much free space and a margin, which is checked first. The summary gives per item"
                            + " the min, median and max time over the passes and the rate at the median time: 100"
                            + " operations, or those bytes for write and read. A pass cut short by a stop, and an item"
                            + " run that counted a failure, are shown but left out of the figures."),
            RunOptions.Test.SYNC_CLOSE, List.of(
                    "Sync test case 1, the close-time test: each of R rounds starts T threads that each write and sync"
                            + " one file in up to 100 cycles, each a little more than the cycle limit, then close it;"
                            + " the close is timed.",
                    "",
                    "The summary gives per round the average close time (us) and the average writing time (ms) as the"
                            + " library computed them, and every thread's times, bytes written and MiB/s. The storage"
                            + " needs room for T x 100 cycles, checked first."),
            RunOptions.Test.SYNC_REBOOT, List.of(
                    "Sync test case 2, the sync-reboot test, as a whole series: every boot is a new process (or a"
                            + " power-on of the virtual machine) on the same storage; T threads write and sync one file"
                            + " each in folder A or B (up to 100 cycles of a little more than the cycle limit), the"
                            + " first to finish stores the counters and asks for a restart, and the next boot checks"
                            + " that the files are all there and readable, deletes them and writes the other folder.",
                    "",
                    "The summary gives per boot the round number, the folder checked and its result, the folder"
                            + " written and the counters; on a device whose power is cut, the deep check of every file"
                            + " against the boot's log (a synced byte that is missing fails the run, naming the file"
                            + " and the bytes). Each boot's console on a virtual machine is in"
                            + " boots/boot-N/console.txt."),
            RunOptions.Test.COMPARE, List.of(
                    "Compares the output folders of earlier runs of one test, from their summary.json: each figure's"
                            + " median per run, its ratio to the first run's, and a flag where the change lies outside"
                            + " the pass-to-pass spread of both runs; then where the environments differ. Written as"
                            + " compare.txt, compare.csv, compare-environment.csv, compare.json and compare.html."),
            RunOptions.Test.CLEAN, List.of(
                    "Removes what runs of this project kept: the storage folders under var/ that a run with failures"
                            + " left, the virtual disk images in the output folders under results/, and with"
                            + " --older-than the whole output folders of older runs. Only folders that the runner"
                            + " made and marked as its own are touched, never through a link, never one a run is"
                            + " using. Each is listed with its size (the bytes of its files), then the total.")));

    private static final Map<RunOptions.Test, List<String>> FOOTER = new EnumMap<>(Map.of(
            RunOptions.Test.API, List.of(
                    "What the figures measure: chmod changes each mode through three shell launches (/system/bin/sh"
                            + " -c \"chmod ...\"), 300 per pass, so its rate is a process-start rate, not a"
                            + " file-system rate. read reads back what write has just written: unless the storage"
                            + " bypasses the page cache it is a cached read. write calls the system-wide sync()"
                            + " after each of its seven files (7 per pass), which writes back every file system's"
                            + " dirty data, not only the storage's; sync is 100 one-byte writes, each with its file's"
                            + " fsync.",
                    "",
                    API_GATE),
            RunOptions.Test.SYNC_CLOSE, List.of(
                    "The writing time runs from the open to the last sync and includes the test's fixed pauses: 50 ms"
                            + " after each chunk that does not end a cycle and 10 ms after each cycle; the MiB/s are"
                            + " over that time, pauses included.",
                    "",
                    SYNC_CLOSE_GATE)));

    private CommandHelp() {}

    /** The help of {@code test}, or of ./run as a whole when null. */
    static String render(RunOptions.Test test) {
        return test == null ? general() : command(test);
    }

    private static String command(RunOptions.Test test) {
        CommandSpec spec = OptionTable.spec(test);
        UsageMessageSpec usage = spec.usageMessage().width(WIDTH).synopsisHeading("")
                .customSynopsis("usage: ./run " + test.word + " [OPTIONS]" + (test == RunOptions.Test.COMPARE
                        ? " DIR DIR..." : "") + "%n")
                .description(paragraphs(DESCRIPTION.get(test))).optionListHeading("%nOptions:%n")
                .parameterListHeading("").footerHeading("%n");
        List<String> footer = new java.util.ArrayList<>(FOOTER.getOrDefault(test, List.of()));
        if (!footer.isEmpty()) footer.add("");
        footer.add(EXIT_STATUS);
        usage.footer(paragraphs(footer));
        usage.sectionMap().put(UsageMessageSpec.SECTION_KEY_OPTION_LIST, help -> options(help, OptionTable.rows(test)));
        usage.sectionMap().put(UsageMessageSpec.SECTION_KEY_PARAMETER_LIST, help -> "");
        return new CommandLine(spec).getUsageMessage(CommandLine.Help.Ansi.OFF);
    }

    private static String general() {
        CommandSpec spec = CommandSpec.create().name("./run");
        for (RunOptions.Test test : RunOptions.Test.values()) {
            CommandSpec command = CommandSpec.create().name(test.word);
            command.usageMessage().header(test.header);
            spec.addSubcommand(test.word, command);
        }
        List<OptionRow<?>> common = OptionTable.ROWS.stream()
                .filter(row -> row.commands.containsAll(OptionTable.TESTS) && !row.name.equals("--help")).toList();
        UsageMessageSpec usage = spec.usageMessage().width(WIDTH).synopsisHeading("")
                .customSynopsis("usage: ./run COMMAND [OPTIONS]%n")
                .description(paragraphs(List.of(
                        "Runs one test of libjni_filesys_test.so in a sandbox whose /sdcard is the storage under test,"
                                + " shows its progress, and keeps its results: the system log (logcat.txt), copies of"
                                + " the library's result files (results/), a summary as text, CSV and JSON, and"
                                + " report.html with charts.")))
                .commandListHeading("%nCommands:%n")
                .footerHeading("%n")
                .footer(paragraphs(List.of(
                        "While it runs: one updating progress line on a terminal, plain lines otherwise. Ctrl-C calls"
                                + " the test's stop entry; the test winds down the way a stop makes it, and everything"
                                + " up to then is kept and summarised. A second run on the same storage folder or"
                                + " output folder is refused at once, naming the first.",
                        "",
                        EXIT_STATUS)));
        usage.sectionMap().put(UsageMessageSpec.SECTION_KEY_OPTION_LIST, help -> String.format("%nOptions of every test"
                + " (./run COMMAND --help for each command's own):%n") + options(help, common));
        // The commands first, then the options that every test takes.
        List<String> keys = new java.util.ArrayList<>(usage.sectionKeys());
        keys.remove(UsageMessageSpec.SECTION_KEY_OPTION_LIST);
        keys.add(keys.indexOf(UsageMessageSpec.SECTION_KEY_COMMAND_LIST) + 1, UsageMessageSpec.SECTION_KEY_OPTION_LIST);
        usage.sectionKeys(keys);
        return new CommandLine(spec).getUsageMessage(CommandLine.Help.Ansi.OFF);
    }

    /** The option list of the help: a row per option, its name and value, then its help line. */
    private static String options(CommandLine.Help help, List<OptionRow<?>> rows) {
        TextTable table = TextTable.forColumns(help.colorScheme(), new Column(22, 2, Column.Overflow.SPAN),
                new Column(WIDTH - 22, 0, Column.Overflow.WRAP));
        for (OptionRow<?> row : rows) table.addRowValues(row.shown(), row.helpLine());
        return table.toString();
    }

    /** Paragraphs as picocli's lines: each its own line, "" a blank line; a % stands for itself. */
    private static String[] paragraphs(List<String> texts) {
        return texts.stream().map(text -> text.replace("%", "%%")).toArray(String[]::new);
    }
}

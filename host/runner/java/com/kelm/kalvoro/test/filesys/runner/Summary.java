package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The outputs of a finished run: decides the verdict and exit status, has
 * the test's report model rendered into the output folder (summary.txt,
 * the CSV tables, summary.json, report.html), and prints the summary with
 * the paths of the log, the result copies, the summaries and the report.
 */
final class Summary {
    private static final Map<String, String> TABLES = Map.of(
            "summary.csv", "the summary's main table",
            "passes.csv", "every item's time and status in every pass",
            "threads.csv", "every thread's close and writing time in every round",
            "latency.csv", "every call's latency percentiles by the item or part that made it (--latency)");

    final RunOptions options;
    final Path out;
    final Storage storage;
    final TestReport report;
    final ReportModel model;
    final RunRecord record;
    final String command;
    final ZonedDateTime started;
    final long durationMillis;
    /** The project's commit, with "-dirty" when its files differ from it, or null. */
    final String toolVersion;

    /** The machine under the run: devices, CPUs, memory, dirty-page settings, load before and after. */
    final Environment environment;

    /** The --baseline gate, or null. */
    final Baseline baseline;
    /** The gate's checks, one per figure of the baseline. */
    final List<Baseline.Check> gate = new ArrayList<>();
    /** The summary files that could not be written, and the first reason. */
    final List<String> unwritten = new ArrayList<>();
    private String unwrittenReason;

    Summary(RunOptions options, Path out, Storage storage, TestReport report, RunRecord record, String command,
            ZonedDateTime started, long durationMillis, String toolVersion, Baseline baseline, Environment environment) {
        this.options = options;
        this.out = out;
        this.storage = storage;
        this.report = report;
        this.model = report.fullModel();
        this.record = record;
        this.command = command;
        this.started = started;
        this.durationMillis = durationMillis;
        this.toolVersion = toolVersion;
        this.baseline = baseline;
        this.environment = environment;
        String loadNote = environment.loadNote();
        if (loadNote != null) report.notes.add(loadNote);
        if (baseline != null) judgeBaseline();
    }

    /**
     * Checks the run's figures against the baseline: figures on the side
     * that the rules' direction fails make the run a failure; the others
     * outside their band, and the figures left out, are named in a note.
     */
    private void judgeBaseline() {
        gate.addAll(baseline.check(RunFigures.figures(options.test.word,
                JsonRenderer.MAPPER.valueToTree(JsonRenderer.details(model)))));
        List<String> failing = new ArrayList<>();
        List<String> notGated = new ArrayList<>();
        for (Baseline.Check check : gate) {
            if (check.side() == GateRules.Side.WITHIN) continue;
            String text = check.figure() + " " + check.side().word + " (median " + Fmt.figure(check.median()) + " "
                    + check.unit() + ", band " + Fmt.figure(check.low()) + " to " + Fmt.figure(check.high()) + ")";
            (check.fails() ? failing : notGated).add(text);
        }
        String rules = baseline.rules.describe();
        String band = "the baseline " + baseline.folder + "'s min-max band" + (rules.isEmpty() ? "" : " " + rules);
        String direction = baseline.rules.direction == GateRules.Direction.BOTH ? "either side"
                : "the " + baseline.rules.direction.word + " side";
        if (!failing.isEmpty()) {
            report.errors.add(0, "baseline gate: " + failing.size() + (failing.size() == 1 ? " figure lies" : " figures lie")
                    + " outside " + band + " on " + direction + ": " + String.join("; ", failing));
        } else {
            report.notes.add("baseline gate: no figure's median lies outside " + band + " on " + direction);
        }
        if (!notGated.isEmpty()) {
            report.notes.add("baseline gate: outside the band but not gated (--direction " + baseline.rules.direction.word
                    + (baseline.rules.ignored.isEmpty() ? "" : ", --ignore") + "): " + String.join("; ", notGated));
        }
    }

    Map<String, Object> baselineFacts() {
        Map<String, Object> facts = new java.util.LinkedHashMap<>();
        facts.put("folder", baseline.folder.toString());
        facts.put("direction", baseline.rules.direction.word);
        facts.put("tolerance_percent", baseline.rules.tolerancePercent);
        facts.put("figure_tolerance_percent", baseline.rules.tolerances);
        facts.put("ignored", List.copyOf(baseline.rules.ignored));
        List<Map<String, Object>> checks = new ArrayList<>();
        for (Baseline.Check check : gate) {
            Map<String, Object> one = new java.util.LinkedHashMap<>();
            one.put("figure", check.figure());
            one.put("unit", check.unit());
            one.put("tolerance_percent", check.tolerancePercent());
            one.put("low", check.low());
            one.put("high", check.high());
            one.put("median", check.median());
            one.put("outside", check.side() != GateRules.Side.WITHIN);
            one.put("side", check.side().word);
            one.put("ignored", check.ignored());
            one.put("fails", check.fails());
            checks.add(one);
        }
        facts.put("checks", checks);
        return facts;
    }

    /**
     * 0 when the test ran and nothing failed; 1 when something failed
     * (counted failures, an error, the baseline gate, a test that did not
     * wind down after its stop); 130 or 143 when Ctrl-C or SIGTERM stopped a
     * run that wound down; 2 when a run that found no failure could not
     * write all its outputs (the verdict is printed all the same).
     */
    int status() {
        if (report.notWoundDown != null || report.storageStopped != null) return RunError.FAILURES;
        if (!passed() && !(record.interrupted && report.started)) return RunError.FAILURES;
        if (!unwritten.isEmpty()) return RunError.USAGE;
        return record.interrupted && report.started ? RunMain.stoppedStatus() : RunError.PASSED;
    }

    boolean passed() {
        return report.started && report.failures == 0 && report.errors.isEmpty();
    }

    String verdict() {
        if (passed()) {
            String stop = record.interrupted ? " up to the " + RunMain.stopName() + " stop" : "";
            if (report.explainedFailures == 0) return "PASSED: no failure counted" + stop;
            return "PASSED: no failure of the storage" + stop + "; the " + LibraryContract.show(report.explainedFailures)
                    + " failure(s) the library counted came from cuts inside its protocol's own windows";
        }
        if (report.storageStopped != null) return "FAILED: " + report.storageStopped;
        if (report.notWoundDown != null) return "FAILED: " + report.notWoundDown;
        if (!report.started) {
            // A stop that came before the library's first line left nothing measured, and is no set-up problem.
            return "FAILED: " + (record.interrupted ? "stopped by " + RunMain.stopName() + " before the test started,"
                    + " nothing measured" : "the test did not start");
        }
        if (report.failures != 0) {
            return "FAILED: " + LibraryContract.show(report.failures) + (report.failures == 1 ? " failure" : " failures")
                    + " counted";
        }
        return "FAILED: " + report.errors.get(0);
    }

    /** The storage line, with what happens to a fresh storage folder. */
    String storageText() {
        String text = storage.describe();
        if (storage.fresh) {
            text += passed() ? " (removed after the run)"
                    : " (kept for a look at what the test left; remove it with rm -rf " + storage.folder + ")";
        }
        return text;
    }

    String startedText() {
        return started.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss"));
    }

    /**
     * Writes every summary file; returns the names of those written, in
     * order. A file that cannot be written (a full or read-only output
     * folder) is removed if it was begun, and named in {@link #unwritten}
     * with the reason; the others are still written.
     */
    List<String> write() {
        List<String> written = new ArrayList<>();
        writeFile("summary.txt", () -> TextRenderer.render(this), written);
        for (ReportModel.Table table : model.csvTables()) writeFile(table.csv(), () -> CsvRenderer.render(table), written);
        writeFile("summary.json", () -> JsonRenderer.render(this), written);
        writeFile("report.html", () -> HtmlRenderer.render(this), written);
        return written;
    }

    /** A file's text, which may fail to render (JSON). */
    private interface Text {
        String render() throws IOException;
    }

    private void writeFile(String name, Text text, List<String> written) {
        Path file = out.resolve(name);
        try {
            OutputFolder.writeNew(out, name, text.render());
            written.add(name);
        } catch (IOException e) {
            unwritten.add(name);
            if (unwrittenReason == null) unwrittenReason = Fmt.reason(e);
            try {
                Files.deleteIfExists(file);
            } catch (IOException ignored) {
                // Named as not written; a part of it may remain.
            }
        }
    }

    /** The files of the output folder with what each holds, as (description, relative path). */
    List<String[]> files() throws IOException {
        List<String[]> files = new ArrayList<>();
        files.add(new String[] {"the system log of every process of the test", "logcat.txt"});
        files.add(new String[] {"the host's event lines (callbacks, outcome)", options.test == RunOptions.Test.SYNC_REBOOT
                ? "boots/" : "events.txt"});
        files.add(new String[] {"the console output of the test's processes", "console.txt"});
        if (options.test == RunOptions.Test.SYNC_REBOOT) files.add(new String[] {"the series' records (JSON lines)", SeriesReport.RECORDS_FILE});
        for (String name : copies()) files.add(new String[] {"copy of the library's file " + name, "results/" + name});
        files.add(new String[] {"this summary as text", "summary.txt"});
        for (ReportModel.Table table : model.csvTables()) {
            files.add(new String[] {TABLES.getOrDefault(table.csv(), "table"), table.csv()});
        }
        files.add(new String[] {"this summary as JSON", "summary.json"});
        return files;
    }

    /** The names of the result files' copies (not the copier's own notes, which are the run's notes). */
    private List<String> copies() throws IOException {
        if (!Files.isDirectory(record.copies)) return List.of();
        try (Stream<Path> list = Files.list(record.copies)) {
            return list.map(p -> p.getFileName().toString()).filter(n -> !n.endsWith(".part") && !n.equals("copy-notes.txt"))
                    .sorted().toList();
        }
    }

    /**
     * Prints the summary and where everything went; the verdict line comes
     * first whatever could not be written, followed by what is missing.
     */
    void print(PrintStream stdout, List<String> written) throws IOException {
        String missing = unwritten.isEmpty() ? null : "run: not written: " + String.join(", ", unwritten) + " ("
                + unwrittenReason + "); the output folder " + out + " is full or cannot be written; the verdict above"
                + " stands, and the test's log and result copies are in that folder as far as they could be written";
        if (options.format.machineReadable()) {
            // Machine-readable: standard output holds the summary in its format and nothing else.
            stdout.print(options.format == OutputFormat.JSON ? JsonRenderer.render(this)
                    : CsvRenderer.render(model.csvTables().get(0)));
            stdout.flush();
            if (missing != null) System.err.println(missing);
            return;
        }
        if (options.quiet) {
            stdout.println("Result: " + verdict());
        } else {
            stdout.print(TextRenderer.render(this));
        }
        if (missing != null) stdout.println(missing);
        stdout.println();
        stdout.println("Log:      " + out.resolve("logcat.txt"));
        List<String> copies = copies();
        stdout.println("Results:  " + record.copies + "/" + (copies.isEmpty() ? " (no result file was there to copy)"
                : " (" + String.join(", ", copies) + ")"));
        List<String> others = new ArrayList<>(written);
        others.remove("summary.txt");
        others.remove("report.html");
        if (written.contains("summary.txt")) {
            stdout.println("Summary:  " + out.resolve("summary.txt") + (others.isEmpty() ? ""
                    : " (also " + String.join(", ", others) + ")"));
        } else if (!others.isEmpty()) {
            stdout.println("Summary:  " + String.join(", ", others) + " in " + out);
        }
        if (written.contains("report.html")) stdout.println("Report:   " + out.resolve("report.html"));
        stdout.flush();
    }
}

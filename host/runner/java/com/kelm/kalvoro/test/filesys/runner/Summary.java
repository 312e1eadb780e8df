package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Writes the summaries of a finished run into its output folder
 * (summary.txt, the CSV tables, summary.json, report.html), decides the
 * verdict and exit status, and prints the summary with the paths of the log,
 * the result copies, the summaries and the report.
 */
final class Summary {
    private static final Map<String, String> TABLES = Map.of(
            "summary.csv", "the summary's main table",
            "passes.csv", "every item's time and status in every pass",
            "threads.csv", "every thread's close and writing time in every round");

    private final RunOptions options;
    private final Path out;
    private final Storage storage;
    private final TestReport report;
    private final RunRecord record;
    private final String command;
    private final LocalDateTime started;
    private final long durationMillis;

    Summary(RunOptions options, Path out, Storage storage, TestReport report, RunRecord record, String command,
            LocalDateTime started, long durationMillis) {
        this.options = options;
        this.out = out;
        this.storage = storage;
        this.report = report;
        this.record = record;
        this.command = command;
        this.started = started;
        this.durationMillis = durationMillis;
    }

    /** 0 when the test ran and nothing failed, else 1. */
    int status() {
        return passed() ? RunError.PASSED : RunError.FAILURES;
    }

    private boolean passed() {
        return report.ran() && report.failures() == 0 && report.errors.isEmpty();
    }

    String verdict() {
        if (passed()) return "PASSED: no failure counted" + (record.interrupted ? " up to the Ctrl-C stop" : "");
        if (!report.ran()) return "FAILED: the test did not start";
        long failures = report.failures();
        if (failures > 0) return "FAILED: " + failures + (failures == 1 ? " failure" : " failures") + " counted";
        return "FAILED: " + report.errors.get(0);
    }

    /** The storage line, with what happens to a fresh storage folder. */
    private String storageText() {
        String text = storage.describe();
        if (storage.fresh) {
            text += passed() ? " (removed after the run)"
                    : " (kept for a look at what the test left; remove it with rm -rf " + storage.folder + ")";
        }
        return text;
    }

    String text() {
        StringBuilder text = new StringBuilder();
        text.append(report.title()).append(": ").append(report.headline()).append("\n");
        text.append("Command:  ").append(command).append('\n');
        text.append("Storage:  ").append(storageText()).append('\n');
        text.append("Started:  ").append(started.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss")))
                .append(", took ").append(Fmt.duration(durationMillis)).append('\n');
        text.append('\n').append(report.text());
        if (!report.notes.isEmpty()) {
            text.append("\nNotes:\n");
            for (String note : report.notes) text.append("  - ").append(note).append('\n');
        }
        if (!report.errors.isEmpty()) {
            text.append("\nErrors:\n");
            for (String error : report.errors) text.append("  - ").append(error).append('\n');
        }
        text.append("\nFailures counted: ").append(report.failures()).append('\n');
        text.append("Result: ").append(verdict()).append('\n');
        return text.toString();
    }

    /** Writes every summary file; returns their names in the order written. */
    List<String> write() throws IOException {
        List<String> written = new ArrayList<>();
        writeFile("summary.txt", text(), written);
        for (Map.Entry<String, Csv> table : report.tables().entrySet()) {
            writeFile(table.getKey(), table.getValue().toString(), written);
        }
        writeFile("summary.json", json().toString(), written);
        writeFile("report.html", html(), written);
        return written;
    }

    private void writeFile(String name, String text, List<String> written) throws IOException {
        Files.write(out.resolve(name), text.getBytes(StandardCharsets.UTF_8));
        written.add(name);
    }

    private Json.Obj json() throws IOException {
        Json.Obj files = Json.obj();
        for (String[] file : files()) files.put(file[1], file[0]);
        return Json.obj().put("test", options.test.word).put("title", report.title()).put("headline", report.headline())
                .put("command", command).put("storage", storageText())
                .put("started", started.toString()).put("duration_ms", durationMillis)
                .put("host_exit_status", record.hostExit).put("stopped_by_ctrl_c", record.interrupted)
                .put("failures", report.failures()).put("errors", new ArrayList<Object>(report.errors))
                .put("notes", new ArrayList<Object>(report.notes)).put("verdict", passed() ? "passed" : "failed")
                .put("exit_status", status()).put("files", files).put("details", report.json());
    }

    private String html() throws IOException {
        List<String[]> facts = new ArrayList<>();
        facts.add(new String[] {"What ran", report.headline()});
        facts.add(new String[] {"Command", command});
        facts.add(new String[] {"Storage", storageText()});
        facts.add(new String[] {"Started", started.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss"))});
        facts.add(new String[] {"Took", Fmt.duration(durationMillis)});
        facts.add(new String[] {"Failures counted", Long.toString(report.failures())});
        StringBuilder body = new StringBuilder(report.html());
        if (!report.errors.isEmpty()) body.append(Html.section("Errors", list(report.errors)));
        if (!report.notes.isEmpty()) body.append(Html.section("Notes", list(report.notes)));
        return Html.page(report.title(), verdict(), passed(), facts, body.toString(), files());
    }

    private static String list(List<String> items) {
        StringBuilder out = new StringBuilder("<ul>\n");
        for (String item : items) out.append("<li>").append(Html.esc(item)).append("</li>\n");
        return out.append("</ul>\n").toString();
    }

    /** The files of the output folder with what each holds, as (description, relative path). */
    private List<String[]> files() throws IOException {
        List<String[]> files = new ArrayList<>();
        files.add(new String[] {"the system log of every process of the test", "logcat.txt"});
        files.add(new String[] {"the host's event lines (callbacks, outcome)", options.test == RunOptions.Test.SYNC_REBOOT
                ? "boots/" : "events.txt"});
        files.add(new String[] {"the console output of the test's processes", "console.txt"});
        if (options.test == RunOptions.Test.SYNC_REBOOT) files.add(new String[] {"the series' boots", "series.txt"});
        if (Files.isDirectory(record.copies)) {
            try (Stream<Path> copies = Files.list(record.copies)) {
                copies.map(p -> p.getFileName().toString()).filter(n -> !n.endsWith(".part")).sorted()
                        .forEach(n -> files.add(new String[] {"copy of the library's file " + n, "results/" + n}));
            }
        }
        files.add(new String[] {"this summary as text", "summary.txt"});
        for (String name : report.tables().keySet()) files.add(new String[] {TABLES.getOrDefault(name, "table"), name});
        files.add(new String[] {"this summary as JSON", "summary.json"});
        return files;
    }

    /** Prints the summary and where everything went. */
    void print(PrintStream stdout, List<String> written) throws IOException {
        stdout.print(text());
        stdout.println();
        stdout.println("Log:      " + out.resolve("logcat.txt"));
        List<String> copies = new ArrayList<>();
        if (Files.isDirectory(record.copies)) {
            try (Stream<Path> list = Files.list(record.copies)) {
                list.map(p -> p.getFileName().toString()).filter(n -> !n.endsWith(".part")).sorted().forEach(copies::add);
            }
        }
        stdout.println("Results:  " + record.copies + "/" + (copies.isEmpty() ? " (no result file was there to copy)"
                : " (" + String.join(", ", copies) + ")"));
        List<String> others = new ArrayList<>(written);
        others.remove("summary.txt");
        others.remove("report.html");
        stdout.println("Summary:  " + out.resolve("summary.txt") + " (also " + String.join(", ", others) + ")");
        stdout.println("Report:   " + out.resolve("report.html"));
        stdout.flush();
    }
}

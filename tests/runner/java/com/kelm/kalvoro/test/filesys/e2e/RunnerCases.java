package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * End-to-end cases of ./run, run as a user runs it (with FILESYS_BUILD
 * naming this build) on tmpfs storage: exit status, messages, the output
 * folder, the summaries against the library's own result files as copied,
 * Ctrl-C, and the report in headless Chromium. The host JVMs run with
 * -Xcheck:jni; a JNI warning in their console fails the case.
 *
 * System properties: filesys.source (the project), filesys.build (this
 * build), filesys.runner.work (the case's scratch folder),
 * filesys.e2e.variants (host classes without one callback).
 */
public final class RunnerCases {
    private static final Path SOURCE = Paths.get(System.getProperty("filesys.source", "."));
    private static final Path BUILD = Paths.get(System.getProperty("filesys.build", "build"));
    private static final Path WORK = Paths.get(System.getProperty("filesys.runner.work", "runner-work"));
    private static final Pattern JNI_WARNING = Pattern.compile(
            "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs");
    private static final long RUN_SECONDS = 240;
    private static final String[] ITEMS = ApiLog.ITEM_NAMES;
    private static final long PASS_BYTES = LibraryContract.PASS_BYTES;

    /** What one ./run left: its exit status, its output (standard output and error) and its output folder. */
    static final class Run {
        final int status;
        final String output;
        final Path out;

        Run(int status, String output, Path out) {
            this.status = status;
            this.output = output;
            this.out = out;
        }

        String file(String name) throws IOException {
            Path file = out.resolve(name);
            return Files.exists(file) ? new String(Files.readAllBytes(file), StandardCharsets.UTF_8) : null;
        }

        JsonNode json() throws IOException {
            String text = file("summary.json");
            return check(text != null, "summary.json was written") ? new ObjectMapper().readTree(text)
                    : new ObjectMapper().createObjectNode();
        }

        List<String[]> csv(String name) throws IOException {
            String text = file(name);
            List<String[]> rows = new ArrayList<>();
            if (!check(text != null, name + " was written")) return rows;
            for (String line : text.split("\n")) rows.add(line.split(",", -1));
            return rows;
        }
    }

    private RunnerCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            FileTree.delete(WORK);
            Files.createDirectories(WORK);
            switch (name) {
                case "api-one-pass": apiOnePass(); break;
                case "api-two-passes": apiTwoPasses(); break;
                case "sync-close": syncClose(); break;
                case "sync-reboot": syncReboot(); break;
                case "ctrl-c-api": ctrlCApi(); break;
                case "ctrl-c-sync-close": ctrlCSyncClose(); break;
                case "sync-close-failures": syncCloseFailures(); break;
                case "ctrl-c-sync-reboot": ctrlCSyncReboot(); break;
                case "errors": errors(); break;
                case "device-honest": deviceHonest(); break;
                case "device-lying-data": deviceLyingData(); break;
                case "stop-not-followed": stopNotFollowed(); break;
                case "hostile-state": hostileState(); break;
                case "compare-gate": compareGate(); break;
                case "api-trend": apiTrend(); break;
                case "latency-sync": latencySync(); break;
                case "sync-reboot-vm": syncRebootVm(); break;
                case "processes": processes(); break;
                case "storage-stopped": storageStopped(); break;
                case "vm-processes": vmProcesses(); break;
                case "output-folders": outputFolders(); break;
                case "hostile-links": hostileLinks(); break;
                case "two-runs": twoRuns(); break;
                case "full-out": fullOut(); break;
                case "clean": clean(); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    // ---- running ./run

    static ProcessBuilder builder(String label, Map<String, String> env, List<String> wrapper, String... args) {
        List<String> command = new ArrayList<>(wrapper);
        command.add(SOURCE.resolve("run").toString());
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(WORK.resolve(label + ".output").toFile())
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        builder.environment().put("FILESYS_BUILD", BUILD.toString());
        builder.environment().putAll(env);
        return builder;
    }

    static Run finish(String label, Process process, Path out) throws IOException, InterruptedException {
        if (!process.waitFor(RUN_SECONDS, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            check(false, label + ": ./run did not end within " + RUN_SECONDS + " s");
        }
        String output = new String(Files.readAllBytes(WORK.resolve(label + ".output")), StandardCharsets.UTF_8);
        System.err.println("---- " + label + ": exit status " + process.exitValue() + ", output:");
        System.err.print(output);
        System.err.println("---- end of " + label);
        Path console = out == null ? null : out.resolve("console.txt");
        if (console != null && Files.exists(console)) {
            String text = new String(Files.readAllBytes(console), StandardCharsets.UTF_8);
            check(!JNI_WARNING.matcher(text).find(), label + ": no JNI warning in the host's console:\n" + text);
        }
        return new Run(process.exitValue(), output, out);
    }

    private static Run run(String label, String... args) throws IOException, InterruptedException {
        Path out = WORK.resolve(label);
        List<String> all = new ArrayList<>(Arrays.asList(args));
        all.addAll(List.of("--out", out.toString(), "--jvm-option", "-Xcheck:jni"));
        return finish(label, builder(label, Map.of(), List.of(), all.toArray(new String[0])).start(), out);
    }

    /** Waits until the file holds a line that passes {@code test}; false when the process ended first. */
    private static boolean awaitLine(Path file, Predicate<String> test, Process process) throws Exception {
        long deadline = System.currentTimeMillis() + RUN_SECONDS * 1000;
        while (System.currentTimeMillis() < deadline && process.isAlive()) {
            if (Files.exists(file)) {
                for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
                    if (test.test(line)) return true;
                }
            }
            Thread.sleep(20);
        }
        return false;
    }

    /**
     * Starts ./run with {@code args} (SIGINT at its default, as on a terminal),
     * sends it SIGINT once its logcat file holds a line that passes
     * {@code when}, and waits for its end; the run's exit status must be 0.
     */
    private static Run stoppedRun(String label, Predicate<String> when, String... args) throws Exception {
        return stoppedRun(label, "INT", when, args);
    }

    /** As above with {@code signal}: INT must end the run with 130, TERM with 143. */
    private static Run stoppedRun(String label, String signal, Predicate<String> when, String... args) throws Exception {
        Path out = WORK.resolve(label);
        List<String> all = new ArrayList<>(Arrays.asList(args));
        all.addAll(List.of("--out", out.toString(), "--jvm-option", "-Xcheck:jni"));
        Process process = builder(label, Map.of(), List.of("env", "--default-signal=INT"), all.toArray(new String[0]))
                .start();
        check(awaitLine(out.resolve("logcat.txt"), when, process), label + ": the test got to the point of the stop");
        Process kill = new ProcessBuilder("kill", "-" + signal, Long.toString(process.pid())).inheritIO().start();
        equal(0, kill.waitFor(), "kill -" + signal + " exit status");
        Run run = finish(label, process, out);
        equal(signal.equals("INT") ? 130 : 143, run.status, label + ": exit status after SIG" + signal
                + ", the test wound down");
        check(run.output.contains(", stopped by " + (signal.equals("INT") ? "Ctrl-C" : "SIGTERM")),
                label + ": the summary says which stop ended the run");
        check(run.file("summary.json") != null && run.file("report.html") != null && run.file("threads.csv") != null
                || !args[0].equals("sync-close"), label + ": every output was written before the exit");
        return run;
    }

    /** The series' records of the output folder {@code out} ("series.jsonl"), every line one. */
    private static List<SeriesRecords.Record> records(Path out) throws IOException {
        SeriesRecords.Read read = SeriesRecords.read(out.resolve("series.jsonl"));
        equal(List.of(), read.unreadable(), "every line of series.jsonl is a record");
        return read.records();
    }

    /** The records of one kind, in order. */
    private static <R extends SeriesRecords.Record> List<R> of(List<SeriesRecords.Record> records, Class<R> kind) {
        return records.stream().filter(kind::isInstance).map(kind::cast).toList();
    }

    /** The messages under {@code tag} of the logcat file in the output folder {@code out}. */
    private static List<String> messages(Path out, String tag) throws IOException {
        return LogcatRecord.messages(LogcatRecord.read(out.resolve("logcat.txt")), tag);
    }

    // ---- file API test

    /** The tables of the copied result file; each must be a whole table of the library's format. */
    private static List<long[]> copiedTables(Run run) throws IOException {
        String text = run.file("results/api_test_result.txt");
        if (!check(text != null, "the result file was copied before the test removed it")) return List.of();
        List<long[]> tables = ResultTables.parse(text, "results/api_test_result.txt");
        return tables == null ? List.of() : tables;
    }

    /**
     * summary.csv and passes.csv against the tables of the passes: every time
     * of passes.csv is its table's, and per item min, median (the middle one,
     * or the mean of the middle two) and max over the passes, with the rate
     * at the median (100 operations, or the pass's bytes for write and read).
     */
    private static void checkApiTables(Run run, List<long[]> passes) throws IOException {
        List<String[]> perPass = run.csv("passes.csv");
        equal(1 + passes.size() * ITEMS.length, perPass.size(), "passes.csv rows");
        for (int p = 0; p < passes.size(); p++) {
            for (int i = 0; i < ITEMS.length; i++) {
                int row = 1 + p * ITEMS.length + i;
                if (row >= perPass.size()) break;
                equal(List.of(Integer.toString(p + 1), ITEMS[i], Long.toString(passes.get(p)[i]), "ok", "0"),
                        Arrays.asList(perPass.get(row)), "passes.csv pass " + (p + 1) + " " + ITEMS[i]);
            }
        }
        List<String[]> summary = run.csv("summary.csv");
        equal(1 + ITEMS.length, summary.size(), "summary.csv rows");
        for (int i = 0; i < ITEMS.length && i + 1 < summary.size(); i++) {
            long[] values = new long[passes.size()];
            for (int p = 0; p < passes.size(); p++) values[p] = passes.get(p)[i];
            Arrays.sort(values);
            int n = values.length;
            double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
            boolean bytes = ITEMS[i].equals("write") || ITEMS[i].equals("read");
            double rate = (bytes ? PASS_BYTES : 100) * 1e6 / median;
            String[] row = summary.get(i + 1);
            String what = "summary.csv " + ITEMS[i];
            equal(ITEMS[i], row[0], what + " name");
            equal(Integer.toString(n), row[1], what + " runs");
            equal("0", row[2], what + " left out");
            equal(Long.toString(values[0]), row[3], what + " min");
            check(Math.abs(Double.parseDouble(row[4]) - median) < 1e-6, what + " median " + row[4] + " is " + median);
            equal(Long.toString(values[n - 1]), row[5], what + " max");
            check(Math.abs(Double.parseDouble(row[6]) - rate) <= rate * 1e-6 + 1e-3, what + " rate " + row[6] + " is " + rate);
            equal(bytes ? "bytes/s" : "ops/s", row[7], what + " rate unit");
        }
        String text = run.file("summary.txt");
        for (int i = 0; i < ITEMS.length; i++) {
            check(text != null && Pattern.compile("(?m)^" + ITEMS[i] + " +" + passes.size() + " +0 ").matcher(text).find(),
                    "summary.txt has the row of " + ITEMS[i]);
        }
    }

    /** The item chart of the rendered report: one bar per item and pass, each with its table's time. */
    private static void checkApiReport(Run run, List<long[]> passes, String label) throws Exception {
        List<ReportCheck.Bar> bars = ReportCheck.of(ReportCheck.render(run.out.resolve("report.html"), WORK, label,
                "#4e79a7", 200), "Item times across passes");
        equal(passes.size() * ITEMS.length, bars.size(), "bars of the item chart");
        for (int p = 0; p < passes.size(); p++) {
            for (int i = 0; i < ITEMS.length; i++) {
                equal((double) passes.get(p)[i], ReportCheck.value(bars, "pass " + (p + 1), ITEMS[i]),
                        "chart bar of pass " + (p + 1) + " " + ITEMS[i]);
            }
        }
    }

    private static void checkPaths(Run run) {
        for (String line : new String[] {"Log:      " + run.out.resolve("logcat.txt"),
            "Results:  " + run.out.resolve("results") + "/", "Summary:  " + run.out.resolve("summary.txt"),
            "Report:   " + run.out.resolve("report.html")}) {
            check(run.output.contains(line), "the output ends with the path line " + line);
        }
    }

    private static void apiOnePass() throws Exception {
        Run run = run("api", "api", "--tmpfs", "2g");
        equal(0, run.status, "exit status of a pass without failures");
        check(run.output.contains("File API test: one-pass mode, 1 pass (1 complete)"), "the summary's headline");
        check(run.output.contains("\nResult: PASSED: no failure counted\n"), "the verdict");
        check(run.output.contains("] api | pass 1/1 | "), "plain progress lines name the pass");
        checkPaths(run);
        equal(List.of("FILESYS-RESULT api 0"), HostMainCases.lines(run.out.resolve("events.txt")),
                "the one-pass mode makes no callback");
        List<String> log = messages(run.out, E2eRun.API_TAG);
        check(log.contains(ApiLog.startLine("run", 0)), "the log has the start line of test_mins 0");
        check(!log.isEmpty() && ApiLog.isFinishBanner(log.get(log.size() - 1)), "the log ends with the finish banner");
        List<long[]> tables = copiedTables(run);
        equal(1, tables.size(), "one table in the copied result file");
        if (tables.size() == 1) {
            long[] fromLog = ApiLog.pass(log, 3, "the pass in the log");
            equal(Arrays.toString(tables.get(0)), Arrays.toString(fromLog), "the table holds the times the log shows");
            checkApiTables(run, tables);
            checkApiReport(run, tables, "api-report");
            ReportCheck.verdictBanner(WORK, "api-report", "#1e6b34", 3000);
        }
        JsonNode json = run.json();
        equal("passed", json.path("verdict").asText(), "summary.json: the verdict");
        equal(0, json.path("exit_status").asInt(-1), "summary.json: the exit status");
        equal("one-pass", json.path("details").path("mode").asText(), "summary.json: the mode");
        equal(1, json.path("schema_version").asInt(), "summary.json: its schema version");
        check(json.path("tool_version").asText().matches("[0-9a-f]{7,40}(-dirty)?"),
                "summary.json: the tool's version is its commit: " + json.path("tool_version"));
        for (String time : new String[] {"started", "ended"}) {
            check(json.path(time).asText().matches("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"),
                    "summary.json: the time " + time + " has its offset from UTC: " + json.path(time));
        }
        JsonNode storage = json.path("storage");
        equal(List.of("tmpfs", "tmpfs", "size=2g,mode=0777", 2L << 30), List.of(storage.path("kind").asText(),
                storage.path("file_system").asText(), storage.path("file_system_options").asText(),
                storage.path("size_bytes").asLong()), "summary.json: the storage as fields");
        checkEnvironment(run, json.path("environment"), "a tmpfs of 2g that the sandbox makes: memory, no block device");
        equal(14, json.path("details").path("items").size(), "summary.json: a row per item");
        equal(tables.size() * 14, json.path("details").path("item_runs").size(), "summary.json: a row per item run");
        // Without --latency nothing times the calls: no records, no table.
        check(!Files.exists(run.out.resolve("latency")) && run.file("latency.csv") == null,
                "without --latency: no latency records and no latency.csv");
        check(json.path("details").path("latency").isMissingNode(), "without --latency: no latency in summary.json");
        check(!run.output.contains("Call latency"), "without --latency: no latency table in the summary");
    }

    /**
     * The machine under a run in summary.json and the summary's head: the
     * storage stack (on a tmpfs of the sandbox, no device), the CPUs and
     * memory as /proc has them, the load before and after, the dirty-page
     * settings as the kernel has them now.
     */
    private static void checkEnvironment(Run run, JsonNode environment, String stack) throws IOException {
        equal(stack, environment.path("storage_stack").asText(), "summary.json: the storage stack");
        long processors = Files.readAllLines(Paths.get("/proc/cpuinfo")).stream().filter(l -> l.startsWith("processor"))
                .count();
        equal(processors, environment.path("cpu_count").asLong(), "summary.json: the CPU count");
        check(environment.path("memory_total_bytes").asLong() > 1L << 28, "summary.json: the memory size in bytes");
        for (String when : new String[] {"before", "after"}) {
            check(environment.path("load_average_" + when).path("1min").isNumber(), "summary.json: the load " + when);
        }
        // A sysctl file gives its value to one read from its start: Files.readString would read one byte first.
        String dirtyRatio;
        try (java.io.InputStream in = Files.newInputStream(Paths.get("/proc/sys/vm/dirty_ratio"))) {
            dirtyRatio = new String(in.readNBytes(64), StandardCharsets.UTF_8).trim();
        }
        equal(Long.parseLong(dirtyRatio),
                environment.path("vm_dirty_ratio_percent").asLong(), "summary.json: vm.dirty_ratio");
        check(environment.path("load_note").isNull() != environment.path("load_high").asBoolean(),
                "summary.json: a load note exactly when the load was high");
        String text = run.file("summary.txt");
        for (String label : new String[] {"Device:   ", "Machine:  ", "Load:     1-minute load average ", "Dirty:    vm.dirty_ratio "}) {
            check(text != null && Pattern.compile("(?m)^" + Pattern.quote(label)).matcher(text).find(),
                    "summary.txt: the line " + label.trim());
        }
    }

    private static void apiTwoPasses() throws Exception {
        Run run = run("api-two", "api", "--passes", "2", "--tmpfs", "2g", "--latency");
        equal(0, run.status, "exit status of two passes without failures");
        check(run.output.contains("repeating mode, 2 passes (2 complete), stopped after pass 2 (--passes)\n"),
                "the summary's headline, in the user's terms (no test_mins the runner chose)");
        check(run.output.contains("] api | pass 2/2 | "), "progress shows the second pass");
        equal(List.of("FILESYS-EVENT api apiCallback 1 0 thread=filesys-api",
                "FILESYS-EVENT api apiCallback 2 0 thread=filesys-api", "FILESYS-RESULT api 0"),
                HostMainCases.lines(run.out.resolve("events.txt")), "the two passes' callbacks");
        List<long[]> tables = copiedTables(run);
        equal(3, tables.size(), "a table per pass and the final one");
        if (tables.size() == 3) {
            checkApiTables(run, tables.subList(0, 2));
            checkApiReport(run, tables.subList(0, 2), "api-two-report");
        }
        checkApiLatency(run, 2);
    }

    /** The calls of one file API pass, per item, call and outcome (the driver's left out). */
    private static final String[][] PASS_CALLS = {
        {"create", "open", "ok", "100"}, {"create", "close", "ok", "100"},
        // R_OK, W_OK and X_OK of 100 files, F_OK of 100; X_OK fails on a file without execute bits; the
        // pass over the missing folder fails all four.
        {"access", "access", "ok", "300"}, {"access", "access", "failed", "500"},
        {"stat", "stat", "ok", "100"}, {"stat", "stat", "failed", "100"},
        {"chmod", "system", "ok", "300"}, {"chmod", "chmod", "failed", "300"},
        {"rename", "access", "ok", "100"}, {"rename", "rename", "ok", "200"},
        {"flush", "fopen", "ok", "100"}, {"flush", "fwrite", "ok", "100"}, {"flush", "fflush", "ok", "100"},
        {"flush", "fclose", "ok", "100"},
        {"utime", "stat", "ok", "100"}, {"utime", "utime", "ok", "100"},
        {"sync", "open", "ok", "100"}, {"sync", "write", "ok", "100"}, {"sync", "fsync", "ok", "100"},
        {"sync", "close", "ok", "100"},
        // 4096-byte chunks of the seven files; a read more per file at its end.
        {"write", "fopen", "ok", "7"}, {"write", "fwrite", "ok", "463106"}, {"write", "sync", "ok", "7"},
        {"write", "fclose", "ok", "7"},
        {"read", "fopen", "ok", "7"}, {"read", "fread", "ok", "463112"}, {"read", "fclose", "ok", "7"},
        {"remove", "remove", "ok", "100"}, {"remove", "remove", "failed", "100"},
        {"unlink", "open", "ok", "100"}, {"unlink", "close", "ok", "100"}, {"unlink", "unlink", "ok", "100"},
        {"unlink", "unlink", "failed", "100"},
        {"mkdir", "mkdir", "ok", "100"}, {"mkdir", "mkdir", "failed", "100"},
        {"rmdir", "rmdir", "ok", "100"}, {"rmdir", "rmdir", "failed", "100"},
    };

    /**
     * --latency on a file API run: every call of every item counted for
     * that item (and no other call), in latency.csv and summary.json with
     * ordered percentiles, once per pass in the periods, and drawn.
     */
    private static void checkApiLatency(Run run, int passes) throws Exception {
        List<String[]> csv = run.csv("latency.csv");
        List<String> header = List.of("item", "call", "outcome", "calls", "min_us", "p50_us", "p90_us", "p99_us",
                "p99_9_us", "max_us");
        equal(header, csv.isEmpty() ? List.of() : Arrays.asList(csv.get(0)), "latency.csv: its header");
        Map<String, String> counts = new HashMap<>();
        for (String[] row : csv.subList(Math.min(1, csv.size()), csv.size())) {
            if (row.length < header.size() || row[0].equals("driver")) continue;
            counts.put(row[0] + " " + row[1] + " " + row[2], row[3]);
            double previous = 0;
            for (int c = 4; c < header.size(); c++) {
                double value = Double.parseDouble(row[c]);
                check(value >= previous, "latency.csv " + row[0] + " " + row[1] + ": " + header.get(c) + " " + value
                        + " is not below the figure before it");
                previous = value;
            }
        }
        Map<String, String> expected = new HashMap<>();
        for (String[] call : PASS_CALLS) {
            expected.put(call[0] + " " + call[1] + " " + call[2], Long.toString(passes * Long.parseLong(call[3])));
        }
        equal(new java.util.TreeMap<>(expected), new java.util.TreeMap<>(counts),
                "latency.csv: each item's calls, counted for the item that made them");
        JsonNode json = run.json().path("details");
        equal(csv.size() - 1, json.path("latency").size(), "summary.json: a latency row per row of latency.csv");
        JsonNode fsync = null;
        for (JsonNode row : json.path("latency")) {
            if (row.path("item").asText().equals("sync") && row.path("call").asText().equals("fsync")) fsync = row;
        }
        check(fsync != null && fsync.path("p99_us").isNumber() && fsync.path("mean_us").isNumber(),
                "summary.json: the sync item's fsync with its p99_us and mean_us: " + fsync);
        List<Long> perPass = new ArrayList<>();
        for (JsonNode row : json.path("latency_periods")) {
            if (row.path("item").asText().equals("sync") && row.path("call").asText().equals("fsync")) {
                perPass.add(row.path("calls").asLong());
            }
        }
        equal(java.util.Collections.nCopies(passes, 100L), perPass, "summary.json: 100 fsyncs of the sync item per pass");
        check(run.output.contains("\nCall latency:\nitem    call "), "the summary shows the latency table");
        List<ReportCheck.Bar> points = ReportCheck.of(ReportCheck.render(run.out.resolve("report.html"), WORK,
                "api-latency-report", "#4e79a7", 100), "Latency of the data calls (share of calls per latency)");
        double share = 0;
        for (ReportCheck.Bar point : points) share += point.series.equals("sync: fsync") ? point.value : 0;
        check(Math.abs(share - 100) < 1e-6, "the latency chart draws all of the sync item's fsyncs: " + share + "%");
    }

    /**
     * --latency on the sync tests: each worker's fsync, fflush and fclose
     * per round of sync-close (all its cycles), and per boot of a
     * sync-reboot series (each boot's records written at its restart
     * request, before the process ended at once).
     */
    private static void latencySync() throws Exception {
        Run close = run("latency-close", "sync-close", "--latency", "--threads", "2", "--rounds", "2", "--cycle-size",
                "0", "--tmpfs", "512m");
        equal(0, close.status, "sync-close --latency: exit status");
        Map<String, String> calls = new HashMap<>();
        for (String[] row : close.csv("latency.csv")) {
            if (row.length > 3 && row[0].equals("worker")) calls.put(row[1] + " " + row[2], row[3]);
        }
        // 2 rounds of 2 workers of 100 cycles: a flush and a sync per cycle, a close per worker.
        for (String[] call : new String[][] {{"fsync", "400"}, {"fflush", "400"}, {"fflush(stdout)", "400"},
            {"fclose", "4"}, {"open", "4"}}) {
            equal(call[1], calls.get(call[0] + " ok"), "sync-close: the workers' " + call[0]);
        }
        List<String> rounds = new ArrayList<>();
        for (JsonNode row : close.json().path("details").path("latency_periods")) {
            if (row.path("part").asText().equals("worker") && row.path("call").asText().equals("fsync")) {
                rounds.add(row.path("round").asText() + ":" + row.path("calls").asText());
            }
        }
        equal(List.of("1:200", "2:200"), rounds, "sync-close: the workers' fsyncs per round");

        Run series = run("latency-reboot", "sync-reboot", "--latency", "--threads", "2", "--rounds", "1",
                "--cycle-size", "0", "--tmpfs", "512m");
        equal(0, series.status, "sync-reboot --latency: exit status");
        check(!series.output.contains("--latency: no latency records"), "every boot left its records");
        List<String> boots = fsyncsPerBoot(series);
        equal(FSYNCS_PER_BOOT, boots, "sync-reboot: the fsyncs of each boot");
        List<ReportCheck.Bar> points = ReportCheck.of(ReportCheck.render(series.out.resolve("report.html"), WORK,
                "latency-reboot-report", "#4e79a7", 50), "Latency of the workers' calls (share of calls per latency)");
        check(points.stream().anyMatch(point -> point.series.equals("worker: fsync")), "the chart of the workers' fsyncs");
    }

    /**
     * Six passes: the report draws one small chart per item (small
     * multiples), each a bar per pass with its time on a linear axis of its
     * own, and write and read in MiB/s per pass, instead of a bar group per
     * pass on one logarithmic axis.
     */
    private static void apiTrend() throws Exception {
        Run run = run("api-trend", "api", "--passes", "6", "--tmpfs", "2g");
        equal(0, run.status, "exit status of six passes without failures");
        List<long[]> tables = copiedTables(run);
        equal(7, tables.size(), "a table per pass and the final one");
        if (tables.size() != 7) return;
        List<ReportCheck.Bar> drawn = ReportCheck.render(run.out.resolve("report.html"), WORK, "api-trend-report",
                "#4e79a7", 30);
        check(ReportCheck.of(drawn, "Item times across passes").isEmpty(), "no bar groups per pass");
        for (int i = 0; i < ITEMS.length; i++) {
            List<ReportCheck.Bar> bars = ReportCheck.of(drawn, ITEMS[i] + " per pass");
            equal(6, bars.size(), "the small chart of " + ITEMS[i] + ": a bar per pass");
            for (int p = 0; p < 6; p++) {
                equal((double) tables.get(p)[i], ReportCheck.value(bars, ITEMS[i], "pass " + (p + 1)),
                        "the bar of " + ITEMS[i] + " in pass " + (p + 1));
            }
        }
        List<ReportCheck.Bar> rates = ReportCheck.of(drawn, "Write and read per pass");
        equal(12, rates.size(), "a rate point for write and read in every pass");
        for (int p = 0; p < 6; p++) {
            for (String item : new String[] {"write", "read"}) {
                int at = Arrays.asList(ITEMS).indexOf(item);
                double mib = PASS_BYTES / (tables.get(p)[at] / 1e6) / (1 << 20);
                Double shown = ReportCheck.value(rates, item.equals("read") ? "read (cached read)" : item, "pass " + (p + 1));
                check(shown != null && Math.abs(shown - mib) < 1e-6 * mib, item + " MiB/s in pass " + (p + 1) + ": " + shown
                        + " is " + mib);
            }
        }
        String dom = new String(Files.readAllBytes(WORK.resolve("api-trend-report.dom.html")), StandardCharsets.UTF_8);
        List<String> small = new ArrayList<>();
        for (JsonNode spec : ReportCheck.specs(dom)) {
            if (!spec.path("small").asBoolean()) continue;
            small.add(spec.path("title").asText());
            check(!spec.path("log").asBoolean() && spec.path("kind").asText().equals("bar"), "the small chart "
                    + spec.path("title") + " has bars on a linear axis");
        }
        equal(Arrays.stream(ITEMS).map(item -> item + " per pass").toList(), small, "a small chart per item, in order");
        check(dom.contains("<div class=\"multiples\">"), "the small charts share one grid");
    }

    private static void ctrlCApi() throws Exception {
        Run run = stoppedRun("ctrl-c", l -> l.endsWith(" test item:stat\\n"), "api", "--passes", "1000", "--tmpfs", "2g");
        Path out = run.out;
        check(run.output.contains("\nResult: PASSED: no failure counted up to the Ctrl-C stop\n"), "the verdict");
        check(run.output.contains("run: stopping the test through its stop entry"), "the stop is announced");
        List<String> log = messages(out, E2eRun.API_TAG);
        equal(1L, log.stream().filter(ApiLog.STOP_LINE::equals).count(), "the stop entry was called once");
        check(!log.isEmpty() && ApiLog.isFinishBanner(log.get(log.size() - 1)), "the test wound down to its finish line");
        long passes = log.stream().filter(l -> l.startsWith("#".repeat(46) + " Do Test:index:")).count();
        List<long[]> tables = copiedTables(run);
        equal((int) passes + 1, tables.size(), "a table per pass and the final one, copied before the removal");
        // The last pass: items timed before the stop, then at most one cut short, then none.
        List<String[]> perPass = run.csv("passes.csv");
        equal(1 + (int) passes * ITEMS.length, perPass.size(), "passes.csv rows");
        if (perPass.size() != 1 + passes * ITEMS.length || tables.size() != passes + 1) return;
        StringBuilder statuses = new StringBuilder();
        for (int i = 0; i < ITEMS.length; i++) {
            String[] row = perPass.get(1 + (int) (passes - 1) * ITEMS.length + i);
            statuses.append(row[3].charAt(0));
            if (!row[3].equals("not-run")) {
                equal(Long.toString(tables.get((int) passes - 1)[i]), row[2], "time of " + ITEMS[i] + " in the last pass");
            }
        }
        boolean cut = statuses.indexOf("c") >= 0 || statuses.indexOf("n") >= 0;
        check(statuses.toString().matches("o*c?n*") && cut,
                "the last pass ran its items (o) up to the stop, which cut one short (c), and no further (n): "
                        + statuses);
        // The chart draws every timed run, and says which one the stop cut short.
        List<ReportCheck.Bar> bars = ReportCheck.of(ReportCheck.render(run.out.resolve("report.html"), WORK,
                "ctrl-c-report", "#4e79a7", 50), "Item times across passes");
        for (String[] row : perPass.subList(1, perPass.size())) {
            ReportCheck.Bar bar = ReportCheck.bar(bars, "pass " + row[0], row[1]);
            if (row[3].equals("not-run")) {
                check(bar == null, "no bar for pass " + row[0] + " " + row[1] + ", which did not run");
            } else if (check(bar != null, "a bar for pass " + row[0] + " " + row[1])) {
                equal(List.of(Double.parseDouble(row[2]), row[3]), List.of(bar.value, bar.status),
                        "the bar of pass " + row[0] + " " + row[1] + ": its time and status");
            }
        }
        for (ReportCheck.Bar bar : bars) {
            if (bar.status.equals("cut")) {
                equal("#ffffff", bar.fill, "the run the stop cut short is drawn hollow: " + bar);
            } else if (bar.status.equals("ok")) {
                check(bar.fill.startsWith("#") && !bar.fill.equals("#ffffff"), "a whole run is filled: " + bar);
            }
        }
        String dom = new String(Files.readAllBytes(WORK.resolve("ctrl-c-report.dom.html")), StandardCharsets.UTF_8);
        check(dom.contains("cut short by a stop (hollow)"), "the chart's legend says what a hollow bar is");
        Map<String, Integer> okRuns = new HashMap<>();
        for (String[] row : perPass.subList(1, perPass.size())) {
            if (row[3].equals("ok")) okRuns.merge(row[1], 1, Integer::sum);
        }
        List<String[]> summary = run.csv("summary.csv");
        for (String[] row : summary.subList(1, summary.size())) {
            equal(Integer.toString(okRuns.getOrDefault(row[0], 0)), row[1], "summary.csv runs of " + row[0]
                    + " count only whole runs");
        }
    }

    // ---- sync tests

    private static final Pattern BLOCK = Pattern.compile("^:#{38} INFO: Do close function  \\[avg time\\(us\\)\\] : "
            + "\\[([^\\]]+)\\]\\. \\[sync agv time\\(ms\\)\\] : \\[([^\\]]+)\\], Loop:(\\d+)\\. Test Thread:\\[(\\d+)/(\\d+)\\],",
            Pattern.MULTILINE);

    private static void syncClose() throws Exception {
        Run run = run("sync-close", "sync-close", "--threads", "2", "--rounds", "1", "--size-mb", "0", "--tmpfs", "256m");
        equal(0, run.status, "exit status of a round without failures");
        check(run.output.contains("\nResult: PASSED: no failure counted\n"), "the verdict");
        check(run.output.contains("] sync-close | round 0 (1/1) | "), "plain progress lines name the round");
        checkPaths(run);
        String results = run.file("results/syncTest_res.txt");
        if (!check(results != null, "the result file was copied before the test removed its folder")) return;
        Matcher block = BLOCK.matcher(results);
        if (!check(block.find(), "the copy holds a result block:\n" + results)) return;
        check(!block.find(), "and only one");
        block.reset().find();
        String[] lines = results.substring(block.start()).split("\n");
        String[] close = lines[2].trim().split(" +");
        String[] sync = lines[3].trim().split(" +");
        equal(List.of("round", "threads_closed", "threads", "avg_close_us", "avg_sync_ms", "stopped", "block_from"),
                Arrays.asList(run.csv("summary.csv").get(0)), "summary.csv header");
        String[] round = run.csv("summary.csv").get(1);
        equal(List.of("0", block.group(4), block.group(5)), Arrays.asList(round).subList(0, 3), "round, closed, threads");
        check(Math.abs(Double.parseDouble(block.group(1)) - Double.parseDouble(round[3])) < 1e-3,
                "average close time as the block has it: " + round[3]);
        check(Math.abs(Double.parseDouble(block.group(2)) - Double.parseDouble(round[4])) < 1e-3,
                "average sync time as the block has it: " + round[4]);
        equal("false", round[5], "the round was not stopped");
        List<String[]> threads = run.csv("threads.csv");
        equal(3, threads.size(), "threads.csv: a row per thread");
        // The bytes a thread wrote are its cycles' "write_file ... len:" lengths in units of 1024 bytes.
        long[] written = new long[2];
        Pattern length = Pattern.compile("^\\[syncTest\\]: INFO write_file thread id:(\\d+), len:(\\d+)\\(kB\\)");
        for (String message : messages(run.out, LibraryContract.SYNC_TAG)) {
            Matcher m = length.matcher(message);
            if (m.find() && Integer.parseInt(m.group(1)) < 2) written[Integer.parseInt(m.group(1))] += Long.parseLong(m.group(2)) * 1024;
        }
        for (int t = 0; t < 2 && t + 1 < threads.size(); t++) {
            String[] row = threads.get(t + 1);
            equal(List.of("0", Integer.toString(t), close[t], sync[t], Long.toString(written[t])),
                    Arrays.asList(row).subList(0, Math.min(5, row.length)), "threads.csv thread " + t);
            double rate = written[t] / (Double.parseDouble(sync[t]) / 1000) / (1 << 20);
            check(row.length == 6 && Math.abs(Double.parseDouble(row[5]) - rate) < 1e-3,
                    "threads.csv thread " + t + ": MiB/s over the writing time, pauses included: " + rate);
        }
        List<ReportCheck.Bar> bars = ReportCheck.render(run.out.resolve("report.html"), WORK, "sync-close-report",
                "#4e79a7", 100);
        for (int t = 0; t < 2; t++) {
            equal(Double.parseDouble(close[t]), ReportCheck.value(ReportCheck.of(bars, "Close time per thread and round"),
                    "thread " + t, "round 0"), "close chart bar of thread " + t);
            equal(Double.parseDouble(sync[t]), ReportCheck.value(ReportCheck.of(bars,
                    "Writing time per thread and round"), "thread " + t, "round 0"), "writing chart bar of thread " + t);
        }
    }

    private static void syncReboot() throws Exception {
        Run run = run("sync-reboot", "sync-reboot", "--threads", "2", "--rounds", "1", "--size-mb", "0", "--tmpfs", "256m");
        equal(0, run.status, "exit status of a series without failures");
        check(run.output.contains("\nResult: PASSED: no failure counted\n"), "the verdict");
        check(run.output.contains("] sync-reboot | boot 2 | round 2 | "), "plain progress lines name boot and round");
        checkPaths(run);
        equal(3, of(records(run.out), SeriesRecords.Boot.class).size(), "three boots");
        List<String[]> boots = run.csv("summary.csv");
        equal(4, boots.size(), "summary.csv: a row per boot");
        String[][] expected = {
            {"1", "64", "true", "1", "", "first run", "A", "1", "0"},
            {"2", "64", "true", "2", "A", "passed", "B", "2", "0"},
            {"3", "0", "false", "", "", "series end", "", "", ""},
        };
        for (int b = 0; b < expected.length && b + 1 < boots.size(); b++) {
            equal(Arrays.asList(expected[b]), Arrays.asList(boots.get(b + 1)).subList(0, 9), "summary.csv boot " + (b + 1));
        }
        equal("2,0", run.file("results/sync_times.txt"), "the counters file, copied before the series end removed it");
        equal("0", run.file("results/sync_last_flag.txt"), "the flag file, copied likewise");
        List<ReportCheck.Bar> bars = ReportCheck.of(ReportCheck.render(run.out.resolve("report.html"), WORK,
                "sync-reboot-report", "#59a14f", 100), "The series' boots");
        List<String> fills = new ArrayList<>();
        for (ReportCheck.Bar bar : bars) fills.add(bar.category + " " + bar.fill);
        equal(List.of("boot 1 #4e79a7", "boot 2 #59a14f", "boot 3 #9c9c9c"), fills,
                "one bar per boot, coloured first run, passed, series end");
    }

    /**
     * The series on the virtual machine (--device vm-ext4, rounds 1, the
     * smallest write volume). First a SIGTERM while boot 1 writes: the run
     * ends within 10 s, its machine reset (no emulator of the run is left)
     * and the series stopped. Then a whole series: three power-ons, the
     * first two reset at their restart request, the last ended by itself,
     * a survey power-on after it, and every synced byte of both rounds found
     * by the next power-on; each boot's console kept in its folder.
     */
    private static void syncRebootVm() throws Exception {
        String missing = vmMissing();
        if (missing != null) {
            System.out.println("SKIPPED: " + missing);
            System.exit(77);
        }
        String[] series = {"sync-reboot", "--device", "vm-ext4", "--threads", "2", "--rounds", "1", "--size-mb", "0"};
        Path stopOut = WORK.resolve("vm-stop");
        List<String> stopArgs = new ArrayList<>(Arrays.asList(series));
        stopArgs.addAll(List.of("--out", stopOut.toString()));
        Process process = builder("vm-stop", Map.of(), List.of(), stopArgs.toArray(new String[0])).start();
        check(awaitLine(stopOut.resolve("logcat.txt"), l -> l.contains(" INFO write_file thread id:"), process),
                "vm-stop: boot 1 got to its round");
        Process kill = new ProcessBuilder("kill", "-TERM", Long.toString(process.pid())).inheritIO().start();
        equal(0, kill.waitFor(), "kill -TERM exit status");
        boolean ended = process.waitFor(10, TimeUnit.SECONDS);
        check(ended, "vm-stop: SIGTERM ended the run within 10 s");
        Run stopped = finish("vm-stop", process, stopOut);
        List<String> left = ProcessHandle.allProcesses().filter(p -> p.info().commandLine().orElse("")
                .contains(stopOut.toString())).map(p -> p.pid() + " " + p.info().commandLine().orElse("")).toList();
        equal(List.of(), left, "vm-stop: no process of the run is left (the emulator was killed)");
        List<SeriesRecords.End> stopEnds = of(records(stopOut), SeriesRecords.End.class);
        check(stopEnds.size() == 1 && stopEnds.get(0).end().equals("stopped") && stopEnds.get(0).stoppedDuring() == 1,
                "vm-stop: the series ended stopped, during boot 1: " + stopEnds);
        check(stopped.output.contains("the series was stopped by SIGTERM during boot 1; no further boot was started"),
                "vm-stop: the summary says where the stop came");
        check(!stopped.output.contains("ended with exit status"), "vm-stop: the stop is blamed on no boot");
        equal("stopped", stopped.file("boots/boot-1/result") == null ? null : stopped.file("boots/boot-1/result").trim(),
                "vm-stop: boot 1 ended by the stop");

        // The series with --latency: each boot's guest JVM preloads the wrapper.
        List<String> latencyArgs = new ArrayList<>(Arrays.asList(series));
        latencyArgs.add("--latency");
        Run run = run("vm-series", latencyArgs.toArray(new String[0]));
        equal(0, run.status, "exit status of a series without failures");
        check(run.output.contains("\nResult: PASSED: no failure counted\n"), "the verdict");
        check(run.output.contains("virtual disk of the virtual machine, ext4"), "the storage line names the disk");
        check(run.output.contains("; in the virtual machine, ext4 on its disk, reset at rebootCallback"),
                "the headline names the machine and the reset");
        List<SeriesRecords.Record> lines = records(run.out);
        equal(3, of(lines, SeriesRecords.Boot.class).size(), "three boots");
        equal(2L, of(lines, SeriesRecords.Cut.class).stream().filter(c -> c.moment().equals("reboot") && c.surveyed())
                .count(), "a reset at each restart request, each surveyed by the next power-on");
        List<String[]> boots = run.csv("summary.csv");
        String[][] expected = {
            {"1", "64", "true", "1", "", "first run", "A", "1", "0"},
            {"2", "64", "true", "2", "A", "passed", "B", "2", "0"},
            {"3", "0", "false", "", "", "series end", "", "", ""},
        };
        equal(4, boots.size(), "summary.csv: a row per boot");
        for (int b = 0; b < expected.length && b + 1 < boots.size(); b++) {
            equal(Arrays.asList(expected[b]), Arrays.asList(boots.get(b + 1)).subList(0, 9), "summary.csv boot " + (b + 1));
        }
        int rows = 0;
        for (SeriesRecords.DurabilityRow row : of(lines, SeriesRecords.DurabilityRow.class)) {
            rows++;
            check(row.durableBytes() > 0 && row.foundBytes() >= row.durableBytes() && row.passed(),
                    "every synced byte found: " + row);
        }
        equal(4, rows, "two files checked after each of the two resets");
        equal(List.of("restart", "restart", "exit", "survey"), List.of(word(run, "boots/boot-1/result"),
                word(run, "boots/boot-2/result"), word(run, "boots/boot-3/result"),
                word(run, "boots/boot-3/survey/result")), "how each power-on ended");
        for (int b = 1; b <= 3; b++) {
            String console = run.file("boots/boot-" + b + "/console.txt");
            check(console != null && console.contains("FILESYS-VM t=") && console.contains("disk mounted read-only (ext4)"),
                    "boot " + b + "'s console is kept with the results");
        }
        check(!Files.exists(run.out.resolve("boots/disk.img")), "the disk image is removed after a series that passed");
        checkVmLatency(run);
    }

    /**
     * The fsyncs of a series of one round by boot and part: the worker that
     * asks for the restart syncs its 100 cycles, the once-step both state
     * files and the folder after each; every boot's start syncs the folders
     * above the three sync folders it makes, and the second boot's clean-up
     * the folder it removed the round before from.
     */
    private static final List<String> FSYNCS_PER_BOOT = List.of("1 worker 100 or more", "1 once-step 4",
            "1 driver 3", "2 worker 100 or more", "2 once-step 4", "2 driver 4", "3 driver 3");

    /** A series' fsyncs by boot and part ("1 worker 100 or more", "1 once-step 4"), from summary.json. */
    private static List<String> fsyncsPerBoot(Run series) throws IOException {
        List<String> boots = new ArrayList<>();
        for (JsonNode row : series.json().path("details").path("latency_periods")) {
            if (row.path("call").asText().equals("fsync")) {
                boots.add(row.path("boot").asText() + " " + row.path("part").asText() + " "
                        + (row.path("calls").asLong() >= 100 ? "100 or more" : row.path("calls").asText()));
            }
        }
        return boots;
    }

    /**
     * --latency in the virtual machine: each boot's records written in the
     * guest (at its restart request, before the reset) and copied into its
     * own folder of the run's records, the workers' and the once-step's
     * fsyncs per boot, and the figures labelled as the emulator's.
     */
    private static void checkVmLatency(Run run) throws Exception {
        List<String> boots = fsyncsPerBoot(run);
        equal(FSYNCS_PER_BOOT, boots, "vm --latency: the fsyncs of each boot, recorded in the guest");
        for (int b = 1; b <= 3; b++) {
            Path folder = run.out.resolve("latency/boot-" + b);
            List<Path> files;
            try (var listed = Files.list(folder)) {
                files = listed.toList();
            }
            check(files.size() == 1 && files.get(0).getFileName().toString().matches("latency-\\d+-end\\.csv")
                    && Files.isRegularFile(files.get(0), java.nio.file.LinkOption.NOFOLLOW_LINKS),
                    "vm --latency: boot " + b + "'s end record, copied out of the guest: " + files);
        }
        check(!run.output.contains("--latency: no latency records"), "vm --latency: every boot left its records");
        boolean labelled = false;
        for (JsonNode note : run.json().path("notes")) labelled |= note.asText().contains("the emulator's, not a device's");
        check(labelled, "vm --latency: the summary labels the figures the emulator's");
    }

    private static String word(Run run, String name) throws IOException {
        String text = run.file(name);
        return text == null ? null : text.trim();
    }

    /** What this machine lacks for the virtual machine, or null. */
    private static String vmMissing() throws Exception {
        for (String program : List.of("qemu-system-x86_64", "mkfs.ext4")) {
            Process which = new ProcessBuilder("sh", "-c", "command -v " + program).start();
            if (which.waitFor() != 0) return program + " is not installed (host/setup/install-deps vm installs it as root)";
        }
        Process kernel = new ProcessBuilder(SOURCE.resolve("host/vm/kernel-version").toString())
                .redirectErrorStream(true).start();
        kernel.getInputStream().readAllBytes();
        if (kernel.waitFor() != 0) return "no Debian kernel with modules (linux-image-amd64)";
        Process id = new ProcessBuilder("id", "-u").start();
        String uid = new String(id.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        id.waitFor();
        return uid.equals("0") ? null : "the machine's 9p export of the host's root needs root";
    }

    private static void ctrlCSyncClose() throws Exception {
        Run term = stoppedRun("term-sync", "TERM", l -> l.contains(" INFO write_file thread id:"), "sync-close",
                "--threads", "1", "--rounds", "3", "--tmpfs", "1g", "--latency");
        check(term.output.contains("\nResult: PASSED: no failure counted up to the SIGTERM stop\n"),
                "SIGTERM: the verdict names the signal");
        // The latency records are written on a stop too: the worker's close after the stop is in them.
        String latency = term.file("latency.csv");
        check(latency != null && latency.contains("\nworker,fclose,ok,1,"), "SIGTERM: latency.csv has the worker's"
                + " close after the stop:\n" + latency);
        check(!term.output.contains("--latency: process"), "SIGTERM: the host wrote its last latency records");
        Run run = stoppedRun("ctrl-c-sync", l -> l.contains(" INFO write_file thread id:"), "sync-close", "--threads", "2",
                "--rounds", "3", "--size-mb", "1024", "--tmpfs", "1g");
        Path out = run.out;
        List<String> log = messages(out, E2eRun.SYNC_TAG);
        equal(1L, log.stream().filter("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!"::equals).count(),
                "the stop entry was called once");
        check(log.stream().noneMatch(l -> l.endsWith("Loop: 1\n")), "no second round started");
        List<String[]> rounds = run.csv("summary.csv");
        equal(2, rounds.size(), "summary.csv: the one round");
        if (rounds.size() == 2) {
            equal("true", rounds.get(1)[5], "the round is marked as cut short by the stop");
            equal("syncTest_res.txt", rounds.get(1)[6], "its block was copied from the result file");
        }
    }

    /**
     * Ctrl-C during the first boot of a series: that boot's host calls the
     * stop entry once; its round may still store the counters (the once-step
     * does not depend on the run flag) but asks for no restart, and no
     * further boot starts.
     */
    private static void ctrlCSyncReboot() throws Exception {
        Run run = stoppedRun("ctrl-c-series", l -> l.contains(" INFO write_file thread id:"), "sync-reboot", "--threads",
                "2", "--rounds", "5", "--size-mb", "1024", "--tmpfs", "1g");
        Path out = run.out;
        check(run.output.contains("the series was stopped by Ctrl-C during boot 1; no further boot was started"),
                "the summary says where Ctrl-C stopped the series");
        equal(1, run.output.split("the series was stopped by ", -1).length - 1, "and says it once");
        List<SeriesRecords.Record> series = records(out);
        List<SeriesRecords.Boot> boots = of(series, SeriesRecords.Boot.class);
        equal(1, boots.size(), "one boot");
        equal(List.of(new SeriesRecords.End(1, 1, boots.isEmpty() ? null : boots.get(0).state(), "stopped", 1)),
                of(series, SeriesRecords.End.class), "the series ended stopped, during boot 1");
        check(!boots.isEmpty() && !boots.get(0).rebootRequested() && boots.get(0).stopped(),
                "the stopped boot asked for no restart, and the stop ended it: " + boots);
        List<String> log = messages(out, E2eRun.SYNC_TAG);
        equal(1L, log.stream()
                .filter("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!"::equals).count(),
                "the stop entry was called once");
        equal(1L, log.stream().filter(l -> l.startsWith("[syncTest] INFO --- no reboot, the test was stopped. Time:"))
                .count(), "the skipped restart is logged");
        equal(0L, log.stream().filter(l -> l.startsWith("[syncTest] INFO --- do_reboot")).count(), "no restart asked for");
        equal(2, run.csv("summary.csv").size(), "summary.csv: the one boot");
    }

    // ---- the processes of a run

    /** A series on the forgetful storage that stops at the boot's round: 2 workers, 5 rounds, 1 GiB cycles. */
    private static final String[] HONEST_SERIES = {"sync-reboot", "--device", "honest", "--threads", "2", "--rounds", "5",
        "--size-mb", "1024", "--tmpfs", "1g", "--jvm-option", "-Xcheck:jni"};
    private static final String WRITING = " INFO write_file thread id:";

    /**
     * The run owns every process it starts. A terminal's Ctrl-C (SIGINT to
     * the run's process group) and a SIGTERM to the whole group while boot 1
     * writes: only the runner takes the signal, the boot winds down through
     * its stop entry on a storage that is still there (its daemon ends
     * after the boot, as the series stops it: no "Transport endpoint is not
     * connected", no failure), while a client of the control socket that
     * says nothing holds up none of the series' commands; the run ends as
     * stopped (130, 143), saying so once. A SIGTERM to the runner alone as
     * the storage comes up, and SIGKILL of the runner during boot 1: the
     * run's processes end with it. After each, no process, mount or control
     * folder of the run is left, every process was in the run's group, and
     * none took a terminal's signal.
     */
    private static void processes() throws Exception {
        for (String signal : List.of("INT", "TERM")) {
            String label = "group-" + signal;
            String stop = signal.equals("INT") ? "Ctrl-C" : "SIGTERM";
            RunProcesses run = RunProcesses.start(label, WORK.resolve(label), BUILD, HONEST_SERIES);
            check(run.watchUntil(RunProcesses.logged(WRITING, 2), RUN_SECONDS), label + ": boot 1 writes");
            check(run.storageMounted, label + ": the sandbox's /sdcard is the forgetful storage");
            try (java.nio.channels.SocketChannel silent = java.nio.channels.SocketChannel.open(
                    java.net.UnixDomainSocketAddress.of(run.controlFolder.resolve("control")))) {
                check(silent.isConnected(), label + ": a client of the control socket that says nothing");
                run.signal(signal, true);
                Run stopped = finish(label, run.runner, run.out);
                equal(signal.equals("INT") ? 130 : 143, stopped.status, label + ": exit status of a stopped series");
                check(stopped.output.contains("\nResult: PASSED: no failure counted up to the " + stop + " stop\n"),
                        label + ": the verdict");
                equal(1, stopped.output.split("the series was stopped by " + stop + " during boot 1; no further boot",
                        -1).length - 1, label + ": the stop is noted once, during boot 1");
                List<String> log = messages(run.out, E2eRun.SYNC_TAG);
                equal(1L, log.stream().filter("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!"
                        ::equals).count(), label + ": the boot wound down through its stop entry, once");
                check(log.stream().noneMatch(l -> l.contains("Transport endpoint is not connected")),
                        label + ": the storage outlived the boot's wind-down");
                String console = stopped.file("console.txt");
                check(!console.contains("SIGTERM: unmounting\n") && !console.contains("its delay over"),
                        label + ": the daemon was stopped by the series, not by the signal:\n" + console);
            }
            run.nothingLeft(label, 5);
        }

        String label = "term-at-start";
        RunProcesses early = RunProcesses.start(label, WORK.resolve(label), BUILD, HONEST_SERIES);
        check(early.watchUntil(out -> early.daemon > 0, RUN_SECONDS), label + ": the storage comes up");
        early.signal("TERM", false);
        long signalled = System.nanoTime();
        Run term = finish(label, early.runner, early.out);
        check(TimeUnit.NANOSECONDS.toSeconds(System.nanoTime() - signalled) < 10, label + ": ended within 10 s");
        check(term.status == 143 && term.output.contains("\nResult: PASSED: no failure counted up to the SIGTERM stop\n")
                || term.status == 1 && term.output.contains("\nResult: FAILED: stopped by SIGTERM before the test started,"
                + " nothing measured\n"), label + ": a stop, before the test started or during it");
        early.nothingLeft(label, 5);

        label = "kill-runner";
        RunProcesses killed = RunProcesses.start(label, WORK.resolve(label), BUILD, HONEST_SERIES);
        check(killed.watchUntil(RunProcesses.logged(WRITING, 2), RUN_SECONDS), label + ": boot 1 writes");
        killed.signal("KILL", false);
        killed.runner.waitFor();
        // The series takes its runner's end for a stop: the boot winds down (at most 8 s), then the storage goes.
        killed.nothingLeft(label, 20);
    }

    /**
     * The forgetful storage's daemon frozen (SIGSTOP) and killed during boot
     * 1: the series does not wait for it without end. Its watch of the
     * storage ends the boot (and the daemon, which no signal but SIGKILL
     * moves then), and the verdict names the storage, with what was seen of
     * its process, and counts none of what the boot logged on it after that
     * as the library's failures; nothing of the run is left.
     */
    private static void storageStopped() throws Exception {
        String[][] cases = {
            // label, the daemon's signal, what the verdict says was seen
            {"daemon-stopped", "STOP", "no reply to \"status\" within 30 s; its process \\d+ is stopped \\(T\\)"},
            {"daemon-killed", "KILL", "its process \\d+ has ended with status 137"},
        };
        for (String[] c : cases) {
            RunProcesses run = RunProcesses.start(c[0], WORK.resolve(c[0]), BUILD, HONEST_SERIES);
            check(run.watchUntil(RunProcesses.logged(WRITING, 2), RUN_SECONDS), c[0] + ": boot 1 writes");
            run.signalDaemon(c[1]);
            long signalled = System.nanoTime();
            Run failed = finish(c[0], run.runner, run.out);
            long seconds = TimeUnit.NANOSECONDS.toSeconds(System.nanoTime() - signalled);
            check(seconds < 50, c[0] + ": the run ended " + seconds + " s after, within the storage's bounds");
            equal(1, failed.status, c[0] + ": exit status");
            check(Pattern.compile("\nResult: FAILED: the forgetful storage stopped: " + c[2] + " \\(during boot 1, which"
                    + " the series ended: what the boot logged from then on is the storage's failure, not the"
                    + " library's\\)\n").matcher(failed.output).find(), c[0] + ": the verdict names the storage");
            check(failed.output.contains("\nFailures counted: 0\n"), c[0] + ": no failure is the library's");
            run.nothingLeft(c[0], 5);
        }
    }

    /**
     * The virtual machine's series owns its power-ons: a terminal's Ctrl-C
     * during boot 1 ends the series as stopped during boot 1 (130), blamed
     * on no boot; SIGKILL of the runner during boot 1 ends boot-vm and the
     * emulator with it. Nothing of either run is left.
     */
    private static void vmProcesses() throws Exception {
        String missing = vmMissing();
        if (missing != null) {
            System.out.println("SKIPPED: " + missing);
            System.exit(77);
        }
        String[] series = {"sync-reboot", "--device", "vm-ext4", "--threads", "2", "--rounds", "1", "--size-mb", "0"};
        String label = "vm-ctrl-c";
        RunProcesses run = RunProcesses.start(label, WORK.resolve(label), BUILD, series);
        check(run.watchUntil(RunProcesses.logged(WRITING, 1), 2 * RUN_SECONDS), label + ": boot 1 writes");
        run.signal("INT", true);
        Run stopped = finish(label, run.runner, run.out);
        equal(130, stopped.status, label + ": exit status of a stopped series");
        check(stopped.output.contains("the series was stopped by Ctrl-C during boot 1; no further boot was started"),
                label + ": the summary says where the stop came");
        check(!stopped.output.contains("ended with exit status"), label + ": the stop is blamed on no boot");
        check(run.commands.values().stream().anyMatch(c -> c.startsWith("qemu-system-x86_64 ")),
                label + ": the emulator was seen");
        run.nothingLeft(label, 10);

        label = "vm-kill-runner";
        RunProcesses killed = RunProcesses.start(label, WORK.resolve(label), BUILD, series);
        check(killed.watchUntil(RunProcesses.logged(WRITING, 1), 2 * RUN_SECONDS), label + ": boot 1 writes");
        killed.signal("KILL", false);
        killed.runner.waitFor();
        killed.nothingLeft(label, 20);
    }

    /**
     * A storage with a folder in the place of each worker's file: no worker
     * can open its file, so each counts a failure; the verdict, the exit
     * status and the averages over no closed thread (not-a-number) show it.
     * A link in the place of the fallback file is not copied, and the notes
     * say so.
     */
    private static void syncCloseFailures() throws Exception {
        Path storage = WORK.resolve("storage");
        for (int index = 0; index < 2; index++) {
            Files.createDirectories(storage.resolve("Kalvoro/filesys_sync/sync_files/sync_TestFile_" + index + ".txt"));
        }
        Path outside = WORK.resolve("outside.txt");
        Files.write(outside, "not the storage's\n".getBytes(StandardCharsets.US_ASCII));
        Files.createSymbolicLink(storage.resolve("filesys_debug.log"), outside);
        Run run = run("sync-failures", "sync-close", "--threads", "2", "--rounds", "1", "--size-mb", "0", "--storage",
                storage.toString());
        equal(1, run.status, "exit status of a run with failures");
        check(run.output.contains("\nResult: FAILED: 2 failures counted\n"), "the verdict counts both workers");
        check(run.output.contains("the test ended in its error state (1 x stateCallback(state_error))"),
                "the error state is named");
        equal(List.of("FILESYS-EVENT sync syncCallback 1 2 thread=filesys-sync",
                "FILESYS-EVENT sync stateCallback 0 thread=filesys-sync", "FILESYS-RESULT sync 0"),
                HostMainCases.lines(run.out.resolve("events.txt")), "the callbacks of the failed round");
        List<String[]> rounds = run.csv("summary.csv");
        equal(2, rounds.size(), "summary.csv: the one round");
        if (rounds.size() == 2) {
            equal(List.of("0", "0", "2", "", "", "false", "syncTest_res.txt"), Arrays.asList(rounds.get(1)),
                    "no thread closed: the averages are not numbers, left empty");
        }
        JsonNode json = run.json();
        JsonNode round = json.path("details").path("rounds").path(0);
        check(round.has("avg_close_us") && round.path("avg_close_us").isNull(), "summary.json: the average is null");
        check(round.path("avg_close_printed").asText().endsWith("nan"), "summary.json: the average as printed, nan: "
                + round.path("avg_close_printed"));
        equal("failed", json.path("verdict").asText(), "summary.json: the verdict");
        JsonNode storageFacts = json.path("storage");
        equal(List.of(storage.toString(), "folder"), List.of(storageFacts.path("path").asText(),
                storageFacts.path("kind").asText()), "summary.json: the storage folder");
        check(!storageFacts.path("file_system").asText().isEmpty() && storageFacts.path("free_bytes_at_start").asLong() > 0
                && storageFacts.path("size_bytes").asLong() > 0 && storageFacts.path("mount_options").asText().length() > 0,
                "summary.json: the storage's file system, options, size and free space: " + storageFacts);
        check(Files.isRegularFile(storage.resolve("Kalvoro/filesys_sync/sync_log/syncTest_res.txt")),
                "the failures keep the sync folder on the storage");
        check(run.output.contains("\n  - /sdcard/filesys_debug.log was not copied: it is a link, and only regular"
                + " files are copied\n"), "the notes name the link that was not copied");
        check(!Files.exists(run.out.resolve("results/filesys_debug.log")), "the link is not copied");
    }

    /**
     * A host whose test does not wind down after the stop call (the stand-in
     * host of tests/variants/stuck_host): Ctrl-C, SIGTERM and the end of --minutes end the
     * run within 10 s of the stop all the same, with a summary that says
     * where the test was, and no host process left.
     */
    private static void stopNotFollowed() throws Exception {
        String[][] cases = {
            // label, signal (none: --minutes), where the test was, arguments
            {"stuck-INT", "INT", "sync-close \\| round - \\| starting", "sync-close", "--tmpfs", "512m"},
            {"stuck-TERM", "TERM", "sync-close \\| round - \\| starting", "sync-close", "--tmpfs", "512m"},
            {"stuck-minutes", null, "api \\| preparing", "api", "--minutes", "1", "--tmpfs", "2g"},
        };
        for (String[] c : cases) {
            String label = c[0];
            Path out = WORK.resolve(label);
            List<String> args = new ArrayList<>(Arrays.asList(c).subList(3, c.length));
            args.addAll(List.of("--out", out.toString()));
            Process process = builder(label, Map.of("FILESYS_RUN_CLASS_PATH", System.getProperty("filesys.stuck_host")),
                    List.of("env", "--default-signal=INT"), args.toArray(new String[0])).start();
            check(awaitLine(WORK.resolve(label + ".output"), l -> l.contains("; results in "), process),
                    label + ": the run started");
            // The runner starts the host, and the timer of --minutes, right after that line.
            long stopped = System.nanoTime() + TimeUnit.MINUTES.toNanos(1);
            if (c[1] != null) {
                Thread.sleep(2000);  // the host's JVM is up
                stopped = System.nanoTime();
                Process kill = new ProcessBuilder("kill", "-" + c[1], Long.toString(process.pid())).inheritIO().start();
                equal(0, kill.waitFor(), label + ": kill -" + c[1] + " exit status");
            }
            Run run = finish(label, process, out);
            long seconds = TimeUnit.NANOSECONDS.toSeconds(System.nanoTime() - stopped);
            check(seconds >= 0 && seconds < 10, label + ": the run ended " + seconds + " s after the stop, within 10 s");
            equal(1, run.status, label + ": exit status of a run whose test did not end");
            Matcher said = Pattern.compile("run: the test did not wind down within 8 s after the stop call; it was still"
                    + " at " + c[2] + " .*\\(it logged no line\\); the runner ended the host process \\((\\d+)\\) and"
                    + " its children").matcher(run.output);
            if (check(said.find(), label + ": the runner says that the test did not wind down, and where it was")) {
                check(ProcessHandle.of(Long.parseLong(said.group(1))).isEmpty(), label + ": the host process is gone");
            }
            check(run.output.contains("\nResult: FAILED: the test did not wind down within 8 s"), label + ": the verdict");
            check(run.file("summary.json") != null && run.file("report.html") != null, label + ": the outputs are written");
        }
    }

    /**
     * State files that the library did not leave: counters of -1 (stored as
     * 18446744073709551615, the unsigned value) are read and shown as
     * written; a folder in place of the counters file is named as the cause.
     * Neither stops the runner with an exception.
     */
    private static void hostileState() throws Exception {
        String max = "18446744073709551615";
        Path counters = WORK.resolve("storage-counters/Kalvoro/filesys_sync");
        Files.createDirectories(counters);
        Files.write(counters.resolve("sync_times.txt"), (max + "," + max).getBytes(StandardCharsets.US_ASCII));
        Files.write(counters.resolve("sync_last_flag.txt"), new byte[] {'1'});
        Run run = run("counters", "sync-reboot", "--threads", "1", "--rounds", "1", "--size-mb", "0", "--storage",
                WORK.resolve("storage-counters").toString());
        equal(1, run.status, "counters of -1: exit status of failures counted");
        check(run.output.contains("\nResult: FAILED: " + max + " failures counted\n"), "counters of -1: the verdict");
        check(run.output.contains("series end: total " + max + ", failures " + max), "counters of -1: the series end");
        check(!run.output.contains("Exception") && !run.output.contains("internal error"), "counters of -1: no exception");
        List<String[]> boots = run.csv("summary.csv");
        if (check(boots.size() == 2, "counters of -1: summary.csv has the one boot")) {
            equal(List.of("series end", max, max), List.of(boots.get(1)[5], boots.get(1)[7], boots.get(1)[8]),
                    "counters of -1: summary.csv as written");
        }
        equal(max, run.json().path("failures").asText(), "counters of -1: summary.json's failures as written");

        Path folder = WORK.resolve("storage-folder/Kalvoro/filesys_sync/sync_times.txt");
        Files.createDirectories(folder);
        run = run("state-folder", "sync-reboot", "--threads", "1", "--rounds", "1", "--size-mb", "0", "--storage",
                WORK.resolve("storage-folder").toString());
        equal(1, run.status, "a folder for the counters file: exit status");
        check(run.output.contains("a damaged state file after boot 1: /sdcard/Kalvoro/filesys_sync/sync_times.txt: a folder"),
                "a folder for the counters file: the runner names it");
        check(!run.output.contains("could not be set up") && !run.output.contains("internal error"),
                "a folder for the counters file: the cause, not a set-up problem");
    }

    /**
     * The build as another user than the owner of build/: one line that says
     * whose folder it is, before anything else runs (the set-up script, as
     * the user nobody, on a tree of its own whose build/ belongs to root).
     */
    private static void foreignBuildFolder() throws Exception {
        if (!"root".equals(System.getProperty("user.name"))) {
            System.err.println("SKIPPED foreign-build: needs root to act as another user");
            return;
        }
        Path tree = Files.createDirectories(WORK.resolve("tree"));
        Path script = Files.createDirectories(tree.resolve("host/setup")).resolve("build");
        Files.copy(SOURCE.resolve("host/setup/build"), script);
        Files.createDirectories(tree.resolve("build"));
        for (Path p : new Path[] {WORK, tree, tree.resolve("host"), tree.resolve("host/setup"), tree.resolve("build")}) {
            Files.setPosixFilePermissions(p, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        Files.setPosixFilePermissions(script, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
        Process build = new ProcessBuilder("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                script.toString()).redirectErrorStream(true).redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")))
                .start();
        String output = new String(build.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
        equal(2, build.waitFor(), "foreign build folder: exit status");
        check(Pattern.matches("build: .*/tree/build belongs to root \\(uid 0\\), not to [^ ]+ \\(uid 65534\\), and cannot be"
                + " written; build as that user, remove it .*, or build elsewhere and run with FILESYS_BUILD=DIR", output),
                "foreign build folder: one line that says whose it is: " + output);
    }

    // ---- comparing runs, and the baseline gate

    /**
     * Two close-time runs compared, then a third gated on the first: with a
     * tolerance that takes in anything it passes; against a baseline whose
     * figures lie far from any real run (its summary.json edited to close
     * times of 1 us and rates of 10^9 MiB/s) it fails, naming the figures.
     */
    private static void compareGate() throws Exception {
        String[] sync = {"sync-close", "--threads", "2", "--rounds", "2", "--cycle-size", "0", "--tmpfs", "512m"};
        Run first = run("first", sync);
        // The second on a tmpfs of another size: its file system's options differ.
        Run second = run("second", concat(Arrays.copyOf(sync, sync.length - 1), "600m"));
        equal(List.of(0, 0), List.of(first.status, second.status), "the two runs pass");
        Path out = WORK.resolve("compared");
        Run compared = finish("compare", builder("compare", Map.of(), List.of(), "compare", "--out", out.toString(),
                first.out.toString(), second.out.toString()).start(), out);
        equal(0, compared.status, "compare: exit status");
        check(compared.output.contains("Comparison of 2 runs of sync-close"), "compare: its headline");
        List<String[]> rows = compared.csv("compare.csv");
        equal(List.of("figure", "unit", "run1_median", "run2_median", "run2_ratio", "run2_outside"),
                rows.isEmpty() ? List.of() : Arrays.asList(rows.get(0)), "compare.csv: its header");
        Map<String, String[]> byFigure = new HashMap<>();
        for (String[] row : rows.subList(Math.min(1, rows.size()), rows.size())) byFigure.put(row[0], row);
        check(byFigure.containsKey("close time") && byFigure.containsKey("writing rate"),
                "compare.csv: close time and writing rate rows");
        JsonNode firstJson = first.json();
        List<Double> closes = new ArrayList<>();
        for (JsonNode row : firstJson.path("details").path("thread_times")) {
            if (row.path("close_us").asLong() > 0) closes.add(row.path("close_us").asDouble());
        }
        closes.sort(null);
        int n = closes.size();
        if (check(n > 0 && byFigure.containsKey("close time"), "the first run has close times")) {
            double median = n % 2 == 1 ? closes.get(n / 2) : (closes.get(n / 2 - 1) + closes.get(n / 2)) / 2;
            check(Math.abs(Double.parseDouble(byFigure.get("close time")[2]) - median) < 1e-6,
                    "compare.csv: run 1's close-time median is its threads' median " + median);
        }
        for (String file : new String[] {"compare.txt", "compare.json", "compare.html", "compare-environment.csv"}) {
            check(compared.file(file) != null, "compare wrote " + file);
        }
        checkCompareReport(compared, List.of(first, second), "compare-report");
        String environment = compared.file("compare-environment.csv");
        check(environment != null && environment.contains("\nfile_system_options,\"size=512m,mode=0777\","
                + "\"size=600m,mode=0777\",true\n"), "compare-environment.csv: the differing file system options");
        check(environment != null && Pattern.compile("\nkernel,([^,]+),\\1,false\n").matcher(environment).find(),
                "compare-environment.csv: the same kernel");
        check(Pattern.compile("(?m)^file_system_options +size=512m,mode=0777 +size=600m,mode=0777 +differs$")
                .matcher(compared.output).find(), "compare: the text marks the differing options");

        compareWithDisk(first, sync);

        Run passing = run("gate-pass", concat(sync, "--baseline", first.out.toString(), "--tolerance", "100000",
                "--format", "json"));
        equal(0, passing.status, "a run within the baseline's widened band passes");
        equal(passing.file("summary.json"), passing.output, "--format json: standard output is summary.json and nothing else");
        check(passing.file("summary.txt") != null && passing.file("summary.txt")
                .contains("baseline gate: no figure's median lies outside"), "the gate's note");
        equal(2, passing.json().path("baseline").path("checks").size(), "summary.json: a check per figure");

        Path far = WORK.resolve("far-baseline");
        Files.createDirectories(far);
        String edited = first.file("summary.json").replaceAll("\"close_us\" : [0-9]+", "\"close_us\" : 1")
                .replaceAll("\"mib_per_s\" : [0-9.eE+-]+", "\"mib_per_s\" : 1000000000");
        Files.write(far.resolve("summary.json"), edited.getBytes(StandardCharsets.UTF_8));
        Run failing = run("gate-fail", concat(sync, "--baseline", far.toString(), "--quiet"));
        check(!failing.output.contains("] sync-close |") && !failing.output.contains("Threads:"),
                "--quiet: no progress lines and no tables, only the verdict and the paths");
        checkPaths(failing);
        equal(1, failing.status, "a run outside the baseline's band fails");
        check(Pattern.compile("Result: FAILED: baseline gate: 2 figures lie outside the baseline .*far-baseline's min-max"
                + " band on the slower side: close time slower \\(median .* us, band 1 to 1\\); writing rate slower"
                + " \\(median .*").matcher(failing.output).find(), "the verdict names the figures outside the band");
        ReportCheck.render(failing.out.resolve("report.html"), WORK, "gate-fail-report", "#4e79a7", 100);
        ReportCheck.verdictBanner(WORK, "gate-fail-report", "#a4161a", 3000);
    }

    /**
     * compare.html in the browser: a small chart per figure, a bar per run at
     * its median with a whisker from its min to its max, the bar of a change
     * outside both spreads in its own colour; and (in the screenshots) a page
     * that fits 1400 px and a narrow window.
     */
    private static void checkCompareReport(Run compared, List<Run> runs, String label) throws Exception {
        List<ReportCheck.Bar> drawn = ReportCheck.render(compared.out.resolve("compare.html"), WORK, label, "#4e79a7", 200);
        Map<String, String[]> byFigure = new HashMap<>();
        List<String[]> rows = compared.csv("compare.csv");
        for (String[] row : rows.subList(Math.min(1, rows.size()), rows.size())) byFigure.put(row[0], row);
        for (String[] figure : new String[][] {{"close time", "us", "close_us"}, {"writing rate", "MiB/s", "mib_per_s"}}) {
            List<ReportCheck.Bar> bars = ReportCheck.of(drawn, figure[0] + " (" + figure[1] + ")");
            if (!check(bars.size() == runs.size() && byFigure.containsKey(figure[0]), label + ": a bar per run for "
                    + figure[0] + ": " + bars)) {
                continue;
            }
            for (int r = 0; r < runs.size(); r++) {
                ReportCheck.Bar bar = ReportCheck.bar(bars, "median", "run " + (r + 1));
                List<Double> values = new ArrayList<>();
                for (JsonNode row : runs.get(r).json().path("details").path("thread_times")) {
                    if (row.path(figure[2]).isNumber() && row.path(figure[2]).asDouble() > 0) {
                        values.add(row.path(figure[2]).asDouble());
                    }
                }
                values.sort(null);
                // compare.csv: figure, unit, run1_median, then per later run its median, ratio and outside flag.
                String[] row = byFigure.get(figure[0]);
                double median = Double.parseDouble(row[r == 0 ? 2 : 3 * r]);
                boolean outside = r > 0 && row[3 * r + 2].equals("true");
                // compare.csv rounds its figures to three decimals.
                check(bar != null && Math.abs(bar.value - median) <= 5e-4 + 1e-6 * median && bar.low != null
                        && bar.low.equals(values.get(0)) && bar.high.equals(values.get(values.size() - 1))
                        && bar.status.equals(outside ? "outside" : "ok"), label + ": " + figure[0] + " of run " + (r + 1)
                        + " at its median " + median + " with its min-max " + values + ", "
                        + (outside ? "marked outside" : "unmarked") + ": " + bar);
            }
        }
    }

    /**
     * A run on a folder of the build's disk against one on a tmpfs: its
     * summary names the device that holds the folder (the one /sys names for
     * the folder's device number), and compare's environment marks the
     * storage stacks as different, the machine's settings as the same, and
     * leaves the load averages unmarked.
     */
    private static void compareWithDisk(Run first, String[] sync) throws Exception {
        Path folder = WORK.resolve("disk-storage");
        Files.createDirectories(folder);
        Run onDisk = run("on-disk", concat(Arrays.copyOf(sync, sync.length - 2), "--storage", folder.toString()));
        equal(0, onDisk.status, "a run on a folder of the disk passes");
        JsonNode devices = onDisk.json().path("environment").path("storage_devices");
        long dev = (Long) Files.getAttribute(folder, "unix:dev");
        // The C library's split of a device number into its major and minor.
        long major = ((dev >>> 8) & 0xfff) | ((dev >>> 32) & 0xfffff000L);
        long minor = (dev & 0xff) | ((dev >>> 12) & 0xffffff00L);
        Path sys = Paths.get("/sys/dev/block/" + major + ":" + minor);
        if (major != 0 && Files.exists(sys)) {
            equal(sys.toRealPath().getFileName().toString(), devices.path(0).path("name").asText(),
                    "summary.json: the first device is the one of the folder's file system");
            check(devices.path(0).path("size_bytes").asLong() > 0 || devices.size() > 1,
                    "summary.json: the device's size, or what it lies on");
        } else {
            System.err.println("the build's folder has no block device of its own (" + major + ":" + minor + "); its"
                    + " stack is " + onDisk.json().path("environment").path("storage_stack"));
        }
        Path out = WORK.resolve("compared-disk");
        Run compared = finish("compare-disk", builder("compare-disk", Map.of(), List.of(), "compare", "--out",
                out.toString(), first.out.toString(), onDisk.out.toString()).start(), out);
        equal(0, compared.status, "compare with the disk run: exit status");
        Map<String, String[]> rows = new HashMap<>();
        for (String[] row : compared.csv("compare-environment.csv")) rows.put(row[0], row);
        for (Map.Entry<String, String> expected : Map.of("storage_stack", "true", "cpu_model", "false", "cpu_count",
                "false", "memory_total_bytes", "false", "vm_dirty_ratio_percent", "false", "load_average_1min_before",
                "", "load_average_1min_after", "").entrySet()) {
            String[] row = rows.get(expected.getKey());
            check(row != null && row[row.length - 1].equals(expected.getValue()), "compare-environment.csv: "
                    + expected.getKey() + " marked " + expected.getValue() + ": " + (row == null ? null : Arrays.toString(row)));
        }
        check(rows.containsKey("storage_stack") && rows.get("storage_stack")[1].equals("tmpfs of 512m"),
                "compare: the tmpfs run's stack by name: " + Arrays.toString(rows.get("storage_stack")));
        // A disk's folder path and mount options are long words: the environment table must still fit the page.
        checkCompareReport(compared, List.of(first, onDisk), "compare-disk-report");
    }

    private static String[] concat(String[] first, String... more) {
        List<String> all = new ArrayList<>(Arrays.asList(first));
        all.addAll(Arrays.asList(more));
        return all.toArray(new String[0]);
    }

    // ---- containment of the runner's own outputs, and of the host against links

    /**
     * compare --out takes only a new or empty folder (a link named like one
     * of its files is never written through); two runs started in the same
     * second each get an output folder and a storage folder of their own;
     * a /sdcard without nosymfollow is named at the start, in the notes and
     * in summary.json.
     */
    private static void outputFolders() throws Exception {
        String[] sync = {"sync-close", "--threads", "1", "--rounds", "1", "--cycle-size", "0"};
        // A tree of its own, so that the default folders results/ and var/ go below WORK.
        Path tree = Files.createDirectories(WORK.resolve("tree"));
        Files.copy(SOURCE.resolve("run"), tree.resolve("run"));
        Files.createSymbolicLink(tree.resolve("host"), SOURCE.resolve("host").toAbsolutePath());
        Run[] pair = null;
        for (int attempt = 1; attempt <= 5 && pair == null; attempt++) {
            // Both start early in one second, so that they pick the same default names.
            while (System.currentTimeMillis() % 1000 > 50) Thread.sleep(1);
            Process[] processes = new Process[2];
            for (int i = 0; i < 2; i++) {
                List<String> command = new ArrayList<>(List.of(tree.resolve("run").toString()));
                command.addAll(Arrays.asList(sync));
                command.addAll(List.of("--jvm-option", "-Xcheck:jni"));
                ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true)
                        .redirectOutput(WORK.resolve("same-second-" + i + ".output").toFile())
                        .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
                builder.environment().put("FILESYS_BUILD", BUILD.toString());
                processes[i] = builder.start();
            }
            Run[] runs = new Run[2];
            String[] stamps = new String[2];
            for (int i = 0; i < 2; i++) {
                runs[i] = finish("same-second-" + i, processes[i], null);
                Matcher started = Pattern.compile("run: sync-close on fresh folder (\\S+); results in (\\S+)\n")
                        .matcher(runs[i].output);
                if (!check(started.find(), "same second: run " + i + " says where it runs")) return;
                runs[i] = new Run(runs[i].status, runs[i].output, Paths.get(started.group(2)));
                String console = runs[i].file("console.txt");
                check(console == null || !JNI_WARNING.matcher(console).find(), "same second: no JNI warning");
                stamps[i] = Paths.get(started.group(2)).getFileName().toString().replaceAll("-\\d$", "");
            }
            if (stamps[0].equals(stamps[1])) pair = runs;
            else System.err.println("the two runs started in different seconds (" + stamps[0] + ", " + stamps[1] + "): again");
        }
        if (!check(pair != null, "two runs started in the same second in one of 5 attempts")) return;
        equal(List.of(0, 0), List.of(pair[0].status, pair[1].status), "same second: both runs pass");
        check(!pair[0].out.equals(pair[1].out), "same second: each run has its own output folder: " + pair[0].out);
        check(pair[0].out.getFileName().toString().endsWith("-2") != pair[1].out.getFileName().toString().endsWith("-2"),
                "same second: the second one takes the next name");
        for (Run run : pair) {
            check(run.output.contains("\nResult: PASSED: no failure counted\n"), "same second: the verdict");
            equal(1L, messages(run.out, E2eRun.SYNC_TAG).stream().filter(m -> m.contains(" start! ")).count(),
                    "same second: the log of " + run.out + " holds one run's start");
            equal(true, run.json().path("storage").path("nosymfollow").asBoolean(false),
                    "summary.json: /sdcard was mounted nosymfollow");
        }
        try (Stream<Path> left = Files.list(tree.resolve("var"))) {
            equal(List.of(), left.toList(), "same second: both fresh storage folders were removed");
        }

        // compare --out: a folder that holds anything is refused; a link there is never written through.
        Path mine = WORK.resolve("my-file.txt");
        Files.write(mine, "the user's own bytes\n".getBytes(StandardCharsets.US_ASCII));
        Path linked = Files.createDirectories(WORK.resolve("compare-linked"));
        Files.createSymbolicLink(linked.resolve("compare.html"), mine);
        Run refused = finish("compare-linked", builder("compare-linked", Map.of(), List.of(), "compare", "--out",
                linked.toString(), pair[0].out.toString(), pair[1].out.toString()).start(), linked);
        equal(2, refused.status, "compare into a folder with a link in it: exit status");
        check(refused.output.strip().matches("run: output folder .*/compare-linked is not empty; name a new or empty"
                + " folder with --out DIR"), "compare into a non-empty folder: the message: " + refused.output);
        equal("the user's own bytes\n", Files.readString(mine), "the user's file behind the link is unchanged");
        equal(List.of("compare.html"), E2eRun.list(linked), "nothing was written beside the link");
        Path empty = Files.createDirectories(WORK.resolve("compare-empty"));
        Run compared = finish("compare-empty", builder("compare-empty", Map.of(), List.of(), "compare", "--out",
                empty.toString(), pair[0].out.toString(), pair[1].out.toString()).start(), empty);
        equal(0, compared.status, "compare into an empty folder: exit status");
        equal(List.of("compare-environment.csv", "compare.csv", "compare.html", "compare.json", "compare.txt"),
                E2eRun.list(empty).stream().filter(name -> !name.equals(".filesys-run")).toList(),
                "compare into an empty folder: its five files");

        // A /sdcard that follows links (as where the kernel lacks nosymfollow): said at the start and in the summary.
        Path out = WORK.resolve("symfollow");
        List<String> all = new ArrayList<>(Arrays.asList(sync));
        all.addAll(List.of("--tmpfs", "512m", "--out", out.toString()));
        Run following = finish("symfollow", builder("symfollow", Map.of("FILESYS_SANDBOX_SYMFOLLOW", "1"), List.of(),
                all.toArray(new String[0])).start(), out);
        equal(0, following.status, "a /sdcard that follows links: the run passes all the same");
        String warning = "/sdcard was not mounted nosymfollow (the kernel ";
        check(following.output.contains("run: warning: " + warning), "the warning at the start");
        check(following.output.indexOf("run: warning: ") < following.output.indexOf("Result: "),
                "the warning comes before the summary");
        check(following.file("summary.txt").contains(warning), "summary.txt's notes say so");
        equal(false, following.json().path("storage").path("nosymfollow").asBoolean(true),
                "summary.json: storage.nosymfollow is false");
        check(following.json().path("notes").toString().contains(warning), "summary.json's notes say so");
    }

    /**
     * Links that another process puts in the storage under test: the
     * application folder a link to a private folder outside it (the copier
     * and the state reader publish nothing of it, on a /sdcard that follows
     * links too, by their own rules), and a file API pass whose files folder
     * a flipper swaps for a link to a canary, in the test's own sandbox
     * (reached through /proc/PID/root): nothing outside changes, the pass
     * counts failures.
     */
    private static void hostileLinks() throws Exception {
        Path secret = WORK.resolve("private");
        String secretText = "private bytes of another application\n";
        for (String file : new String[] {"filesys_sync/sync_log/syncTest_res.txt", "filesys_sync/sync_log/syncTest_log.txt",
            "filesys_sync/sync_times.txt", "filesys_sync/sync_last_flag.txt", "filesys_api/api_test_result.txt"}) {
            Path path = secret.resolve(file);
            Files.createDirectories(path.getParent());
            Files.write(path, secretText.getBytes(StandardCharsets.US_ASCII));
            Files.setPosixFilePermissions(path, java.nio.file.attribute.PosixFilePermissions.fromString("rw-------"));
        }
        Map<String, String> before = entries(secret);
        for (String follow : new String[] {"0", "1"}) {
            String label = "app-link" + (follow.equals("1") ? "-symfollow" : "");
            Path storage = Files.createDirectories(WORK.resolve(label + "-storage"));
            Files.createSymbolicLink(storage.resolve("Kalvoro"), secret);
            Path out = WORK.resolve(label);
            Run run = finish(label, builder(label, Map.of("FILESYS_SANDBOX_SYMFOLLOW", follow), List.of(), "sync-reboot",
                    "--threads", "1", "--rounds", "1", "--size-mb", "0", "--storage", storage.toString(), "--out",
                    out.toString(), "--jvm-option", "-Xcheck:jni").start(), out);
            equal(1, run.status, label + ": the run fails (the library refuses the link)");
            List<String> copies = Files.isDirectory(out.resolve("results")) ? E2eRun.list(out.resolve("results")) : List.of();
            check(copies.stream().allMatch(name -> name.equals("copy-notes.txt")), label + ": no file behind the link was"
                    + " copied: " + copies);
            for (String file : new String[] {"series.jsonl", "summary.txt", "summary.json", "report.html", "console.txt"}) {
                String text = run.file(file);
                check(text == null || !text.contains("private bytes"), label + ": " + file + " holds nothing of the folder"
                        + " behind the link");
            }
            check(!run.output.contains("private bytes"), label + ": the output holds nothing of it");
            equal(before, entries(secret), label + ": the private folder is unchanged");
        }

        // A file API pass whose files folder is swapped for a link to a canary outside the storage.
        Path canary = WORK.resolve("api-canary/api_Files");
        Files.createDirectories(canary);
        for (int i = 0; i < 100; i++) Files.write(canary.resolve("file_" + i), ("canary " + i + "\n").getBytes());
        for (int i = 0; i < 7; i++) Files.write(canary.resolve("file_rw_" + i), ("canary rw " + i + "\n").getBytes());
        Map<String, String> canaryBefore = entries(canary);
        Path out = WORK.resolve("api-swapped");
        Process process = builder("api-swapped", Map.of(), List.of(), "api", "--tmpfs", "3g", "--out", out.toString(),
                "--jvm-option", "-Xcheck:jni").start();
        long swaps = 0;
        long deadline = System.currentTimeMillis() + RUN_SECONDS * 1000;
        Path files = null;
        while (files == null && process.isAlive() && System.currentTimeMillis() < deadline) {
            files = sandboxedFilesFolder(out);
            Thread.sleep(files == null ? 20 : 0);
        }
        if (check(files != null, "api-swapped: the test's files folder was found in its sandbox")) {
            Path aside = files.resolveSibling("api_Files.aside");
            while (process.isAlive()) {
                try {
                    Files.move(files, aside, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
                } catch (IOException e) {
                    continue;  // not there now
                }
                try {
                    Files.createSymbolicLink(files, canary);
                    swaps++;
                    Files.delete(files);
                } catch (IOException e) {
                    // put the folder back all the same
                }
                try {
                    Files.move(aside, files, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
                } catch (IOException e) {
                    // gone with the sandbox
                }
            }
        }
        Run run = finish("api-swapped", process, out);
        check(swaps > 0, "api-swapped: the flipper swapped the files folder (" + swaps + " times)");
        equal(canaryBefore, entries(canary), "api-swapped: the canary outside the storage is unchanged");
        equal(1, run.status, "api-swapped: the run fails");
        check(Pattern.compile("\nResult: FAILED: [1-9][0-9,]* failures? counted\n").matcher(run.output).find(),
                "api-swapped: the pass counted the calls that met the link");
    }

    /** The files folder of the file API test in the sandbox of the host whose logcat file is in {@code out}, or null. */
    private static Path sandboxedFilesFolder(Path out) throws IOException {
        String logcat = out.resolve("logcat.txt").toString();
        try (Stream<ProcessHandle> all = ProcessHandle.allProcesses()) {
            for (ProcessHandle process : (Iterable<ProcessHandle>) all::iterator) {
                String line = process.info().commandLine().orElse("");
                if (!line.contains("HostMain") || !line.contains(logcat)) continue;
                Path files = Paths.get("/proc/" + process.pid() + "/root/sdcard/Kalvoro/filesys_api/api_Files");
                if (Files.isDirectory(files, java.nio.file.LinkOption.NOFOLLOW_LINKS)) return files;
            }
        }
        return null;
    }

    /** Every entry below {@code root} (links not followed) with its mode and bytes. */
    private static Map<String, String> entries(Path root) throws IOException {
        Map<String, String> entries = new java.util.TreeMap<>();
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : (Iterable<Path>) paths::iterator) {
                String shape = java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(path,
                        java.nio.file.LinkOption.NOFOLLOW_LINKS));
                if (Files.isRegularFile(path, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
                    shape += " " + new String(Files.readAllBytes(path), StandardCharsets.ISO_8859_1);
                }
                entries.put(root.relativize(path).toString(), shape);
            }
        }
        return entries;
    }

    // ---- two runs at once, a full output folder, clean

    /** Starts ./run with {@code args} (and -Xcheck:jni) without waiting for it. */
    private static Process start(String label, List<String> wrapper, String... args) throws IOException {
        List<String> all = new ArrayList<>(Arrays.asList(args));
        all.addAll(List.of("--jvm-option", "-Xcheck:jni"));
        return builder(label, Map.of(), wrapper, all.toArray(new String[0])).start();
    }

    /**
     * Two runs started together on one output folder, then two on one
     * storage folder (each with an output folder of its own): exactly one of
     * each pair runs and passes; the other is refused at once with exit
     * status 2 and one line naming the first run's command, process id and
     * start, and leaves nothing behind.
     */
    private static void twoRuns() throws Exception {
        String[] sync = {"sync-close", "--threads", "1", "--rounds", "2", "--cycle-size", "0"};
        Path out = WORK.resolve("shared-out");
        Path storage = Files.createDirectories(WORK.resolve("shared-storage"));
        Object[][] pairs = {
            {"out", "output folder", out, "--out DIR",
                concat(sync, "--tmpfs", "512m", "--out", out.toString()), concat(sync, "--tmpfs", "512m", "--out",
                    out.toString())},
            {"storage", "storage folder", storage, "--storage DIR",
                concat(sync, "--storage", storage.toString(), "--out", WORK.resolve("storage-a").toString()),
                concat(sync, "--storage", storage.toString(), "--out", WORK.resolve("storage-b").toString())},
        };
        for (Object[] pair : pairs) {
            String name = (String) pair[0];
            Process a = start(name + "-a", List.of(), (String[]) pair[4]);
            Process b = start(name + "-b", List.of(), (String[]) pair[5]);
            Path aOut = Paths.get(((String[]) pair[4])[((String[]) pair[4]).length - 1]);
            Path bOut = Paths.get(((String[]) pair[5])[((String[]) pair[5]).length - 1]);
            Run first = finish(name + "-a", a, aOut);
            Run second = finish(name + "-b", b, bOut);
            equal(List.of(0, 2), List.of(first.status, second.status).stream().sorted().toList(),
                    name + ": one run passes, the other is refused");
            Run ran = first.status == 0 ? first : second;
            Run refused = first.status == 0 ? second : first;
            long ranPid = (first.status == 0 ? a : b).pid();
            String line = refused.output.strip();
            check(Pattern.matches("run: the " + pair[1] + " " + Pattern.quote(pair[2].toString()) + " is in use by another"
                    + " run: \\./run " + Pattern.quote(String.join(" ", first.status == 0 ? (String[]) pair[4]
                    : (String[]) pair[5])) + " --jvm-option -Xcheck:jni \\(process " + ranPid + ", started"
                    + " \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d\\); wait for it to end, or name another"
                    + " folder with " + Pattern.quote((String) pair[3]), line),
                    name + ": one line naming the first run: " + line);
            check(ran.output.contains("Result: PASSED: no failure counted"), name + ": the run that ran passed");
            check(ran.file("summary.json") != null, name + ": its outputs are written");
            if (name.equals("storage")) {
                check(!Files.exists(refused.out), name + ": the refused run made no output folder");
                check(Files.isRegularFile(storage.resolve(".filesys-run")) && new String(Files.readAllBytes(
                        storage.resolve(".filesys-run")), StandardCharsets.UTF_8).startsWith("made_by_run: no\n"),
                        name + ": the lock file says the runner did not make the folder");
            }
        }
    }

    /**
     * An output folder that fills up: the summary's verdict still reaches
     * standard output, with what could not be written; the run that found no
     * failure ends with exit status 2 (its outputs are not all there), and no
     * half-written file is left. The folder is a 100 KiB tmpfs in a mount
     * namespace of the case's own: the log and the summaries fit, the
     * report (with Chart.js inlined, about 200 KiB) does not.
     */
    private static void fullOut() throws Exception {
        if (!"root".equals(System.getProperty("user.name"))) {
            System.err.println("SKIPPED full-out: needs root to mount a small tmpfs in a namespace of its own");
            return;
        }
        Path small = Files.createDirectories(WORK.resolve("small"));
        Path out = small.resolve("out");
        List<String> wrapper = List.of("unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount -t tmpfs -o size=100k tmpfs \"$0\" || exit 99; \"$@\"; status=$?; ls -A \"$0/out\" > \"$0.listing\";"
                        + " exit $status", small.toString());
        Run run = finish("full-out", start("full-out", wrapper, "sync-close", "--threads", "1", "--cycle-size", "0",
                "--tmpfs", "512m", "--quiet", "--out", out.toString()), out);
        equal(2, run.status, "a passed run whose outputs could not all be written: exit status 2");
        check(run.output.contains("Result: PASSED: no failure counted\nrun: not written: report.html (No space left on"
                + " device); the output folder " + out + " is full or cannot be written; the verdict above stands"),
                "the verdict, then what is missing and why");
        String listing = new String(Files.readAllBytes(WORK.resolve("small.listing")), StandardCharsets.UTF_8);
        check(listing.contains("summary.json\n") && listing.contains("logcat.txt\n"), "what fitted was written: "
                + listing);
        check(!listing.contains("report.html"), "no half-written report is left");
        check(!run.output.contains("Report:"), "no path to a report that is not there");
    }

    /**
     * ./run clean in a project tree of the case's own (a copy of the run
     * script, its host/ a link to the project's): beside a run in progress
     * it removes a kept storage folder and a disk image of earlier runs,
     * leaves the running run's storage and output folders alone, and a dry
     * run removes nothing.
     */
    private static void clean() throws Exception {
        Path tree = Files.createDirectories(WORK.resolve("tree"));
        Files.copy(SOURCE.resolve("run"), tree.resolve("run"));
        Files.createSymbolicLink(tree.resolve("host"), SOURCE.resolve("host"));
        Path old = Files.createDirectories(tree.resolve("var/storage-2025-01-01_08-00-00/Kalvoro"));
        Files.write(old.resolve("left.txt"), new byte[5000]);
        Files.write(old.getParent().resolve(".filesys-run"), "made_by_run: storage\n".getBytes(StandardCharsets.UTF_8));
        Path earlier = Files.createDirectories(tree.resolve("results/2025-01-01_08-00-00/boots"));
        Files.write(earlier.resolve("disk.img"), new byte[8000]);
        Files.write(earlier.getParent().resolve(".filesys-run"), "made_by_run: results\n".getBytes(StandardCharsets.UTF_8));
        Path canary = Files.createDirectories(WORK.resolve("canary"));
        Files.write(canary.resolve("keep.txt"), new byte[] {'k'});
        Files.createSymbolicLink(old.resolve("out"), canary);

        List<String> running = new ArrayList<>(List.of("env", "--default-signal=INT", tree.resolve("run").toString(),
                "sync-close", "--threads", "1",
                "--rounds", "100", "--cycle-size", "0", "--jvm-option", "-Xcheck:jni"));
        ProcessBuilder runBuilder = new ProcessBuilder(running).redirectErrorStream(true)
                .redirectOutput(WORK.resolve("running.output").toFile())
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        runBuilder.environment().put("FILESYS_BUILD", BUILD.toString());
        Process run = runBuilder.start();
        Path results = tree.resolve("results");
        Path runOut = null;
        long deadline = System.currentTimeMillis() + RUN_SECONDS * 1000;
        while (runOut == null && run.isAlive() && System.currentTimeMillis() < deadline) {
            try (var entries = Files.list(results)) {
                runOut = entries.filter(dir -> Files.exists(dir.resolve("logcat.txt"))).findFirst().orElse(null);
            }
            Thread.sleep(50);
        }
        if (!check(runOut != null, "the run in progress started")) return;
        String runName = runOut.getFileName().toString();
        String[] cleanCommand = {"env", "FILESYS_BUILD=" + BUILD, tree.resolve("run").toString(), "clean"};
        Process dry = new ProcessBuilder(concat(cleanCommand, "--dry-run")).redirectErrorStream(true).start();
        String dryText = new String(dry.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal(0, dry.waitFor(), "clean --dry-run: exit status");
        System.err.println("---- clean --dry-run:\n" + dryText);
        check(dryText.contains("would remove  4.90 KiB   var/storage-2025-01-01_08-00-00 (kept storage folder)\n")
                && dryText.contains("would remove  7.81 KiB   results/2025-01-01_08-00-00/boots/disk.img (disk image)\n"),
                "clean --dry-run: what it would remove, with sizes");
        check(Pattern.compile("left alone +var/storage-\\S+: in use by a run in progress").matcher(dryText).find()
                && dryText.contains("left alone    results/" + runName + ": in use by a run in progress"),
                "clean --dry-run: the running run's folders are in use");
        check(Files.exists(old) && Files.exists(earlier.resolve("disk.img")), "clean --dry-run removes nothing");
        Process real = new ProcessBuilder(cleanCommand).redirectErrorStream(true).start();
        String text = new String(real.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal(0, real.waitFor(), "clean: exit status");
        System.err.println("---- clean:\n" + text);
        check(text.contains("Removed 2 items, 12.7 KiB in all (the bytes of their files)"), "clean: the total");
        check(!Files.exists(old.getParent()) && !Files.exists(earlier.resolve("disk.img")), "clean removed them");
        check(Files.exists(canary.resolve("keep.txt")), "the link's target is untouched");
        check(run.isAlive() && Files.exists(runOut.resolve("logcat.txt")), "the run in progress goes on");
        new ProcessBuilder("kill", "-INT", Long.toString(run.pid())).start().waitFor();
        Run stopped = finish("running", run, runOut);
        equal(130, stopped.status, "the run in progress ends as stopped");
    }

    // ---- errors

    /**
     * The forgetful storage in its honest mode, two trials with random cuts:
     * a deep check after every cut in summary.txt, durability.csv and
     * summary.json, and the trials' table; an honest storage loses no synced
     * byte, whatever the protocol makes of the cut.
     */
    private static void deviceHonest() throws Exception {
        Run run = run("device-honest", "sync-reboot", "--device", "honest", "--size-mb", "0", "--tmpfs", "512m");
        equal(0, run.status, "exit status on honest storage, cut at rebootCallback");
        check(run.output.contains("\nResult: PASSED: no failure counted\n"), "the verdict");
        check(run.output.contains("\nDeep check after each power cut:\n"), "summary.txt has the deep check");
        check(Pattern.compile("\n    1  honest  reboot     1      3  state_finished  PASSED +1 +- +reboot +passed +-\n")
                .matcher(run.output).find(), "summary.txt has the trial's row, its first cut trial's");
        check(run.output.contains("\nCut trials:\n  2 cut trials (a power cut and the boot after it): passed 2\n"),
                "summary.txt counts the cut trials by their outcome");
        List<String[]> rows = run.csv("durability.csv");
        equal(List.of("boot", "file", "durable_bytes", "logged_bytes", "cycles_durable", "cycles_logged", "found_bytes",
                "shape", "verdict"), Arrays.asList(rows.get(0)), "durability.csv's header");
        equal(5, rows.size(), "a row per file of the two writing boots");
        for (String[] row : rows.subList(1, rows.size())) {
            equal("passed", row[8], "every file passed: " + Arrays.toString(row));
            check(Long.parseLong(row[2]) > 0 && Long.parseLong(row[6]) >= Long.parseLong(row[2]),
                    "bytes found cover the synced bytes: " + Arrays.toString(row));
        }
        List<String[]> trials = run.csv("trials.csv");
        equal(3, trials.size(), "trials.csv: a row per cut trial (boots 1 and 2)");
        for (int cut = 1; cut <= 2; cut++) {
            equal(Arrays.asList("1", "honest", "reboot", "1", "3", "state_finished", "PASSED", Integer.toString(cut), "",
                    "reboot", "passed", ""), Arrays.asList(trials.get(cut)), "trials.csv, the cut after boot " + cut);
        }
        String json = run.file("summary.json");
        check(json.contains("\"durability\"") && json.contains("\"trials\"") && json.contains("\"power_cuts\""),
                "summary.json has the deep check, the trials and the cuts");

        Run random = run("device-honest-random", "sync-reboot", "--device", "honest", "--cut", "random", "--seed", "7",
                "--trials", "2", "--size-mb", "0", "--tmpfs", "512m");
        List<String[]> checked = random.csv("durability.csv");
        for (String[] row : checked.subList(1, checked.size())) {
            equal("passed", row[9], "random cut on honest storage: no synced byte lost: " + Arrays.toString(row));
        }
        List<String[]> cuts = random.csv("trials.csv");
        equal(List.of("7", "8"), cuts.stream().skip(1).map(row -> row[3]).distinct().toList(), "the trials' seeds");
        // Whatever the library's state at the end (the boot cap, a state_error from a cut inside its clean-up), an
        // honest storage passes every cut trial: each is passed, or explained by the protocol's window it came in.
        for (String[] cut : cuts.subList(1, cuts.size())) {
            check(cut[10].equals("passed") || (cut[10].equals("explained") && !cut[11].isEmpty()), "a cut trial on"
                    + " honest storage passes or is explained by its window: " + Arrays.toString(cut));
            equal("PASSED", cut[6], "so does its trial: " + Arrays.toString(cut));
        }
        equal(0, random.status, "the run passes");
    }

    /** The lying storage: the library's check passes, the deep check fails the run and names the bytes. */
    private static void deviceLyingData() throws Exception {
        Run run = run("device-lying-data", "sync-reboot", "--device", "lying-data", "--size-mb", "0", "--tmpfs", "512m");
        equal(1, run.status, "exit status when a synced byte is lost");
        Matcher verdict = Pattern.compile("\nResult: FAILED: boot \\d, deep check: /sdcard/Kalvoro/filesys_sync/"
                + "sync_files/[AB]/sync_TestFile_\\d\\.txt lost synced bytes 0 to (\\d+) \\((\\d+) bytes\\)"
                + "( \\(and 1 more\\))?\n")
                .matcher(run.output);
        check(verdict.find(), "the verdict names the file and the bytes");
        check(Long.parseLong(verdict.group(1)) + 1 == Long.parseLong(verdict.group(2)), "the range and the count agree");
        check(Pattern.compile("  state_finished  FAILED +1 +- +reboot +synced-bytes-lost +-\n").matcher(run.output).find(),
                "the library finished, the trial failed: its cut trial lost synced bytes");
        List<String[]> rows = run.csv("durability.csv");
        check(rows.stream().skip(1).anyMatch(row -> row[8].equals("FAILED") && row[6].equals("0")),
                "durability.csv: a file found empty fails");
        check(run.output.contains("\n   2  64 (restart)      2  A        passed"), "the library's own check passed");
    }

    /**
     * The virtual machine's packages are installed when a VM device is first
     * used; without root the run stops before anything starts, with the
     * set-up's line naming the packages and the command, and its own naming
     * the device. dpkg-query, apt-get and id are stand-ins on the PATH: the
     * emulator's package "missing", the user not root.
     */
    private static void vmPackagesMissing() throws Exception {
        Path bin = WORK.resolve("set-up-bin");
        Files.createDirectories(bin);
        Map<String, String> stubs = Map.of(
                "dpkg-query", "#!/bin/bash\n[ \"${!#}\" = qemu-system-x86 ] && exit 1\nprintf 'install ok installed'\n",
                "apt-get", "#!/bin/bash\necho \"$*\" >> " + WORK.resolve("apt.log") + "\n",
                "id", "#!/bin/bash\n[ \"${1:-}\" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id \"$@\"\n");
        for (Map.Entry<String, String> stub : stubs.entrySet()) {
            Path file = bin.resolve(stub.getKey());
            Files.write(file, stub.getValue().getBytes(StandardCharsets.UTF_8));
            check(file.toFile().setExecutable(true), "the stand-in " + stub.getKey() + " is executable");
        }
        Path out = WORK.resolve("vm-packages-out");
        Run run = finish("vm-packages", builder("vm-packages", Map.of("PATH", bin + ":" + System.getenv("PATH")),
                List.of(), "sync-reboot", "--device", "vm-ext4", "--out", out.toString()).start(), out);
        equal(2, run.status, "vm-packages: exit status");
        equal(List.of("install-deps: qemu-system-x86 missing for the virtual machine device (the emulator, Debian's kernel,"
                + " busybox for the guest's initramfs, mkfs for ext4 and f2fs); install them as root (apt-get install"
                + " qemu-system-x86)", "run: --device vm-ext4 needs the packages that the line above names (install-deps vm"
                + " exited with status 2)"), Arrays.asList(run.output.strip().split("\n")),
                "vm-packages: the set-up's line and the run's");
        check(!Files.exists(WORK.resolve("apt.log")) && !Files.exists(out), "vm-packages: nothing installed, nothing left");
    }

    private static void errors() throws Exception {
        foreignBuildFolder();
        vmPackagesMissing();
        Path sandbox = SOURCE.resolve("host/sandbox/run-in-sandbox");
        Path readOnly = SOURCE.resolve("tests/e2e/with-read-only-sdcard");
        Path notEmpty = WORK.resolve("not-empty");
        Files.createDirectories(notEmpty);
        Files.write(notEmpty.resolve("keep.txt"), new byte[] {'x'});
        Files.write(WORK.resolve("a-file"), new byte[] {'x'});
        String variants = System.getProperty("filesys.e2e.variants");
        Object[][] cases = {
            // label, wrapper, environment, exit status, the message's pattern, arguments
            {"no-command", List.of(), Map.of(), 2, "run: no command given; say ./run api, .*", new String[0]},
            {"unknown-command", List.of(), Map.of(), 2, "run: unknown command 'bogus'; the commands are .*",
                new String[] {"bogus"}},
            {"bad-number", List.of(), Map.of(), 2, "run: --passes needs a whole number from 1 to \\d+ \\(got 'two'\\).*",
                new String[] {"api", "--passes", "two"}},
            {"misspelt-option", List.of(), Map.of(), 2, "run: unknown option --pases; did you mean --passes\\?"
                + " \\(\\./run api --help\\)", new String[] {"api", "--pases", "5"}},
            {"tmpfs-beyond-the-limit", List.of(), Map.of(), 2, "run: --tmpfs needs a size such as 3g, 2048m or 50%: from"
                + " 1 byte to 8 EiB .* \\(got '99999999999999999999'\\).*",
                new String[] {"api", "--tmpfs", "99999999999999999999"}},
            {"tmpfs-overflowing", List.of(), Map.of(), 2, "run: --tmpfs needs a size .* \\(got '9999999999999999t'\\).*",
                new String[] {"api", "--tmpfs", "9999999999999999t"}},
            {"vm-not-root", List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"), Map.of(), 2,
                "run: --device vm-ext4 needs root \\(the virtual machine is set up and run as the superuser\\); run as"
                + " root \\(sudo \\./run \\.\\.\\.\\), or choose a device that runs as this user .*",
                new String[] {"sync-reboot", "--device", "vm-ext4"}},
            {"option-of-another-test", List.of(), Map.of(), 2, "run: --threads is an option of sync-close and"
                + " sync-reboot, not of api.*", new String[] {"api", "--threads", "2"}},
            {"unknown-device", List.of(), Map.of(), 2, "run: --device takes plain, honest, lying-data, lying-all,"
                + " strict-names, keep-size, lose-round, torn-writes, lying-delay, vm-ext4, vm-f2fs \\(got 'vm-ext5'\\).*",
                new String[] {"sync-reboot", "--device", "vm-ext5"}},
            {"machine-with-storage", List.of(), Map.of(), 2, "run: --device vm-f2fs runs on the virtual machine's own"
                + " disk; leave out --storage and --tmpfs.*",
                new String[] {"sync-reboot", "--device", "vm-f2fs", "--tmpfs", "64m"}},
            {"device-of-another-test", List.of(), Map.of(), 2, "run: --device is an option of sync-reboot, not of"
                + " sync-close.*", new String[] {"sync-close", "--device", "honest"}},
            {"unknown-cut", List.of(), Map.of(), 2, "run: --cut takes reboot, random, every or line:LINE\\[@B\\] \\(got 'soon'\\).*",
                new String[] {"sync-reboot", "--device", "honest", "--cut", "soon"}},
            {"trials-on-plain", List.of(), Map.of(), 2, "run: --trials needs a --device whose power is cut between boots"
                + " \\(honest, lying-data, lying-all, strict-names, keep-size, lose-round, torn-writes, lying-delay,"
                + " vm-ext4 or vm-f2fs\\): each trial runs on a fresh forgetful storage or virtual disk.*",
                new String[] {"sync-reboot", "--trials", "2"}},
            {"two-storages", List.of(), Map.of(), 2, "run: --storage and --tmpfs exclude each other.*",
                new String[] {"sync-close", "--tmpfs", "64m", "--storage", WORK.toString()}},
            {"storage-missing", List.of(), Map.of(), 2, "run: storage folder .*/no-such-folder does not exist; create it"
                + " \\(mkdir -p .*\\) or name another with --storage DIR",
                new String[] {"sync-close", "--storage", WORK.resolve("no-such-folder").toString()}},
            {"storage-read-only", List.of(sandbox.toString(), "--tmpfs", "16m", "--", readOnly.toString()), Map.of(), 2,
                "run: storage folder /sdcard is read-only .*; remount it read-write or fix its permissions, or name"
                + " another with --storage DIR", new String[] {"api", "--storage", "/sdcard"}},
            {"tmpfs-too-small", List.of(), Map.of(), 2, "run: a tmpfs of 64m \\(64\\.0 MiB\\) is smaller than the 1\\.89"
                + " GiB that a file API pass needs \\(1,896,878,084 bytes of large files and a margin\\); give --tmpfs 2g"
                + " or more", new String[] {"api", "--tmpfs", "64m"}},
            {"storage-too-small", List.of(sandbox.toString(), "--tmpfs", "64m", "--"), Map.of(), 2,
                "run: /sdcard has 64\\.0 MiB free, less than the 1\\.89 GiB that a file API pass needs .*; free some"
                + " space, or name a larger folder with --storage DIR", new String[] {"api", "--storage", "/sdcard"}},
            {"out-not-empty", List.of(), Map.of(), 2, "run: output folder .*/not-empty is not empty; name a new or empty"
                + " folder with --out DIR", new String[] {"sync-close", "--tmpfs", "64m", "--out", notEmpty.toString()}},
            {"no-user-namespaces", List.of(SOURCE.resolve("tests/runner/without-user-namespaces").toString()), Map.of(),
                2, "run: cannot give the test its own /sdcard: not running as root, and user namespaces are not"
                + " available \\(.*\\); run as root .*", new String[] {"sync-close", "--tmpfs", "64m"}},
            {"jvm-cannot-start", List.of(), Map.of(), 2, "run: the test could not be set up: Unrecognized option:"
                + " -Xno-such-option \\(see .*/console\\.txt\\)", new String[] {"sync-close", "--tmpfs", "512m",
                    "--jvm-option", "-Xno-such-option"}},
            {"sync-tmpfs-too-small", List.of(), Map.of(), 2, "run: a tmpfs of 64m \\(64\\.0 MiB\\) is smaller than the"
                + " 416 MiB that the sync test needs \\(2 threads x 100 cycles x 2,096,128 bytes, the cycle limit and its"
                + " largest chunk, and a margin\\); give --tmpfs 416m or more", new String[] {"sync-close", "--tmpfs", "64m"}},
            {"cycle-size-not-whole", List.of(), Map.of(), 2, "run: --cycle-size needs a size such as 1024k, 4m or 0, .*"
                + " \\(got '1000'\\) \\(\\./run sync-close --help\\)", new String[] {"sync-close", "--cycle-size", "1000"}},
            {"out-cannot-be-made", List.of(), Map.of(), 2, "run: cannot make the output folder .*/a-file/out \\((.*a-file"
                + " exists and is not a folder|Not a directory)\\); name a writable folder with --out DIR",
                new String[] {"sync-close", "--tmpfs", "512m", "--out", WORK.resolve("a-file/out").toString()}},
            {"version", List.of(), Map.of(), 0, "run \\(libjni_filesys_test\\) [0-9a-f]{7,40}(-dirty)?",
                new String[] {"--version"}},
            {"tolerance-alone", List.of(), Map.of(), 2, "run: --tolerance needs --baseline DIR, the run to gate on"
                + " \\(\\./run api --help\\)", new String[] {"api", "--tolerance", "5"}},
            {"baseline-not-a-run", List.of(), Map.of(), 2, "run: .* holds no summary\\.json; name the output folder"
                + " of an earlier \\./run .*", new String[] {"api", "--tmpfs", "2g", "--baseline", WORK.toString()}},
            {"compare-one-folder", List.of(), Map.of(), 2, "run: compare needs two or more output folders of earlier"
                + " runs \\(\\./run compare --help\\)", new String[] {"compare", WORK.toString()}},
            {"library-missing", List.of(), Map.of("FILESYS_LIBRARY", WORK.resolve("no-such.so").toString()), 2,
                "run: FILESYS_LIBRARY names .*/no-such\\.so, which is not a file; build the library there, or unset"
                + " FILESYS_LIBRARY to use the build folder's", new String[] {"sync-reboot", "--device", "honest"}},
            {"refused", List.of(), Map.of("FILESYS_RUN_CLASS_PATH", variants + "/no_api_callback"), 3,
                "run: the library refused to start the test \\(the start call returned -1 and threw"
                + " java\\.lang\\.NoSuchMethodError apiCallback: the host class lacks a callback the library needs\\).*",
                new String[] {"api", "--tmpfs", "2g"}},
        };
        for (Object[] c : cases) {
            String label = (String) c[0];
            @SuppressWarnings("unchecked")
            List<String> wrapper = (List<String>) c[1];
            @SuppressWarnings("unchecked")
            Map<String, String> env = (Map<String, String>) c[2];
            int expected = (Integer) c[3];
            String[] args = (String[]) c[5];
            Path out = WORK.resolve(label + "-out");
            List<String> all = new ArrayList<>(Arrays.asList(args));
            if (!label.equals("out-not-empty") && !label.equals("out-cannot-be-made") && args.length > 0
                    && !args[0].equals("bogus") && !args[0].startsWith("--") && !args[0].equals("compare")) {
                all.addAll(List.of("--out", out.toString()));
            }
            if (label.equals("vm-not-root") && !"root".equals(System.getProperty("user.name"))) {
                System.err.println("SKIPPED " + label + ": needs root to run as another user");
                continue;
            }
            Run run = finish(label, builder(label, env, wrapper, all.toArray(new String[0])).start(), out);
            if (label.equals("no-user-namespaces") && run.status == 77) {
                System.err.println("SKIPPED " + label + ": needs root");
                continue;
            }
            equal(expected, run.status, label + ": exit status");
            List<String> lines = Arrays.asList(run.output.strip().split("\n"));
            String last = lines.get(lines.size() - 1);
            check(Pattern.matches((String) c[4], last), label + ": the message names cause and fix: " + last);
            if (label.equals("jvm-cannot-start")) {
                check(Files.exists(out.resolve("console.txt")), label + ": the host's console is kept");
            } else if (expected == 2 || expected == 0) {
                equal(1, lines.size(), label + ": the error is one line");
                check(!Files.exists(out), label + ": nothing was left in the output folder");
            } else {
                check(Files.exists(out.resolve("logcat.txt")), label + ": the log of the refused start is kept");
            }
        }
    }
}

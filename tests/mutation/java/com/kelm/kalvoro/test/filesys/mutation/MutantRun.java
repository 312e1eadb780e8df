package com.kelm.kalvoro.test.filesys.mutation;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * One run of ./run sync-reboot with a changed (or the unchanged) library:
 * the device and cut of the row, the short form's cycle size, default
 * threads, rounds and trials, and FILESYS_LIBRARY naming the row's library.
 * Its outcome is the verdict and exit status from the run's summary.json,
 * and what failed it: the deep check, the library's state files, its
 * previous-round check, its error state, the boot cap, its own count.
 */
public final class MutantRun {
    /** The cycle size of every run: the shortest cycles (one chunk each), as the proof's short form. */
    public static final String CYCLE_SIZE = "0";
    /** A forgetful run's /sdcard: two rounds of two workers' files fit with room to spare. */
    public static final String TMPFS = "1g";
    /** Failures that the library counted and stored. */
    public static final String OWN_COUNT = "the library's own count";
    /**
     * What the storage's promise rules out for a library that keeps its own:
     * synced bytes lost (the deep check) and a state file that is neither the
     * old nor the new one. Where the unchanged library's run fails for the
     * protocol's own windows (a cut inside its round), a changed library
     * that fails for one of these as well is caught by it.
     */
    public static final List<String> EVIDENCE = List.of("the deep check", "the state files (damaged)",
            "a loss the library's check did not report");
    /** What failed a run, by the class of a cut trial's outcome in its records (series.jsonl). */
    private static final Map<String, String> BY_OUTCOME = byOutcome();

    private static Map<String, String> byOutcome() {
        Map<String, String> causes = new java.util.LinkedHashMap<>();
        causes.put("synced-bytes-lost", "the deep check");
        causes.put("state-files-damaged", "the state files (damaged)");
        causes.put("loss-not-reported", "a loss the library's check did not report");
        causes.put("unexplained", "an unexplained failure");
        return java.util.Collections.unmodifiableMap(causes);
    }

    /** The row's name (or "(unchanged)"), and the run. */
    public final String mutant;
    public final Mutant.Run run;
    /** The run's output folder, and its console (standard output and error of ./run). */
    public final Path out;
    public final Path console;

    public int exitStatus = -1;
    /** "passed", "failed", or null when the run left no summary (a usage error, a build folder missing). */
    public String verdict;
    /** What failed the run, or "" when it passed. */
    public String caughtBy = "";
    /** The same as classes, without their counts: "the deep check", "the state files (damaged)", .... */
    public final List<String> causes = new ArrayList<>();
    public long millis;
    private volatile Process process;

    public MutantRun(String mutant, Mutant.Run run, Path out) {
        this.mutant = mutant;
        this.run = run;
        this.out = out;
        this.console = out.resolveSibling(out.getFileName() + ".console.txt");
    }

    public boolean onMachine() {
        return run.device().startsWith("vm-");
    }

    public boolean passed() {
        return "passed".equals(verdict) && exitStatus == 0;
    }

    /** The command line: the project's ./run sync-reboot with the run's device and cut. */
    List<String> command(Path project) {
        List<String> command = new ArrayList<>(List.of(project.resolve("run").toString(), "sync-reboot"));
        command.addAll(run.arguments());
        command.addAll(List.of("--cycle-size", CYCLE_SIZE, "--quiet", "--out", out.toString()));
        if (!onMachine()) command.addAll(List.of("--tmpfs", TMPFS));
        return command;
    }

    /** Runs it to its end: ./run with FILESYS_BUILD and FILESYS_LIBRARY, then reads what it left. */
    public void execute(Path project, Path build, Path library) throws IOException, InterruptedException {
        Files.createDirectories(out.getParent());
        ProcessBuilder builder = new ProcessBuilder(command(project)).directory(project.toFile())
                .redirectErrorStream(true).redirectOutput(console.toFile())
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        builder.environment().put("FILESYS_BUILD", build.toString());
        builder.environment().put("FILESYS_LIBRARY", library.toString());
        long start = System.nanoTime();
        process = builder.start();
        try {
            exitStatus = process.waitFor();
        } finally {
            if (process.isAlive()) stop();
            millis = (System.nanoTime() - start) / 1_000_000;
        }
        judge();
    }

    /** Ends the run: SIGTERM to ./run, which winds its test down within 10 s, then SIGKILL after 20 s. */
    public void stop() {
        Process running = process;
        if (running == null || !running.isAlive()) return;
        running.destroy();
        try {
            if (!running.waitFor(20, java.util.concurrent.TimeUnit.SECONDS)) running.destroyForcibly();
        } catch (InterruptedException e) {
            running.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }

    /** Reads the verdict and what caused it from summary.json and the run's log. */
    void judge() throws IOException {
        Path summary = out.resolve("summary.json");
        if (!Files.isRegularFile(summary)) {
            verdict = null;
            caughtBy = "no summary: " + lastLine(console);
            return;
        }
        JsonNode root = new ObjectMapper().readTree(summary.toFile());
        verdict = root.path("verdict").asText();
        if (passed()) return;
        List<String> errors = new ArrayList<>();
        for (JsonNode error : root.path("errors")) errors.add(error.asText());
        String log = Files.isRegularFile(out.resolve("logcat.txt"))
                ? Files.readString(out.resolve("logcat.txt"), StandardCharsets.UTF_8) : "";
        // A series whose power was cut says per cut trial what failed; else the errors and the log tell.
        java.util.Set<String> classes = outcomeClasses(out.resolve("series.jsonl"));
        if (!classes.isEmpty()) {
            for (Map.Entry<String, String> cause : BY_OUTCOME.entrySet()) {
                if (classes.contains(cause.getKey())) causes.add(cause.getValue());
            }
        } else {
            if (errors.stream().anyMatch(e -> e.contains("deep check:"))) causes.add("the deep check");
            if (log.contains("[syncTest]: ERROR: state file ")) causes.add("the state files (damaged)");
            if (log.contains("Failed to check write files")) causes.add("the previous-round check");
        }
        if (errors.stream().anyMatch(e -> e.contains("its error state"))) causes.add("the library's state_error");
        if (errors.stream().anyMatch(e -> e.contains("did not end within"))) causes.add("the boot cap");
        if (errors.stream().anyMatch(e -> e.contains("ended with exit status"))) causes.add("a boot's exit status");
        List<String> shown = new ArrayList<>(causes);
        long failures = root.path("failures").asLong(0);
        if (failures != 0) {
            causes.add(OWN_COUNT);
            shown.add(OWN_COUNT + " (" + Long.toUnsignedString(failures) + ")");
        }
        if (causes.isEmpty()) {
            causes.add(errors.isEmpty() ? "exit status " + exitStatus : errors.get(0));
            shown.add(causes.get(0));
        }
        caughtBy = String.join(", ", shown);
    }

    /**
     * The classes of the cut trials that failed in a run's records (each
     * outcome's own and those it names beside it), or none without records.
     */
    static java.util.Set<String> outcomeClasses(Path records) throws IOException {
        java.util.Set<String> classes = new java.util.LinkedHashSet<>();
        if (!Files.isRegularFile(records)) return classes;
        ObjectMapper json = new ObjectMapper();
        for (String line : Files.readAllLines(records, StandardCharsets.UTF_8)) {
            JsonNode record;
            try {
                record = json.readTree(line);
            } catch (IOException e) {
                continue;  // a line cut short
            }
            if (record == null || !"outcome".equals(record.path("record").asText())) continue;
            String kind = record.path("outcome").asText();
            if (BY_OUTCOME.containsKey(kind)) classes.add(kind);
            for (JsonNode also : record.path("also")) {
                String other = also.asText();
                int colon = other.indexOf(':');
                if (colon > 0 && BY_OUTCOME.containsKey(other.substring(0, colon))) classes.add(other.substring(0, colon));
            }
        }
        return classes;
    }

    /** The verdict as the table shows it: PASSED (0), FAILED (1), or what the run ended with. */
    public String outcome() {
        if (verdict == null) return "no verdict (" + exitStatus + ")";
        return ("passed".equals(verdict) ? "PASSED" : "FAILED") + " (" + exitStatus + ")";
    }

    private static String lastLine(Path file) throws IOException {
        if (!Files.isRegularFile(file)) return "no output";
        List<String> lines = Files.readAllLines(file, StandardCharsets.UTF_8);
        for (int i = lines.size() - 1; i >= 0; i--) {
            if (!lines.get(i).isBlank()) return lines.get(i).strip();
        }
        return "no output";
    }
}

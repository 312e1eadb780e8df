package com.kelm.kalvoro.test.filesys.runner;

import com.fasterxml.jackson.databind.JsonNode;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The figures of one earlier run, read back from the summary.json of its
 * output folder: per figure the values of its whole runs (an item's time in
 * every pass that ran it without a failure or a stop; a thread's close time
 * or writing rate in every round), and the run's environment (kernel, file
 * system, mount options, commit), for comparing runs and gating on one.
 */
final class RunFigures {
    /** One figure: its name, its unit and the values of its whole runs. */
    record Figure(String name, String unit, List<Double> values) {
        double min() {
            return sorted().get(0);
        }

        /** The middle value, or the mean of the middle two. */
        double median() {
            List<Double> v = sorted();
            int n = v.size();
            return n % 2 == 1 ? v.get(n / 2) : (v.get(n / 2 - 1) + v.get(n / 2)) / 2;
        }

        double max() {
            return sorted().get(values.size() - 1);
        }

        /**
         * What an item's name in --tolerance and --ignore also covers: the file
         * API item whose rate this figure is ("read" for "read MiB/s"),
         * "latency" for a latency figure, or null.
         */
        String item() {
            if (isLatency(name)) return LATENCY;
            return name.endsWith(" " + unit) && name.length() > unit.length() + 1
                    ? name.substring(0, name.length() - unit.length() - 1) : null;
        }

        /** True for a time (a higher value is slower), false for a rate such as MiB/s (a lower value is slower). */
        boolean higherIsSlower() {
            return !unit.endsWith("/s");
        }

        private List<Double> sorted() {
            List<Double> v = new ArrayList<>(values);
            java.util.Collections.sort(v);
            return v;
        }
    }

    final Path folder;
    final String test;
    final String verdict;
    final Map<String, Figure> figures = new LinkedHashMap<>();
    /**
     * The environment facts that compare sets side by side, in order: kernel, file system, mount and file system
     * options, storage, commit, then the machine's (Environment.compareRows).
     */
    final Map<String, String> environment = new LinkedHashMap<>();

    private RunFigures(Path folder, String test, String verdict) {
        this.folder = folder;
        this.test = test;
        this.verdict = verdict;
    }

    /** Reads the run in {@code folder}; a folder without a readable summary.json is a usage error. */
    static RunFigures read(Path folder) throws RunError {
        Path file = folder.resolve("summary.json");
        JsonNode root;
        try {
            if (!Files.isRegularFile(file)) {
                throw new RunError(RunError.USAGE, "run: " + folder + " holds no summary.json; name the output folder of"
                        + " an earlier ./run (results/<date-time>/)");
            }
            root = JsonRenderer.MAPPER.readTree(file.toFile());
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot read " + file + " (" + Fmt.reason(e) + "); name the output"
                    + " folder of an earlier ./run");
        }
        if (root == null || !root.path("test").isTextual()) {
            throw new RunError(RunError.USAGE, "run: " + file + " is not the summary of a run (no \"test\" member)");
        }
        RunFigures run = new RunFigures(folder, root.path("test").asText(), root.path("verdict").asText("-"));
        JsonNode storage = root.path("storage");
        run.environment.put("kernel", text(root.path("kernel")));
        run.environment.put("file_system", text(storage.path("file_system")));
        run.environment.put("mount_options", text(storage.path("mount_options")));
        run.environment.put("file_system_options", text(storage.path("file_system_options")));
        run.environment.put("storage", text(storage.path("kind")) + " " + text(storage.path("path")));
        run.environment.put("tool_version", text(root.path("tool_version")));
        run.environment.putAll(Environment.compareRows(root.path("environment")));
        run.figures.putAll(figures(run.test, root.path("details")));
        return run;
    }

    /** The close-time test's figures: every thread's close time and writing rate. */
    static final String CLOSE_TIME = "close time";
    static final String WRITING_RATE = "writing rate";

    /** The names of the figures of {@code test}, as the summary, compare and the gate show them. */
    static List<String> names(RunOptions.Test test) {
        List<String> names = new ArrayList<>();
        if (test == RunOptions.Test.API) {
            names.addAll(LogLines.ITEMS);
            for (String item : LogLines.BYTE_ITEMS) names.add(item + " MiB/s");
        } else if (test == RunOptions.Test.SYNC_CLOSE) {
            names.addAll(List.of(CLOSE_TIME, WRITING_RATE));
        }
        return names;
    }

    /** The figures of a run of {@code test} from its summary.json's "details", without those of no whole run. */
    static Map<String, Figure> figures(String test, JsonNode details) {
        RunFigures run = new RunFigures(null, test, null);
        if (run.test.equals(RunOptions.Test.API.word)) {
            for (String name : names(RunOptions.Test.API)) {
                run.figures.put(name, new Figure(name, name.endsWith(" MiB/s") ? "MiB/s" : "us", new ArrayList<>()));
            }
            for (JsonNode row : details.path("item_runs")) {
                Figure figure = run.figures.get(row.path("item").asText());
                if (figure == null || !row.path("status").asText().equals("ok") || !row.path("time_us").isNumber()) {
                    continue;
                }
                double us = row.path("time_us").asDouble();
                figure.values.add(us);
                Figure rate = run.figures.get(figure.name + " MiB/s");
                if (rate != null && us > 0) rate.values.add(Storage.API_PASS_BYTES / (us / 1e6) / (1 << 20));
            }
        } else if (run.test.equals(RunOptions.Test.SYNC_CLOSE.word)) {
            Figure close = new Figure(CLOSE_TIME, "us", new ArrayList<>());
            Figure rate = new Figure(WRITING_RATE, "MiB/s", new ArrayList<>());
            for (JsonNode row : details.path("thread_times")) {
                if (row.path("close_us").isNumber() && row.path("close_us").asDouble() > 0) {
                    close.values.add(row.path("close_us").asDouble());
                }
                if (row.path("mib_per_s").isNumber()) rate.values.add(row.path("mib_per_s").asDouble());
            }
            run.figures.put(close.name, close);
            run.figures.put(rate.name, rate);
        }
        latencyFigures(run, details);
        run.figures.values().removeIf(figure -> figure.values.isEmpty());
        return run.figures;
    }

    /** The percentiles of a call that are figures of a run with --latency. */
    static final List<String> LATENCY_PERCENTILES = List.of("p50", "p99");
    /** The name that stands for every latency figure in --tolerance and --ignore. */
    static final String LATENCY = "latency";

    /** True for the name of a latency figure: "latency ITEM CALL p50" or "... p99". */
    static boolean isLatency(String name) {
        return name.matches("latency \\S+ \\S+ p(50|99)");
    }

    /**
     * The latency figures of a run with --latency: per item (or sync test
     * part) and call, the p50 and the p99 of each pass, round or boot, in
     * microseconds ("latency sync fsync p99"); the calls of the test's driver
     * outside the items and those that failed are no figures.
     */
    private static void latencyFigures(RunFigures run, JsonNode details) {
        for (JsonNode row : details.path("latency_periods")) {
            String part = row.has("item") ? row.path("item").asText() : row.path("part").asText();
            if (part.isEmpty() || part.equals("driver")) continue;
            for (String percentile : LATENCY_PERCENTILES) {
                JsonNode value = row.path(percentile + "_us");
                if (!value.isNumber()) continue;
                String name = "latency " + part + " " + row.path("call").asText() + " " + percentile;
                run.figures.computeIfAbsent(name, n -> new Figure(n, "us", new ArrayList<>())).values
                        .add(value.asDouble());
            }
        }
    }

    private static String text(JsonNode node) {
        return node.isMissingNode() || node.isNull() ? "-" : node.asText();
    }
}

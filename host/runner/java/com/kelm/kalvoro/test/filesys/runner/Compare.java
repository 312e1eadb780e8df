package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * ./run compare DIR...: the figures of earlier runs of one test side by
 * side, from their summary.json files. Per figure (a file API item's time,
 * write and read in MiB/s; the close-time test's close time and writing
 * rate) the median of each run, its ratio to the first run's, and a flag
 * where the change lies outside the pass-to-pass spread of both runs (the
 * other run's median beyond this run's min-max, and this run's beyond the
 * other's); then the environment facts, marked where the runs differ.
 * Written as compare.txt, compare.csv, compare-environment.csv,
 * compare.json and compare.html into --out DIR (new or empty; default
 * results/compare-DATE-TIME/, the next free name), each as a new file, and
 * printed.
 */
final class Compare {
    private Compare() {}

    static int run(RunOptions options) throws RunError, IOException {
        List<RunFigures> runs = new ArrayList<>();
        for (Path folder : options.compared) runs.add(RunFigures.read(folder));
        Set<String> tests = new LinkedHashSet<>();
        for (RunFigures run : runs) tests.add(run.test);
        if (tests.size() > 1) {
            throw new RunError(RunError.USAGE, "run: compare needs runs of one test; these are runs of "
                    + String.join(", ", tests) + " (./run --help)");
        }
        ReportModel.Table figures = figureTable(runs);
        ReportModel.Table environment = environmentTable(runs);

        Path root = Paths.get(System.getProperty("filesys.run.root", ".")).toAbsolutePath().normalize();
        OutputFolder folder = OutputFolder.claim(options.out, root.resolve("results"), "compare-"
                + ZonedDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd_HH-mm-ss")));
        Path out = folder.path;
        // The runner's mark in a folder it made, by which ./run clean knows it for a comparison's.
        RunLock.take(out, folder.made ? RunLock.Made.COMPARE : RunLock.Made.NOT_MADE, "output folder", "--out DIR",
                RunLock.Holder.of(System.getProperty("filesys.run.command", "./run compare"), ZonedDateTime.now()),
                marked -> { }).close();
        String text = text(runs, figures, environment);
        write(out, "compare.txt", text);
        write(out, "compare.csv", CsvRenderer.render(figures));
        write(out, "compare-environment.csv", CsvRenderer.render(environment));
        String json = json(runs, figures, environment);
        write(out, "compare.json", json);
        write(out, "compare.html", html(runs, figures, environment));
        System.out.print(switch (options.format) {
            case JSON -> json;
            case CSV -> CsvRenderer.render(figures);
            case TEXT -> text + "\nWritten:  " + out.resolve("compare.txt")
                    + " (also compare.csv, compare-environment.csv, compare.json, compare.html)\n";
        });
        return RunError.PASSED;
    }

    /** How to read the figures of a comparison of {@code runs}, said under its table. */
    static String how(List<RunFigures> runs) {
        boolean latency = runs.stream().anyMatch(run -> run.figures.keySet().stream().anyMatch(RunFigures::isLatency));
        return how(runs.get(0).test, latency);
    }

    /**
     * How to read the figures of a comparison of runs of {@code test};
     * {@code latency}: whether any of them has latency figures (--latency).
     */
    static String how(String test, boolean latency) {
        String ratio = " The ratio is the run's median over the first run's.";
        String latencyFigure = " A latency figure (runs with --latency) is the p50 or p99 of one call of one item or"
                + " part, in microseconds (lower is faster), over each pass, round or boot.";
        if (test.equals(RunOptions.Test.SYNC_REBOOT.word)) {
            String figures = "A series has no timed figures of its own: its verdict is what each boot left on the"
                    + " storage. Its figures here are those of --latency: the p50 or p99 of one call of one part of the"
                    + " sync test (the workers, their once-step), in microseconds (lower is faster), one value per"
                    + " boot; each median is over the series' boots." + ratio + " \"outside\" marks a change that lies"
                    + " outside the boot-to-boot spread of both runs: each median lies beyond the other run's min-max."
                    + " A run made without --latency has no figures, only its environment.";
            return latency ? figures : figures + " None of these runs was made with --latency, so only their"
                    + " environment is compared.";
        }
        String outside = ratio + " \"outside\" marks a change that lies outside the pass-to-pass spread of both runs:"
                + " each median lies beyond the other run's min-max." + latencyFigure;
        if (test.equals(RunOptions.Test.SYNC_CLOSE.word)) {
            return "Each median is over every thread of every round of the run: its close time, and its writing rate."
                    + outside + " The close time is in microseconds (lower is faster); the writing rate is in MiB/s"
                    + " (higher is faster) over the writing time, which includes the test's fixed pauses (50 ms after"
                    + " each chunk that does not end a cycle, 10 ms after each cycle).";
        }
        return "Each median is over the run's whole runs of the figure (an item in every pass that ran it without a"
                + " failure or a stop)." + outside + " Times are in microseconds (lower is faster), write and read in"
                + " MiB/s (higher is faster); chmod's time is that of 300 shell launches, write's includes a"
                + " system-wide sync() after each of its seven files, and read is a cached read.";
    }

    static ReportModel.Table figureTable(List<RunFigures> runs) {
        ReportModel.Table table = new ReportModel.Table("figures", "compare.csv", "Figures", ReportModel.Shown.BOTH)
                .column("figure", "figure", false).column("unit", "unit", false);
        for (int r = 0; r < runs.size(); r++) {
            table.column("run" + (r + 1) + "_median", "run " + (r + 1) + " median", true, Fmt::figureCell);
            if (r > 0) {
                table.column("run" + (r + 1) + "_ratio", "ratio", true, Compare::ratio);
                table.column("run" + (r + 1) + "_outside", "", false, v -> Boolean.TRUE.equals(v) ? "outside" : "");
            }
        }
        Set<String> names = new LinkedHashSet<>();
        for (RunFigures run : runs) names.addAll(run.figures.keySet());
        for (String name : names) {
            List<Object> row = new ArrayList<>();
            RunFigures.Figure first = runs.get(0).figures.get(name);
            row.add(name);
            String unit = null;
            for (RunFigures run : runs) {
                if (run.figures.containsKey(name)) unit = run.figures.get(name).unit();
            }
            row.add(unit);
            for (int r = 0; r < runs.size(); r++) {
                RunFigures.Figure figure = runs.get(r).figures.get(name);
                row.add(figure == null ? null : figure.median());
                if (r == 0) continue;
                Double ratio = figure == null || first == null || first.median() == 0 ? null
                        : figure.median() / first.median();
                boolean outside = figure != null && first != null && beyond(figure.median(), first)
                        && beyond(first.median(), figure);
                row.add(ratio);
                row.add(outside ? new ReportModel.Flagged(true) : false);
            }
            table.row(row.toArray());
        }
        return table;
    }

    /** True when {@code median} lies outside the min-max spread of {@code figure}. */
    private static boolean beyond(double median, RunFigures.Figure figure) {
        return median < figure.min() || median > figure.max();
    }

    private static String ratio(Object value) {
        return value instanceof Double number ? String.format(java.util.Locale.ROOT, "%.3f", number) : "-";
    }

    private static ReportModel.Table environmentTable(List<RunFigures> runs) {
        ReportModel.Table table = new ReportModel.Table("environment", "compare-environment.csv", "Environment",
                ReportModel.Shown.BOTH).column("fact", "fact", false);
        for (int r = 0; r < runs.size(); r++) table.column("run" + (r + 1), "run " + (r + 1), false);
        table.column("differs", "", false, v -> Boolean.TRUE.equals(v) ? "differs" : "");
        table.row(folderRow(runs, "folder", run -> run.folder.toString()));
        table.row(folderRow(runs, "verdict", run -> run.verdict));
        for (String fact : runs.get(0).environment.keySet()) {
            Object[] row = folderRow(runs, fact, run -> run.environment.getOrDefault(fact, "-"));
            boolean differs = false;
            // A load average differs from run to run; whether it was high (load_high) is what is marked.
            for (int r = 2; r < row.length - 1 && !Environment.MEASURED.contains(fact); r++) differs |= !row[r].equals(row[1]);
            if (differs) {
                for (int r = 1; r < row.length - 1; r++) row[r] = new ReportModel.Flagged(row[r]);
            }
            row[row.length - 1] = Environment.MEASURED.contains(fact) ? null : differs;
            table.row(row);
        }
        return table;
    }

    private static Object[] folderRow(List<RunFigures> runs, String fact, java.util.function.Function<RunFigures, String> of) {
        Object[] row = new Object[runs.size() + 2];
        row[0] = fact;
        for (int r = 0; r < runs.size(); r++) row[r + 1] = of.apply(runs.get(r));
        row[row.length - 1] = null;
        return row;
    }

    private static String text(List<RunFigures> runs, ReportModel.Table figures, ReportModel.Table environment) {
        StringBuilder text = new StringBuilder("Comparison of " + runs.size() + " runs of " + runs.get(0).test + "\n");
        for (int r = 0; r < runs.size(); r++) text.append("run ").append(r + 1).append(": ").append(runs.get(r).folder)
                .append('\n');
        text.append('\n').append(TextRenderer.table(figures)).append('\n').append(Fmt.wrap(how(runs), 100)).append('\n')
                .append("Environment:\n").append(TextRenderer.table(environment));
        long outside = figures.rows().stream().flatMap(row -> java.util.Arrays.stream(row))
                .filter(cell -> cell instanceof ReportModel.Flagged).count();
        text.append("\nChanges outside both runs' spread: ").append(outside).append('\n');
        String thin = thinRuns(runs);
        if (thin != null) text.append(Fmt.wrap(thin, 100));
        return text.toString();
    }

    /**
     * A warning when a run has a single whole run of some figure: its spread
     * is that one value, so every change of it is outside; or null.
     */
    static String thinRuns(List<RunFigures> runs) {
        List<String> thin = new ArrayList<>();
        for (int r = 0; r < runs.size(); r++) {
            for (RunFigures.Figure figure : runs.get(r).figures.values()) {
                if (figure.values().size() == 1) {
                    thin.add("run " + (r + 1));
                    break;
                }
            }
        }
        return thin.isEmpty() ? null : "A single whole run of some figures in " + String.join(", ", thin) + ": the spread"
                + " of one run is its one value, so any change of such a figure lies outside it. For a spread to compare"
                + " against, run more passes (./run api --passes 5) or rounds.";
    }

    private static String json(List<RunFigures> runs, ReportModel.Table figures, ReportModel.Table environment)
            throws IOException {
        Map<String, Object> root = new LinkedHashMap<>();
        root.put("schema_version", JsonRenderer.SCHEMA_VERSION);
        root.put("tool_version", System.getProperty("filesys.run.version"));
        root.put("test", runs.get(0).test);
        root.put("runs", runs.stream().map(run -> run.folder.toString()).toList());
        root.put("figures", rows(figures));
        root.put("environment", rows(environment));
        root.put("how", how(runs));
        root.put("warning", thinRuns(runs));
        return JsonRenderer.MAPPER.writerWithDefaultPrettyPrinter().writeValueAsString(root) + "\n";
    }

    private static List<Map<String, Object>> rows(ReportModel.Table table) {
        List<Map<String, Object>> rows = new ArrayList<>();
        for (Object[] row : table.rows()) {
            Map<String, Object> entry = new LinkedHashMap<>();
            for (int c = 0; c < row.length; c++) entry.put(table.columns().get(c).key(), JsonRenderer.plain(row[c]));
            rows.add(entry);
        }
        return rows;
    }

    /**
     * One small chart per figure: a bar per run at its median, a whisker
     * from its min to its max over the whole runs, the bar of a run whose
     * change lies outside both runs' spread in the colour that marks it.
     */
    static ReportModel.Multiples figureCharts(List<RunFigures> runs) {
        List<String> labels = new ArrayList<>();
        for (int r = 0; r < runs.size(); r++) labels.add("run " + (r + 1));
        Set<String> names = new LinkedHashSet<>();
        for (RunFigures run : runs) names.addAll(run.figures.keySet());
        ReportModel.Multiples charts = new ReportModel.Multiples("Medians and spreads");
        for (String name : names) {
            Double[] median = new Double[runs.size()];
            Double[] low = new Double[runs.size()];
            Double[] high = new Double[runs.size()];
            String[] status = new String[runs.size()];
            String[] colours = new String[runs.size()];
            String unit = null;
            RunFigures.Figure first = runs.get(0).figures.get(name);
            for (int r = 0; r < runs.size(); r++) {
                RunFigures.Figure figure = runs.get(r).figures.get(name);
                colours[r] = HtmlRenderer.PALETTE[0];
                if (figure == null) continue;
                unit = figure.unit();
                median[r] = figure.median();
                low[r] = figure.min();
                high[r] = figure.max();
                if (r > 0 && first != null && beyond(figure.median(), first) && beyond(first.median(), figure)) {
                    status[r] = "outside";
                    colours[r] = HtmlRenderer.OUTSIDE_COLOUR;
                }
            }
            charts.add(new ReportModel.Chart(null, name + " (" + unit + ")", unit, unit, false, labels))
                    .series("median", median, status, colours, low, high);
        }
        return charts;
    }

    private static String html(List<RunFigures> runs, ReportModel.Table figures, ReportModel.Table environment)
            throws IOException {
        StringBuilder out = new StringBuilder("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                + "<title>Comparison</title>\n<style>\n" + HtmlRenderer.STYLE + "\n</style>\n<script>\n"
                + HtmlRenderer.chartJs() + "\n</script>\n</head>\n<body>\n");
        out.append("<h1>Comparison of ").append(runs.size()).append(" runs of ").append(HtmlRenderer.esc(runs.get(0).test))
                .append("</h1>\n<ol>\n");
        for (RunFigures run : runs) out.append("<li>").append(HtmlRenderer.esc(run.folder.toString())).append("</li>\n");
        out.append("</ol>\n");
        ReportModel.Multiples charts = figureCharts(runs);
        out.append("<h2>").append(HtmlRenderer.esc(charts.heading())).append("</h2>\n");
        HtmlRenderer.multiples(out, charts);
        out.append("<p class=\"legend\"><span class=\"key whole\"></span>the run's median<span class=\"key range\">"
                + "</span>its min to max<span class=\"key outside\"></span>a change outside both runs' spread</p>\n");
        out.append("<h2>Figures</h2>\n");
        HtmlRenderer.table(out, figures);
        out.append("<p class=\"note\">").append(HtmlRenderer.esc(how(runs))).append("</p>\n");
        String thin = thinRuns(runs);
        if (thin != null) out.append("<p class=\"note\">").append(HtmlRenderer.esc(thin)).append("</p>\n");
        out.append("<h2>Environment</h2>\n");
        HtmlRenderer.table(out, environment);
        out.append("<script>\n").append(HtmlRenderer.SCRIPT).append("\n</script>\n</body>\n</html>\n");
        return out.toString();
    }

    private static void write(Path out, String name, String text) throws IOException {
        OutputFolder.writeNew(out, name, text);
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * report.html: one self-contained page (its style, the charting library
 * and its data inline; nothing is loaded from anywhere), with the verdict,
 * the facts of the run, the test's sections and links to the files beside
 * it. Each chart is a canvas that Debian's Chart.js draws from the data in
 * its data-chart attribute; the page then lists what it drew below the
 * canvas (hidden), one entry per bar, for readers that have no canvas.
 */
final class HtmlRenderer {
    /** Where Debian's libjs-chart.js keeps the browser build (UMD) of Chart.js: chart.umd.js from version 4 on. */
    private static final List<String> CHART_JS = List.of("/usr/share/javascript/chart.js/chart.umd.js",
            "/usr/share/javascript/chart.js/chart.min.js", "/usr/share/javascript/chart.js/chart.js");
    static final String[] PALETTE = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1",
        "#ff9da7", "#9c755f", "#bab0ac"};

    static final String STYLE = String.join("\n",
            "body { font-family: sans-serif; margin: 24px; color: #222; background: #fafafa; }",
            "h1 { font-size: 22px; margin-bottom: 4px; }",
            "h2 { font-size: 18px; margin-top: 28px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }",
            ".verdict { display: inline-block; padding: 6px 12px; border-radius: 4px; font-weight: bold; }",
            ".passed { background: #dff0d8; color: #2b542c; }",
            ".failed { background: #f2dede; color: #843534; }",
            "table { border-collapse: collapse; margin: 8px 0; background: #fff; }",
            "th, td { border: 1px solid #ddd; padding: 3px 8px; font-size: 13px; }",
            "th { background: #f0f0f0; text-align: left; }",
            "td.r { text-align: right; font-variant-numeric: tabular-nums; }",
            "td.bad { color: #a94442; font-weight: bold; }",
            "canvas.chart { display: block; margin: 10px 0; border: 1px solid #ddd; background: #fff; }",
            "pre { background: #fff; border: 1px solid #ddd; padding: 8px; font-size: 12px; overflow-x: auto; }",
            "p.note { font-size: 13px; color: #555; max-width: 900px; }");

    /** Draws every chart of the page and lists the bars it drew. */
    private static final String SCRIPT = String.join("\n",
            "for (const canvas of document.querySelectorAll('canvas[data-chart]')) {",
            "  const spec = JSON.parse(canvas.dataset.chart);",
            "  const chart = new Chart(canvas, {",
            "    type: 'bar',",
            "    data: {labels: spec.categories, datasets: spec.series.map(s => ({label: s.name, data: s.values,",
            "      backgroundColor: s.colours, status: s.status}))},",
            "    options: {animation: false, responsive: false, scales: {",
            "      x: {ticks: {autoSkip: false, maxRotation: 35, minRotation: 35}},",
            "      y: {type: spec.log ? 'logarithmic' : 'linear', beginAtZero: !spec.log, max: spec.log ? 10 **",
            "        Math.ceil(Math.log10(Math.max(1, ...spec.series.flatMap(s => s.values)))) : undefined,",
            "        title: {display: true, text: spec.axis + (spec.log ? ' (log scale)' : '')}}},",
            "      plugins: {title: {display: true, text: spec.title, align: 'start'},",
            "        legend: {display: spec.series.length > 1},",
            "        tooltip: {callbacks: {label: c => c.dataset.label + ': ' + c.formattedValue + ' ' + spec.unit",
            "          + (c.dataset.status[c.dataIndex] ? '; ' + c.dataset.status[c.dataIndex] : '')}}}}",
            "  });",
            "  const drawn = document.createElement('ul');",
            "  drawn.className = 'drawn';",
            "  drawn.hidden = true;",
            "  chart.data.datasets.forEach((set, d) => chart.getDatasetMeta(d).data.forEach((bar, i) => {",
            "    if (set.data[i] === null || bar.skip || !Number.isFinite(bar.y)) return;",
            "    const entry = document.createElement('li');",
            "    Object.assign(entry.dataset, {chart: spec.title, series: set.label, category: spec.categories[i],",
            "      value: set.data[i], status: set.status[i] || 'ok', fill: bar.options.backgroundColor});",
            "    drawn.append(entry);",
            "  }));",
            "  canvas.after(drawn);",
            "}");

    private HtmlRenderer() {}

    static String esc(String text) {
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;");
    }

    static String render(Summary summary) throws IOException {
        ReportModel model = summary.model;
        StringBuilder out = new StringBuilder();
        out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>").append(esc(model.title))
                .append("</title>\n<style>\n").append(STYLE).append("\n</style>\n<script>\n").append(chartJs())
                .append("\n</script>\n</head>\n<body>\n");
        out.append("<h1>").append(esc(model.title)).append("</h1>\n");
        out.append("<p><span class=\"verdict ").append(summary.passed() ? "passed" : "failed").append("\">")
                .append(esc(summary.verdict())).append("</span></p>\n<table>\n");
        String[][] facts = {{"What ran", model.headline}, {"Command", summary.command},
            {"Storage", summary.storageText()}, {"Started", summary.startedText()},
            {"Took", Fmt.duration(summary.durationMillis)}, {"Failures counted", LibraryContract.show(summary.report.failures)}};
        for (String[] fact : facts) {
            out.append("<tr><th>").append(esc(fact[0])).append("</th><td>").append(esc(fact[1])).append("</td></tr>\n");
        }
        out.append("</table>\n");
        for (ReportModel.Part part : model.parts) {
            if (part instanceof ReportModel.Table table && table.shown().html) {
                heading(out, table.heading());
                table(out, table);
            } else if (part instanceof ReportModel.Chart chart) {
                heading(out, chart.heading());
                chart(out, chart);
            } else if (part instanceof ReportModel.Note note && note.shown().html) {
                out.append("<p class=\"note\">").append(esc(note.text())).append("</p>\n");
            } else if (part instanceof ReportModel.Lines lines && !lines.lines().isEmpty()) {
                heading(out, lines.heading());
                out.append("<pre>").append(esc(String.join("\n", lines.lines()))).append("</pre>\n");
            }
        }
        list(out, "Errors", summary.report.errors);
        list(out, "Notes", summary.report.notes);
        out.append("<h2>Files</h2>\n<ul>\n");
        for (String[] file : summary.files()) {
            out.append("<li><a href=\"").append(esc(file[1])).append("\">").append(esc(file[1])).append("</a> ")
                    .append(esc(file[0])).append("</li>\n");
        }
        out.append("</ul>\n<script>\n").append(SCRIPT).append("\n</script>\n</body>\n</html>\n");
        return out.toString();
    }

    /** The text of Chart.js, to be inlined: the first of Debian's browser builds that is there. */
    private static String chartJs() throws IOException {
        for (String candidate : CHART_JS) {
            if (!Files.isRegularFile(Paths.get(candidate))) continue;
            // Inline, the library's text must not end the script element early.
            return Files.readString(Paths.get(candidate), StandardCharsets.UTF_8).replace("</script", "<\\/script");
        }
        throw new IOException("the charting library Chart.js is missing (" + CHART_JS + "); install Debian's"
                + " libjs-chart.js (host/setup/install-deps)");
    }

    private static void heading(StringBuilder out, String heading) {
        if (heading != null) out.append("<h2>").append(esc(heading)).append("</h2>\n");
    }

    static void table(StringBuilder out, ReportModel.Table table) {
        out.append("<table>\n<tr>");
        for (ReportModel.Column column : table.columns()) {
            if (column.label() != null) out.append("<th>").append(esc(column.label())).append("</th>");
        }
        out.append("</tr>\n");
        for (Object[] row : table.rows()) {
            out.append("<tr>");
            for (int c = 0; c < row.length; c++) {
                ReportModel.Column column = table.columns().get(c);
                if (column.label() == null) continue;
                String cls = ((column.right() ? "r " : "") + (row[c] instanceof ReportModel.Flagged ? "bad" : "")).trim();
                out.append(cls.isEmpty() ? "<td>" : "<td class=\"" + cls + "\">").append(esc(column.show(row[c])))
                        .append("</td>");
            }
            out.append("</tr>\n");
        }
        out.append("</table>\n");
    }

    private static void chart(StringBuilder out, ReportModel.Chart chart) throws IOException {
        List<Map<String, Object>> series = new ArrayList<>();
        for (int s = 0; s < chart.series().size(); s++) {
            ReportModel.Series one = chart.series().get(s);
            Double[] values = new Double[chart.categories().size()];
            String[] colours = new String[values.length];
            for (int c = 0; c < values.length; c++) {
                Double value = one.values()[c];
                boolean drawn = value != null && Double.isFinite(value) && (chart.logarithmic() ? value > 0 : value >= 0);
                values[c] = drawn ? value : null;
                colours[c] = one.colours()[c] != null ? one.colours()[c] : PALETTE[s % PALETTE.length];
            }
            series.add(Map.of("name", one.name(), "values", values, "status", one.status(), "colours", colours));
        }
        String spec = JsonRenderer.MAPPER.writeValueAsString(Map.of("title", chart.title(), "axis", chart.axis(), "unit",
                chart.unit(), "log", chart.logarithmic(), "categories", chart.categories(), "series", series));
        int bars = Math.max(1, chart.series().size());
        double groupWidth = bars * Math.max(4, Math.min(28, 220.0 / bars)) + 14;
        int width = (int) Math.max(560, 110 + chart.categories().size() * groupWidth);
        out.append("<canvas class=\"chart\" width=\"").append(width).append("\" height=\"340\" role=\"img\" aria-label=\"")
                .append(esc(chart.title())).append("\" data-chart=\"").append(esc(spec)).append("\"></canvas>\n");
    }

    private static void list(StringBuilder out, String heading, List<String> items) {
        if (items.isEmpty()) return;
        out.append("<h2>").append(heading).append("</h2>\n<ul>\n");
        for (String item : items) out.append("<li>").append(esc(item)).append("</li>\n");
        out.append("</ul>\n");
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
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
    /** The verdict's backgrounds, under white text: contrast 6.6 and 7.8 to 1 (4.5 is the usual floor for text). */
    static final String PASSED_COLOUR = "#1e6b34";
    static final String FAILED_COLOUR = "#a4161a";
    /** A compared figure whose change lies outside both runs' spread. */
    static final String OUTSIDE_COLOUR = "#e15759";

    static final String STYLE = String.join("\n",
            // A word longer than its line (a path) breaks rather than run off a narrow page.
            "body { font-family: sans-serif; margin: 24px; color: #222; background: #fafafa; overflow-wrap: break-word; }",
            "h1 { font-size: 22px; margin-bottom: 4px; }",
            "h2 { font-size: 18px; margin-top: 28px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }",
            // The verdict in plain colours of strong contrast: white on dark green or dark red.
            ".verdict { display: inline-block; max-width: 100%; box-sizing: border-box; padding: 6px 12px; border-radius: 4px;",
            "  font-weight: bold; font-size: 16px; }",
            ".verdict.passed { background: " + PASSED_COLOUR + "; color: #fff; }",
            ".verdict.failed { background: " + FAILED_COLOUR + "; color: #fff; }",
            // A table wider than the page scrolls in its own box; a long word (a path, an option list) breaks.
            "div.table { max-width: 100%; overflow-x: auto; }",
            "table { border-collapse: collapse; margin: 8px 0; background: #fff; }",
            "th, td { border: 1px solid #ddd; padding: 3px 8px; font-size: 13px; }",
            "td.long { overflow-wrap: anywhere; min-width: 12em; }",
            "th { background: #f0f0f0; text-align: left; }",
            "td.r { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }",
            "td.bad { color: #a94442; font-weight: bold; }",
            "div.chart { position: relative; width: 100%; max-width: 1400px; height: 360px; margin: 10px 0;",
            // A canvas laid out before the window took its width is redrawn at the box's width a
            // moment later; until then it stays inside its box.
            "  border: 1px solid #ddd; background: #fff; box-sizing: border-box; overflow: hidden; }",
            "div.multiples { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(320px, 100%), 1fr));",
            "  gap: 8px; max-width: 1400px; }",
            "div.multiples div.chart { height: 220px; margin: 0; }",
            "p.legend { font-size: 12px; color: #555; margin: 2px 0 10px; }",
            "span.key { display: inline-block; width: 14px; height: 10px; margin: 0 4px 0 12px; border: 2px solid #4e79a7;",
            "  vertical-align: middle; }",
            "span.key.whole { background: #4e79a7; } span.key.cut { background: #fff; }",
            "span.key.failed { background: repeating-linear-gradient(135deg, #4e79a7 0 2px, #fff 2px 5px); }",
            "span.key.outside { background: " + OUTSIDE_COLOUR + "; border-color: " + OUTSIDE_COLOUR + "; }",
            "span.key.range { width: 2px; height: 14px; margin-left: 18px; background: #222; border: 0; }",
            "pre { background: #fff; border: 1px solid #ddd; padding: 8px; font-size: 12px; overflow-x: auto; }",
            "p.note { font-size: 13px; color: #555; max-width: 900px; }");

    /** Draws every chart of the page and lists the bars it drew. */
    static final String SCRIPT = String.join("\n",
            "const fmt = v => Number(v).toLocaleString('en-US', {maximumFractionDigits: 2});",
            "// A bar's range (min to max) as a whisker with caps, over the bar.",
            "const ranges = {id: 'ranges', afterDatasetsDraw(chart) {",
            "  const g = chart.ctx, y = chart.scales.y;",
            "  chart.data.datasets.forEach((set, d) => {",
            "    if (!set.low) return;",
            "    chart.getDatasetMeta(d).data.forEach((bar, i) => {",
            "      if (set.low[i] === null || set.high[i] === null) return;",
            "      const top = y.getPixelForValue(set.high[i]), bottom = y.getPixelForValue(set.low[i]);",
            "      g.save(); g.strokeStyle = '#222'; g.lineWidth = 1.5; g.beginPath();",
            "      g.moveTo(bar.x, top); g.lineTo(bar.x, bottom);",
            "      g.moveTo(bar.x - 6, top); g.lineTo(bar.x + 6, top); g.moveTo(bar.x - 6, bottom); g.lineTo(bar.x + 6, bottom);",
            "      g.stroke(); g.restore();",
            "    });",
            "  });",
            "}};",
            "function hatch(colour) {",
            "  const c = document.createElement('canvas'); c.width = c.height = 8;",
            "  const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 8, 8);",
            "  g.strokeStyle = colour; g.lineWidth = 2; g.beginPath(); g.moveTo(0, 8); g.lineTo(8, 0); g.stroke();",
            "  return g.createPattern(c, 'repeat');",
            "}",
            "for (const canvas of document.querySelectorAll('canvas[data-chart]')) {",
            "  const spec = JSON.parse(canvas.dataset.chart);",
            "  const line = spec.kind === 'line';",
            "  // A whole run is filled; one cut short by a stop is hollow, one that counted a failure hatched.",
            "  const marked = x => x === 'cut' || x === 'failed';",
            "  const fill = (s, i) => s.status[i] === 'cut' ? '#ffffff' : s.status[i] === 'failed' ? hatch(s.colours[i])",
            "    : s.colours[i];",
            "  const chart = new Chart(canvas, {",
            "    type: line ? 'line' : 'bar',",
            "    data: {labels: spec.categories, datasets: spec.series.map(s => ({label: s.name, data: s.values,",
            "      backgroundColor: s.values.map((v, i) => fill(s, i)), borderColor: line ? s.colours[0] : s.colours,",
            "      borderWidth: s.status.map(x => marked(x) ? 2 : (line ? 2 : 0)),",
            "      pointRadius: s.status.map(x => marked(x) ? 5 : 3),",
            "      pointStyle: s.status.map(x => x === 'failed' ? 'crossRot' : 'circle'), spanGaps: false,",
            "      status: s.status, low: s.low, high: s.high}))},",
            "    plugins: [ranges],",
            "    options: {animation: false, responsive: true, maintainAspectRatio: false, scales: {",
            "      x: {ticks: {autoSkip: line || spec.small, maxRotation: spec.small ? 0 : 35, minRotation: line || spec.small ? 0 : 35}},",
            "      y: {type: spec.log ? 'logarithmic' : 'linear', beginAtZero: !spec.log, suggestedMax: spec.top,",
            "        // Counts (a chart without a unit) have whole ticks; a log axis labels its powers of ten.",
            "        ticks: {precision: spec.unit === '' ? 0 : undefined,",
            "          callback: v => spec.log && Math.abs(Math.log10(v) % 1) > 1e-9 ? '' : fmt(v)},",
            "        title: {display: true, text: spec.axis + (spec.log ? ' (log scale)' : '')}}},",
            "      plugins: {title: {display: true, text: spec.title, align: 'start'},",
            "        legend: {display: spec.series.length > 1},",
            "        tooltip: {callbacks: {label: c => c.dataset.label + ': ' + fmt(c.raw) + ' ' + spec.unit",
            "          + (c.dataset.status[c.dataIndex] ? '; ' + c.dataset.status[c.dataIndex] : '')}}}}",
            "  });",
            "  const drawn = document.createElement('ul');",
            "  drawn.className = 'drawn';",
            "  drawn.hidden = true;",
            "  chart.data.datasets.forEach((set, d) => chart.getDatasetMeta(d).data.forEach((bar, i) => {",
            "    if (set.data[i] === null || bar.skip || !Number.isFinite(bar.y)) return;",
            "    const entry = document.createElement('li');",
            "    const f = bar.options.backgroundColor;",
            "    Object.assign(entry.dataset, {chart: spec.title, series: set.label, category: spec.categories[i],",
            "      value: set.data[i], status: set.status[i] || 'ok', fill: typeof f === 'string' ? f : 'hatched'});",
            "    if (set.low && set.low[i] !== null) Object.assign(entry.dataset, {low: set.low[i], high: set.high[i]});",
            "    drawn.append(entry);",
            "  }));",
            "  canvas.parentElement.after(drawn);",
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
                .append(esc(summary.verdict())).append("</span></p>\n");
        String[][] facts = {{"What ran", model.headline}, {"Command", summary.command},
            {"Storage", summary.storageText()}, {"Started", summary.startedText()},
            {"Took", Fmt.duration(summary.durationMillis)}, {"Failures counted", LibraryContract.show(summary.report.failures)
                    + (summary.report.explainedFailures == 0 ? "" : " (and " + LibraryContract.show(
                    summary.report.explainedFailures) + " explained by cuts inside the protocol's windows)")}};
        List<String[]> rows = new ArrayList<>(List.of(facts));
        rows.addAll(3, summary.environment.lines());
        out.append("<div class=\"table\"><table>\n");
        for (String[] fact : rows) {
            out.append("<tr><th>").append(esc(fact[0])).append("</th>").append(cell(null, fact[1])).append("</tr>\n");
        }
        out.append("</table></div>\n");
        for (ReportModel.Part part : model.parts) {
            if (part instanceof ReportModel.Table table && table.shown().html) {
                heading(out, table.heading());
                table(out, table);
            } else if (part instanceof ReportModel.Chart chart) {
                heading(out, chart.heading());
                chart(out, chart);
            } else if (part instanceof ReportModel.Multiples multiples) {
                heading(out, multiples.heading());
                multiples(out, multiples);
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
    static String chartJs() throws IOException {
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
        out.append("<div class=\"table\"><table>\n<tr>");
        for (ReportModel.Column column : table.columns()) {
            if (column.label() != null) out.append("<th>").append(esc(column.label())).append("</th>");
        }
        out.append("</tr>\n");
        for (Object[] row : table.rows()) {
            out.append("<tr>");
            for (int c = 0; c < row.length; c++) {
                ReportModel.Column column = table.columns().get(c);
                if (column.label() == null) continue;
                out.append(cell((column.right() ? "r " : "") + (row[c] instanceof ReportModel.Flagged ? "bad" : ""),
                        column.show(row[c])));
            }
            out.append("</tr>\n");
        }
        out.append("</table></div>\n");
    }

    /** A word this long (a path, an option list, a commit) may break anywhere, so that its table fits the page. */
    private static final java.util.regex.Pattern LONG_WORD = java.util.regex.Pattern.compile("\\S{28,}");

    /** A table cell of {@code text} with the classes {@code classes} (null or blank: none), and "long" for a long word. */
    private static String cell(String classes, String text) {
        String cls = ((classes == null ? "" : classes) + (LONG_WORD.matcher(text).find() ? " long" : "")).trim()
                .replaceAll(" +", " ");
        return (cls.isEmpty() ? "<td>" : "<td class=\"" + cls + "\">") + esc(text) + "</td>";
    }

    private static void chart(StringBuilder out, ReportModel.Chart chart) throws IOException {
        legend(out, canvas(out, chart, false), chart.line());
    }

    /** Small multiples: a grid of small charts, and one legend under them. */
    static void multiples(StringBuilder out, ReportModel.Multiples multiples) throws IOException {
        out.append("<div class=\"multiples\">\n");
        boolean marked = false;
        boolean line = false;
        for (ReportModel.Chart chart : multiples.charts()) {
            marked |= canvas(out, chart, true);
            line |= chart.line();
        }
        out.append("</div>\n");
        legend(out, marked, line);
    }

    /** The legend of hollow and hatched runs, where a chart has such a run. */
    private static void legend(StringBuilder out, boolean marked, boolean line) {
        if (!marked) return;
        out.append("<p class=\"legend\"><span class=\"key whole\"></span>whole run<span class=\"key cut\"></span>"
                + "cut short by a stop (hollow)<span class=\"key failed\"></span>counted a failure (hatched"
                + (line ? ", a cross" : "") + ")</p>\n");
    }

    /**
     * A chart's canvas with its data, for the page's script to draw; true
     * when it has a run cut short or one that counted a failure.
     */
    private static boolean canvas(StringBuilder out, ReportModel.Chart chart, boolean small) throws IOException {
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
            Map<String, Object> entry = new LinkedHashMap<>();
            entry.put("name", one.name());
            entry.put("values", values);
            entry.put("status", one.status());
            entry.put("colours", colours);
            if (one.low() != null) {
                entry.put("low", one.low());
                entry.put("high", one.high());
            }
            series.add(entry);
        }
        // A logarithmic axis only where the values span more than a factor of 1,000.
        double low = Double.MAX_VALUE;
        double high = 0;
        boolean marked = false;
        boolean ranges = false;
        for (ReportModel.Series one : chart.series()) {
            ranges |= one.high() != null;
            for (int c = 0; c < one.values().length; c++) {
                Double v = one.values()[c];
                if (v != null && Double.isFinite(v) && v > 0) {
                    low = Math.min(low, v);
                    high = Math.max(high, v);
                }
                // A range's top must fit on the axis too.
                Double top = one.high() == null ? null : one.high()[c];
                if (top != null && Double.isFinite(top)) high = Math.max(high, top);
                marked |= v != null && ("cut".equals(one.status()[c]) || "failed".equals(one.status()[c]));
            }
        }
        boolean log = chart.logarithmic() && high > 0 && high / low > 1000;
        Map<String, Object> spec = new LinkedHashMap<>();
        spec.put("title", chart.title());
        spec.put("axis", chart.axis());
        spec.put("unit", chart.unit());
        spec.put("log", log);
        spec.put("kind", chart.line() ? "line" : "bar");
        spec.put("small", small);
        // The axis reaches the top of every range's whisker.
        spec.put("top", ranges && high > 0 ? high : null);
        spec.put("categories", chart.categories());
        spec.put("series", series);
        out.append("<div class=\"chart\"><canvas class=\"chart\" role=\"img\" aria-label=\"").append(esc(chart.title()))
                .append("\" data-chart=\"").append(esc(JsonRenderer.MAPPER.writeValueAsString(spec)))
                .append("\"></canvas></div>\n");
        return marked;
    }

    private static void list(StringBuilder out, String heading, List<String> items) {
        if (items.isEmpty()) return;
        out.append("<h2>").append(heading).append("</h2>\n<ul>\n");
        for (String item : items) out.append("<li>").append(esc(item)).append("</li>\n");
        out.append("</ul>\n");
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;

/**
 * One test's report as data, built once from what the run left and rendered
 * by one renderer per output (summary.txt, the CSV files, summary.json,
 * report.html): the test's facts, then its parts in reading order. A part is
 * a typed table, a chart, a note or a list of lines; each says where it is
 * shown. Cells hold typed values (numbers, texts, booleans, null); the
 * renderers format them.
 */
final class ReportModel {
    /** Where a part is shown: in summary.txt, in report.html, in both, or in neither (CSV and JSON only). */
    enum Shown {
        TEXT(true, false), HTML(false, true), BOTH(true, true), NONE(false, false);

        final boolean text;
        final boolean html;

        Shown(boolean text, boolean html) {
            this.text = text;
            this.html = html;
        }
    }

    /** A part of the report. */
    sealed interface Part permits Table, Chart, Multiples, Note, Lines {}

    /**
     * A column: its key (the CSV header and the JSON member name; null: shown
     * in summary.txt and report.html only), its label there (null: in CSV and
     * JSON only), whether it is right-aligned, whether the CSV file has it
     * (else summary.json only), and how a value reads in text and HTML.
     */
    record Column(String key, String label, boolean right, boolean csv, Function<Object, String> format) {
        String show(Object value) {
            return format.apply(value instanceof Flagged flagged ? flagged.value() : value);
        }
    }

    /** A cell value that report.html marks as bad (a failed or cut run, a missing block). */
    record Flagged(Object value) {}

    /**
     * A table: its JSON key (null: not in summary.json), its CSV file (null:
     * none), its heading in report.html (null: continues the section before)
     * and where it is shown; columns and rows are added after.
     */
    record Table(String key, String csv, String heading, Shown shown, List<Column> columns, List<Object[]> rows)
            implements Part {
        Table(String key, String csv, String heading, Shown shown) {
            this(key, csv, heading, shown, new ArrayList<>(), new ArrayList<>());
        }

        /** A column whose values are shown as they are ("-" for none). */
        Table column(String key, String label, boolean right) {
            return column(key, label, right, Fmt::cell);
        }

        Table column(String key, String label, boolean right, Function<Object, String> format) {
            columns.add(new Column(key, label, right, key != null, format));
            return this;
        }

        /** A column of summary.json that the CSV file leaves out. */
        Table jsonColumn(String key, String label, boolean right) {
            columns.add(new Column(key, label, right, false, Fmt::cell));
            return this;
        }

        Table row(Object... cells) {
            if (cells.length != columns.size()) throw new IllegalArgumentException("a row of " + cells.length + " cells");
            rows.add(cells);
            return this;
        }
    }

    /**
     * A bar chart of report.html: one group per category, one bar per series;
     * a value of null draws no bar. A point's status (null for a whole run,
     * else "cut", "failed", ...) and colour (null for the series' own) go
     * with it to the page.
     */
    record Chart(String heading, String title, String axis, String unit, boolean logarithmic, boolean line,
            List<String> categories, List<Series> series) implements Part {
        /**
         * A bar chart; {@code logarithmic}: its axis may be logarithmic, which
         * it is where the values span more than a factor of 1,000.
         */
        Chart(String heading, String title, String axis, String unit, boolean logarithmic, List<String> categories) {
            this(heading, title, axis, unit, logarithmic, false, List.copyOf(categories), new ArrayList<>());
        }

        /** The same chart drawn as one line per series across the categories (a trend across passes). */
        Chart asLines() {
            return new Chart(heading, title, axis, unit, logarithmic, true, categories, series);
        }

        Chart series(String name, Double[] values, String[] status, String[] colours) {
            return series(name, values, status, colours, null, null);
        }

        /** A series whose every bar also shows a range, from {@code low} to {@code high} (null: none), as a whisker. */
        Chart series(String name, Double[] values, String[] status, String[] colours, Double[] low, Double[] high) {
            int n = categories.size();
            series.add(new Series(name, Arrays.copyOf(values, n), status == null ? new String[n] : Arrays.copyOf(status, n),
                    colours == null ? new String[n] : Arrays.copyOf(colours, n),
                    low == null ? null : Arrays.copyOf(low, n), high == null ? null : Arrays.copyOf(high, n)));
            return this;
        }
    }

    /** A series of a chart: per category its value, status, colour and, where it has one, its range. */
    record Series(String name, Double[] values, String[] status, String[] colours, Double[] low, Double[] high) {
        Series(String name, Double[] values, String[] status, String[] colours) {
            this(name, values, status, colours, null, null);
        }
    }

    /**
     * Small multiples: one small chart per figure, side by side in a grid as
     * the page's width allows, each on its own axis, under one heading and
     * one legend.
     */
    record Multiples(String heading, List<Chart> charts) implements Part {
        Multiples(String heading) {
            this(heading, new ArrayList<>());
        }

        Chart add(Chart chart) {
            charts.add(chart);
            return chart;
        }
    }

    /** A paragraph on how to read the part before it. */
    record Note(String text, Shown shown) implements Part {}

    /** Lines quoted from the log: shown under a heading, and in summary.json under {@code key} (null: not there). */
    record Lines(String key, String heading, List<String> lines) implements Part {}

    final String title;
    final String headline;
    /** The test's facts for summary.json (mode, parameters, totals), in order. */
    final Map<String, Object> facts = new LinkedHashMap<>();
    final List<Part> parts = new ArrayList<>();

    ReportModel(String title, String headline) {
        this.title = title;
        this.headline = headline;
    }

    ReportModel fact(String key, Object value) {
        facts.put(key, value);
        return this;
    }

    <P extends Part> P add(P part) {
        parts.add(part);
        return part;
    }

    /** The tables with a CSV file, summary.csv first. */
    List<Table> csvTables() {
        List<Table> tables = new ArrayList<>();
        for (Part part : parts) {
            if (part instanceof Table table && table.csv() != null) tables.add(table);
        }
        return tables;
    }
}

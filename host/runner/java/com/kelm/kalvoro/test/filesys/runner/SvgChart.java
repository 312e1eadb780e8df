package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Grouped bar charts as inline SVG, for the report page: one group of bars
 * per category (an item, a round, a boot), one bar per series (a pass, a
 * thread) in the series' colour, a linear or logarithmic value axis, a legend
 * and a tooltip on every bar. Every bar is a {@code rect} of class "bar", so
 * the page can be checked by counting them.
 */
final class SvgChart {
    static final String[] PALETTE = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1",
        "#ff9da7", "#9c755f", "#bab0ac"};

    private static final int HEIGHT = 340;
    private static final int TOP = 56;
    private static final int BOTTOM = 78;
    private static final int LEFT = 86;
    private static final int RIGHT = 24;

    private final String title;
    private final String axisLabel;
    private final List<String> categories;
    private final List<String> series = new ArrayList<>();
    private final List<Double[]> values = new ArrayList<>();
    private final List<String[]> colours = new ArrayList<>();
    private final List<String[]> tooltips = new ArrayList<>();
    private boolean logarithmic;
    private String unit = "";

    SvgChart(String title, String axisLabel, List<String> categories) {
        this.title = title;
        this.axisLabel = axisLabel;
        this.categories = List.copyOf(categories);
    }

    /** A logarithmic value axis, for values that span several orders of magnitude. */
    SvgChart logarithmic() {
        logarithmic = true;
        return this;
    }

    /** The unit shown after values in the tooltips. */
    SvgChart unit(String text) {
        unit = text;
        return this;
    }

    /** A series: one value per category, null where it has none (no bar is drawn). */
    SvgChart series(String name, Double[] perCategory) {
        return series(name, perCategory, null, null);
    }

    /** A series whose bars may each have a colour of their own and extra tooltip text (both may be null). */
    SvgChart series(String name, Double[] perCategory, String[] barColours, String[] notes) {
        series.add(name);
        values.add(perCategory.clone());
        colours.add(barColours);
        tooltips.add(notes);
        return this;
    }

    /** The number of bars the chart draws. */
    int barCount() {
        int count = 0;
        for (Double[] row : values) {
            for (Double value : row) {
                if (drawn(value)) count++;
            }
        }
        return count;
    }

    private boolean drawn(Double value) {
        return value != null && Double.isFinite(value) && (logarithmic ? value > 0 : value >= 0);
    }

    String svg() {
        int bars = Math.max(1, series.size());
        double barWidth = Math.max(4, Math.min(28, 220.0 / bars));
        double groupWidth = bars * barWidth + 14;
        int width = (int) Math.max(560, LEFT + RIGHT + categories.size() * groupWidth);
        double plotWidth = width - LEFT - RIGHT;
        groupWidth = plotWidth / Math.max(1, categories.size());
        barWidth = Math.min(barWidth, (groupWidth - 8) / bars);
        double plotHeight = HEIGHT - TOP - BOTTOM;

        double[] range = range();
        StringBuilder out = new StringBuilder();
        out.append(String.format(Locale.ROOT,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\""
                        + " role=\"img\" aria-label=\"%s\">\n", width, HEIGHT, width, HEIGHT, Html.esc(title)));
        out.append(String.format(Locale.ROOT, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
                width, HEIGHT));
        out.append(String.format(Locale.ROOT, "<text x=\"%d\" y=\"22\" class=\"title\">%s</text>\n", LEFT,
                Html.esc(title)));
        // Value axis with grid lines.
        for (double tick : ticks(range)) {
            double y = TOP + plotHeight - position(tick, range) * plotHeight;
            out.append(String.format(Locale.ROOT,
                    "<line x1=\"%d\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>"
                            + "<text x=\"%d\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n",
                    LEFT, y, LEFT + plotWidth, y, LEFT - 6, y + 4, Html.esc(tickText(tick))));
        }
        out.append(String.format(Locale.ROOT,
                "<text class=\"axis\" transform=\"translate(16 %.1f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n",
                TOP + plotHeight / 2, Html.esc(axisLabel + (logarithmic ? " (log scale)" : ""))));
        out.append(String.format(Locale.ROOT, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"base\"/>\n",
                LEFT, TOP + plotHeight, LEFT + plotWidth, TOP + plotHeight));
        // Bars, group by group.
        for (int c = 0; c < categories.size(); c++) {
            double groupLeft = LEFT + c * groupWidth + (groupWidth - bars * barWidth) / 2;
            for (int s = 0; s < series.size(); s++) {
                Double value = values.get(s)[c];
                if (!drawn(value)) continue;
                double height = Math.max(1, position(value, range) * plotHeight);
                double x = groupLeft + s * barWidth;
                String colour = colours.get(s) != null && colours.get(s)[c] != null ? colours.get(s)[c]
                        : PALETTE[s % PALETTE.length];
                String note = tooltips.get(s) != null && tooltips.get(s)[c] != null ? "; " + tooltips.get(s)[c] : "";
                out.append(String.format(Locale.ROOT,
                        "<rect class=\"bar\" data-series=\"%s\" data-category=\"%s\" data-value=\"%s\" x=\"%.1f\""
                                + " y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>%s</title></rect>\n",
                        Html.esc(series.get(s)), Html.esc(categories.get(c)), plain(value), x + 0.5,
                        TOP + plotHeight - height, Math.max(1, barWidth - 1), height, colour,
                        Html.esc(series.get(s) + ", " + categories.get(c) + ": " + valueText(value) + note)));
            }
            double labelX = LEFT + (c + 0.5) * groupWidth;
            out.append(String.format(Locale.ROOT,
                    "<text class=\"label\" transform=\"translate(%.1f %.1f) rotate(-35)\" text-anchor=\"end\">%s</text>\n",
                    labelX + 4, TOP + plotHeight + 16, Html.esc(categories.get(c))));
        }
        // Legend, when the series are more than one name.
        if (series.size() > 1) {
            double x = LEFT;
            for (int s = 0; s < series.size() && s < 24; s++) {
                out.append(String.format(Locale.ROOT,
                        "<rect class=\"key\" x=\"%.1f\" y=\"32\" width=\"11\" height=\"11\" fill=\"%s\"/>"
                                + "<text x=\"%.1f\" y=\"42\" class=\"legend\">%s</text>\n",
                        x, PALETTE[s % PALETTE.length], x + 15, Html.esc(series.get(s))));
                x += 24 + 7 * series.get(s).length();
            }
        }
        if (barCount() == 0) {
            out.append(String.format(Locale.ROOT,
                    "<text x=\"%.1f\" y=\"%.1f\" class=\"empty\" text-anchor=\"middle\">no values to show</text>\n",
                    LEFT + plotWidth / 2, TOP + plotHeight / 2));
        }
        return out.append("</svg>\n").toString();
    }

    /** A value as a plain decimal, for the data-value attribute. */
    private static String plain(double value) {
        return value == Math.rint(value) ? Long.toString((long) value) : Double.toString(value);
    }

    private String valueText(double value) {
        String text = value == Math.rint(value) ? Fmt.grouped((long) value) : String.format(Locale.ROOT, "%,.1f", value);
        return unit.isEmpty() ? text : text + " " + unit;
    }

    /** The lowest and highest value of the axis. */
    private double[] range() {
        double min = Double.MAX_VALUE;
        double max = 0;
        for (Double[] row : values) {
            for (Double value : row) {
                if (!drawn(value)) continue;
                if (value > 0) min = Math.min(min, value);
                max = Math.max(max, value);
            }
        }
        if (logarithmic) {
            if (max <= 0) return new double[] {1, 10};
            double low = Math.pow(10, Math.floor(Math.log10(min)));
            double high = Math.pow(10, Math.ceil(Math.log10(max)));
            if (high <= low) high = low * 10;
            return new double[] {low, high};
        }
        if (max <= 0) return new double[] {0, 1};
        double step = niceStep(max / 5);
        return new double[] {0, Math.ceil(max / step) * step};
    }

    private static double niceStep(double rough) {
        double power = Math.pow(10, Math.floor(Math.log10(rough)));
        double fraction = rough / power;
        return (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    }

    private List<Double> ticks(double[] range) {
        List<Double> ticks = new ArrayList<>();
        if (logarithmic) {
            for (double tick = range[0]; tick <= range[1] * 1.0001; tick *= 10) ticks.add(tick);
        } else {
            double step = niceStep(range[1] / 5);
            for (double tick = 0; tick <= range[1] * 1.0001; tick += step) ticks.add(tick);
        }
        return ticks;
    }

    /** Where a value lies on the axis, from 0 (bottom) to 1 (top). */
    private double position(double value, double[] range) {
        if (logarithmic) {
            double low = Math.log10(range[0]);
            return Math.max(0, (Math.log10(value) - low) / (Math.log10(range[1]) - low));
        }
        return value / range[1];
    }

    private static String tickText(double tick) {
        if (tick >= 1e9) return trim(tick / 1e9) + "G";
        if (tick >= 1e6) return trim(tick / 1e6) + "M";
        if (tick >= 1e4) return trim(tick / 1e3) + "k";
        return trim(tick);
    }

    private static String trim(double value) {
        return value == Math.rint(value) ? Long.toString((long) value) : String.format(Locale.ROOT, "%.1f", value);
    }
}

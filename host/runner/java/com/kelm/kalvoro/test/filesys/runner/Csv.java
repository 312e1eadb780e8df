package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.List;

/** A CSV table: a header row and data rows, comma separated, quoted where a cell needs it. */
final class Csv {
    private final List<String> rows = new ArrayList<>();

    Csv(String... header) {
        row((Object[]) header);
    }

    /** Adds a row; null is an empty cell, a number that is not finite too. */
    Csv row(Object... cells) {
        StringBuilder line = new StringBuilder();
        for (int i = 0; i < cells.length; i++) {
            if (i > 0) line.append(',');
            line.append(cell(cells[i]));
        }
        rows.add(line.toString());
        return this;
    }

    private static String cell(Object value) {
        if (value == null) return "";
        if (value instanceof Double) {
            double number = (Double) value;
            if (!Double.isFinite(number)) return "";
            return number == Math.rint(number) && Math.abs(number) < 1e15 ? Long.toString((long) number)
                    : String.format("%.3f", number);
        }
        String text = value.toString();
        if (text.contains(",") || text.contains("\"") || text.contains("\n")) {
            return "\"" + text.replace("\"", "\"\"") + "\"";
        }
        return text;
    }

    @Override
    public String toString() {
        return String.join("\n", rows) + "\n";
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.util.Locale;

/** Number, size and duration texts of the summaries and the progress line. */
final class Fmt {
    private Fmt() {}

    /** A whole number with thousands separators: 1,896,878,084. */
    static String grouped(long value) {
        return String.format(Locale.ROOT, "%,d", value);
    }

    /** A table cell as it is: "-" for none, a number as {@link #median} would show it without separators. */
    static String cell(Object value) {
        if (value == null) return "-";
        if (value instanceof Double) return median((Double) value).replace(",", "");
        return value.toString();
    }

    /** A table cell with thousands separators: "-" for none. */
    static String groupedCell(Object value) {
        if (value instanceof Double) return median((Double) value);
        if (value instanceof Number) return String.format(Locale.ROOT, "%,d", value);
        return cell(value);
    }

    /** A median: whole numbers without decimals, halves with one; "-" for none. */
    static String median(double value) {
        if (!Double.isFinite(value)) return "-";
        if (value == Math.rint(value)) return grouped((long) value);
        return String.format(Locale.ROOT, "%,.1f", value);
    }

    /**
     * A measured figure rounded for a table: whole numbers from 100 on with
     * separators, else three significant digits (2783.333252 reads 2,783;
     * 12.3456 reads 12.3; 0.01234 reads 0.0123); "-" for none.
     */
    static String figure(Double value) {
        if (value == null || !Double.isFinite(value)) return "-";
        double a = Math.abs(value);
        if (a >= 100 || value == Math.rint(value)) return grouped(Math.round(value));
        int decimals = a >= 10 ? 1 : a >= 1 ? 2 : Math.min(6, 2 - (int) Math.floor(Math.log10(a == 0 ? 1 : a)));
        return String.format(Locale.ROOT, "%." + decimals + "f", value);
    }

    /** A table cell of a measured figure: {@link #figure} for numbers, as {@link #groupedCell} otherwise. */
    static String figureCell(Object value) {
        if (value instanceof Double number) return figure(number);
        return groupedCell(value);
    }

    /**
     * The system's reason of a failed file operation: Java names only the
     * path in most of its exceptions, so the reason is taken from the
     * exception's kind where it has none ("Permission denied", "Read-only
     * file system", ...).
     */
    static String reason(java.io.IOException e) {
        if (e instanceof java.nio.file.FileSystemException f && f.getReason() != null) return f.getReason();
        if (e instanceof java.nio.file.AccessDeniedException) return "Permission denied";
        if (e instanceof java.nio.file.FileAlreadyExistsException f) return f.getFile() + " exists and is not a folder";
        if (e instanceof java.nio.file.NoSuchFileException) return "No such file or directory";
        if (e instanceof java.nio.file.NotDirectoryException f) return f.getFile() + " is not a folder";
        return e.getMessage() == null ? e.getClass().getSimpleName() : e.getMessage();
    }

    /** A size in binary units: 1.77 GiB, 512 MiB, 4 KiB, 4 B. */
    static String bytes(double value) {
        String[] units = {"B", "KiB", "MiB", "GiB", "TiB"};
        int unit = 0;
        while (unit + 1 < units.length && Math.abs(value) >= 1024) {
            value /= 1024;
            unit++;
        }
        if (unit == 0) return String.format(Locale.ROOT, "%.0f B", value);
        return String.format(Locale.ROOT, value >= 100 ? "%.0f %s" : value >= 10 ? "%.1f %s" : "%.2f %s", value,
                units[unit]);
    }

    /** A rate: operations per second, or bytes per second in binary units. */
    static String rate(double value, boolean bytes) {
        if (!Double.isFinite(value)) return "-";
        if (bytes) return bytes(value) + "/s";
        return value >= 100 ? grouped(Math.round(value)) + " ops/s" : String.format(Locale.ROOT, "%.1f ops/s", value);
    }

    /** Elapsed time as m:ss, or h:mm:ss from one hour on. */
    static String duration(long millis) {
        long seconds = Math.max(0, millis) / 1000;
        if (seconds >= 3600) {
            return String.format(Locale.ROOT, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
        }
        return String.format(Locale.ROOT, "%d:%02d", seconds / 60, seconds % 60);
    }

    /** {@code text}, or its first {@code most} characters and "..." when it is longer. */
    static String cut(String text, int most) {
        return text.length() <= most ? text : text.substring(0, most) + "...";
    }

    /** {@code text} broken at blanks into lines of at most {@code width} characters, each ending with a line feed. */
    static String wrap(String text, int width) {
        return text.replaceAll("(.{1," + width + "})(?: +|$)", "$1\n");
    }

    /**
     * A text table: every column as wide as its widest cell, two blanks
     * between columns; {@code align} has one letter per column, "l" for left
     * and "r" for right alignment (missing letters mean left).
     */
    static String table(java.util.List<String[]> rows, String align) {
        int columns = 0;
        for (String[] row : rows) columns = Math.max(columns, row.length);
        int[] widths = new int[columns];
        for (String[] row : rows) {
            for (int i = 0; i < row.length; i++) widths[i] = Math.max(widths[i], row[i].length());
        }
        StringBuilder out = new StringBuilder();
        for (String[] row : rows) {
            StringBuilder line = new StringBuilder();
            for (int i = 0; i < row.length; i++) {
                if (i > 0) line.append("  ");
                String pad = " ".repeat(widths[i] - row[i].length());
                boolean right = i < align.length() && align.charAt(i) == 'r';
                line.append(right ? pad + row[i] : row[i] + pad);
            }
            out.append(line.toString().stripTrailing()).append('\n');
        }
        return out.toString();
    }
}

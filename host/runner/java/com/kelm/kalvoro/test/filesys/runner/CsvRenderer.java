package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.util.Locale;
import org.apache.commons.csv.CSVFormat;
import org.apache.commons.csv.CSVPrinter;

/**
 * The CSV files of a run (summary.csv, passes.csv, threads.csv): one per
 * table of the report that names one, the column keys as the header. An
 * empty cell is a value that is missing or not a number.
 */
final class CsvRenderer {
    private static final CSVFormat FORMAT = CSVFormat.DEFAULT.builder().setRecordSeparator('\n').build();

    private CsvRenderer() {}

    static String render(ReportModel.Table table) throws IOException {
        StringBuilder out = new StringBuilder();
        try (CSVPrinter printer = new CSVPrinter(out, FORMAT)) {
            for (ReportModel.Column column : table.columns()) {
                if (column.csv()) printer.print(column.key());
            }
            printer.println();
            for (Object[] row : table.rows()) {
                for (int c = 0; c < row.length; c++) {
                    if (table.columns().get(c).csv()) printer.print(value(row[c]));
                }
                printer.println();
            }
        }
        return out.toString();
    }

    private static String value(Object cell) {
        Object value = cell instanceof ReportModel.Flagged flagged ? flagged.value() : cell;
        if (value == null) return "";
        if (value instanceof Double number) {
            if (!Double.isFinite(number)) return "";
            return number == Math.rint(number) && Math.abs(number) < 1e15 ? Long.toString(number.longValue())
                    : String.format(Locale.ROOT, "%.3f", number);
        }
        return value.toString();
    }
}

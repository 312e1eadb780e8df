package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.util.ArrayList;
import java.util.List;

/** summary.txt, as printed at the end of a run: the head, the test's tables, notes and lines, the verdict. */
final class TextRenderer {
    private TextRenderer() {}

    static String render(Summary summary) {
        ReportModel model = summary.model;
        StringBuilder text = new StringBuilder();
        text.append(model.title).append(": ").append(model.headline).append("\n");
        text.append("Command:  ").append(summary.command).append('\n');
        text.append("Storage:  ").append(summary.storageText()).append('\n');
        text.append("Started:  ").append(summary.startedText()).append(", took ").append(Fmt.duration(summary.durationMillis))
                .append('\n');
        for (String[] line : summary.environment.lines()) {
            // Long lines go on below, indented under the first.
            text.append(String.format("%-10s", line[0] + ":")).append(Fmt.wrap(line[1], 90).replace("\n", "\n" + " ".repeat(10))
                    .stripTrailing()).append('\n');
        }
        boolean first = true;
        for (ReportModel.Part part : model.parts) {
            if (part instanceof ReportModel.Table table && table.shown().text) {
                text.append('\n');
                if (!first && table.heading() != null) text.append(table.heading()).append(":\n");
                text.append(table(table));
                first = false;
            } else if (part instanceof ReportModel.Note note && note.shown().text) {
                text.append('\n').append(Fmt.wrap(note.text(), 100));
            } else if (part instanceof ReportModel.Lines lines && !lines.lines().isEmpty()) {
                text.append('\n').append(lines.heading()).append(":\n");
                for (String line : lines.lines()) text.append("  ").append(line).append('\n');
            }
        }
        list(text, "Notes", summary.report.notes);
        list(text, "Errors", summary.report.errors);
        String note = summary.report.failuresNote();
        text.append("\nFailures counted: ").append(LibraryContract.show(summary.report.failures))
                .append(note == null ? "" : " " + note);
        if (summary.report.explainedFailures != 0) {
            text.append(" (and ").append(LibraryContract.show(summary.report.explainedFailures))
                    .append(" that cuts inside the protocol's own windows explain)");
        }
        text.append('\n');
        text.append("Result: ").append(summary.verdict()).append('\n');
        return text.toString();
    }

    static String table(ReportModel.Table table) {
        List<String[]> rows = new ArrayList<>();
        List<ReportModel.Column> shown = new ArrayList<>();
        StringBuilder align = new StringBuilder();
        for (ReportModel.Column column : table.columns()) {
            if (column.label() == null) continue;
            shown.add(column);
            align.append(column.right() ? 'r' : 'l');
        }
        rows.add(shown.stream().map(ReportModel.Column::label).toArray(String[]::new));
        for (Object[] row : table.rows()) {
            String[] cells = new String[shown.size()];
            for (int c = 0, s = 0; c < row.length; c++) {
                if (table.columns().get(c).label() != null) cells[s++] = table.columns().get(c).show(row[c]);
            }
            rows.add(cells);
        }
        return Fmt.table(rows, align.toString());
    }

    private static void list(StringBuilder text, String heading, List<String> items) {
        if (items.isEmpty()) return;
        text.append('\n').append(heading).append(":\n");
        for (String item : items) text.append("  - ").append(item).append('\n');
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.IOException;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * summary.json: the head of the run (schema and tool version, command,
 * storage, times with their offset from UTC, verdict, exit status, files)
 * and under "details" the test's facts, its tables as arrays of objects
 * keyed like the CSV columns, and its quoted lines. A number that is not
 * finite (an average over no thread) is null; unsigned counters are
 * written as the library wrote them.
 */
final class JsonRenderer {
    /** Raised when a member changes its meaning or goes away. */
    static final int SCHEMA_VERSION = 1;
    /** A time with milliseconds and its offset from UTC: 2025-01-31T08:00:00.123+01:00. */
    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSxxx");
    static final ObjectMapper MAPPER = new ObjectMapper();

    private JsonRenderer() {}

    /** The test's facts, tables (as arrays of objects keyed like the CSV columns) and quoted lines. */
    static Map<String, Object> details(ReportModel model) {
        Map<String, Object> details = new LinkedHashMap<>(model.facts);
        for (ReportModel.Part part : model.parts) {
            if (part instanceof ReportModel.Table table && table.key() != null) {
                List<Map<String, Object>> rows = new ArrayList<>();
                for (Object[] row : table.rows()) {
                    Map<String, Object> entry = new LinkedHashMap<>();
                    for (int c = 0; c < row.length; c++) {
                        if (table.columns().get(c).key() != null) entry.put(table.columns().get(c).key(), plain(row[c]));
                    }
                    rows.add(entry);
                }
                details.put(table.key(), rows);
            } else if (part instanceof ReportModel.Lines lines && lines.key() != null) {
                details.put(lines.key(), lines.lines());
            }
        }
        return details;
    }

    static String render(Summary summary) throws IOException {
        Map<String, Object> details = details(summary.model);
        ReportModel model = summary.model;
        Map<String, Object> root = new LinkedHashMap<>();
        root.put("schema_version", SCHEMA_VERSION);
        root.put("tool_version", summary.toolVersion);
        root.put("test", summary.options.test.word);
        root.put("title", model.title);
        root.put("headline", model.headline);
        root.put("command", summary.command);
        root.put("kernel", System.getProperty("os.name") + " " + System.getProperty("os.version"));
        root.put("storage", summary.storage.facts(summary.passed()));
        root.put("environment", summary.environment.facts());
        root.put("started", summary.started.format(TIME));
        root.put("ended", summary.started.plusNanos(summary.durationMillis * 1_000_000).format(TIME));
        root.put("duration_ms", summary.durationMillis);
        root.put("host_exit_status", summary.record.hostExit);
        root.put("stopped_by_ctrl_c", summary.record.interrupted);
        if (summary.baseline != null) root.put("baseline", summary.baselineFacts());
        root.put("failures", Unsigned.number(summary.report.failures));
        root.put("failures_explained", Unsigned.number(summary.report.explainedFailures));
        root.put("errors", summary.report.errors);
        root.put("notes", summary.report.notes);
        root.put("verdict", summary.passed() ? "passed" : "failed");
        root.put("exit_status", summary.status());
        Map<String, String> files = new LinkedHashMap<>();
        for (String[] file : summary.files()) files.put(file[1], file[0]);
        root.put("files", files);
        root.put("details", details);
        return MAPPER.writerWithDefaultPrettyPrinter().writeValueAsString(root) + "\n";
    }

    /** A cell as summary.json holds it: unmarked, a number that is not finite as null, a whole one without decimals. */
    static Object plain(Object cell) {
        if (cell instanceof ReportModel.Flagged flagged) cell = flagged.value();
        if (!(cell instanceof Double number)) return cell;
        if (!Double.isFinite(number)) return null;
        return number == Math.rint(number) && Math.abs(number) < 1e15 ? (Object) number.longValue() : number;
    }
}

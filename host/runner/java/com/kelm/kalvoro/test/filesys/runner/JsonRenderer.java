package com.kelm.kalvoro.test.filesys.runner;

import com.fasterxml.jackson.core.JsonGenerator;
import com.fasterxml.jackson.core.JsonProcessingException;
import com.fasterxml.jackson.core.util.DefaultIndenter;
import com.fasterxml.jackson.core.util.DefaultPrettyPrinter;
import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.math.BigInteger;
import java.time.format.DateTimeFormatter;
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
    private static final JsonNodeFactory NODES = JsonNodeFactory.instance;
    private static final ObjectMapper MAPPER = new ObjectMapper();

    /** Pretty printing with one blank after the colon only, and one array element per line. */
    private static final class Printer extends DefaultPrettyPrinter {
        private static final long serialVersionUID = 1L;

        Printer() {
            indentArraysWith(DefaultIndenter.SYSTEM_LINEFEED_INSTANCE);
        }

        @Override
        public Printer createInstance() {
            return new Printer();
        }

        @Override
        public void writeObjectFieldValueSeparator(JsonGenerator g) throws IOException {
            g.writeRaw(": ");
        }
    }

    private JsonRenderer() {}

    static String render(Summary summary) throws IOException {
        ReportModel model = summary.model;
        ObjectNode details = NODES.objectNode();
        for (Map.Entry<String, Object> fact : model.facts.entrySet()) details.set(fact.getKey(), node(fact.getValue()));
        for (ReportModel.Part part : model.parts) {
            if (part instanceof ReportModel.Table && ((ReportModel.Table) part).key != null) {
                ReportModel.Table table = (ReportModel.Table) part;
                ArrayNode rows = details.putArray(table.key);
                for (Object[] row : table.rows) {
                    ObjectNode entry = rows.addObject();
                    for (int c = 0; c < row.length; c++) {
                        if (table.columns.get(c).key() != null) entry.set(table.columns.get(c).key(), node(row[c]));
                    }
                }
            } else if (part instanceof ReportModel.Lines && ((ReportModel.Lines) part).key() != null) {
                details.set(((ReportModel.Lines) part).key(), node(((ReportModel.Lines) part).lines()));
            }
        }
        ObjectNode root = NODES.objectNode();
        root.put("schema_version", SCHEMA_VERSION);
        root.put("tool_version", summary.toolVersion);
        root.put("test", summary.options.test.word);
        root.put("title", model.title);
        root.put("headline", model.headline);
        root.put("command", summary.command);
        root.set("storage", node(summary.storage.facts(summary.passed())));
        root.put("started", summary.started.format(TIME));
        root.put("ended", summary.started.plusNanos(summary.durationMillis * 1_000_000).format(TIME));
        root.put("duration_ms", summary.durationMillis);
        root.put("host_exit_status", summary.record.hostExit);
        root.put("stopped_by_ctrl_c", summary.record.interrupted);
        root.set("failures", node(Unsigned.number(summary.report.failures)));
        root.set("errors", node(summary.report.errors));
        root.set("notes", node(summary.report.notes));
        root.put("verdict", summary.passed() ? "passed" : "failed");
        root.put("exit_status", summary.status());
        ObjectNode files = root.putObject("files");
        for (String[] file : summary.files()) files.put(file[1], file[0]);
        root.set("details", details);
        try {
            return MAPPER.writer(new Printer()).writeValueAsString(root) + "\n";
        } catch (JsonProcessingException e) {
            throw new UncheckedIOException(e);  // a tree of plain nodes always writes
        }
    }

    /** A value of the model as a JSON node. */
    static JsonNode node(Object value) {
        if (value instanceof ReportModel.Flagged) value = ((ReportModel.Flagged) value).value();
        if (value == null) return NODES.nullNode();
        if (value instanceof Double) {
            double number = (Double) value;
            if (!Double.isFinite(number)) return NODES.nullNode();
            return number == Math.rint(number) && Math.abs(number) < 1e15 ? NODES.numberNode((long) number)
                    : NODES.numberNode(number);
        }
        if (value instanceof Integer) return NODES.numberNode((Integer) value);
        if (value instanceof Long) return NODES.numberNode((Long) value);
        if (value instanceof BigInteger) return NODES.numberNode((BigInteger) value);
        if (value instanceof Boolean) return NODES.booleanNode((Boolean) value);
        if (value instanceof List) {
            ArrayNode array = NODES.arrayNode();
            for (Object item : (List<?>) value) array.add(node(item));
            return array;
        }
        if (value instanceof Map) {
            ObjectNode object = NODES.objectNode();
            for (Map.Entry<?, ?> member : ((Map<?, ?>) value).entrySet()) {
                object.set(member.getKey().toString(), node(member.getValue()));
            }
            return object;
        }
        return NODES.textNode(value.toString());
    }
}

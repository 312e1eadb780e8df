package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A small JSON writer for the summaries: objects keep the order in which
 * their members were put; values are strings, numbers, booleans, null, lists
 * and objects. A number that is not finite (an average over no thread) is
 * written as null.
 */
final class Json {
    /** A JSON object under construction. */
    static final class Obj {
        private final Map<String, Object> members = new LinkedHashMap<>();

        Obj put(String name, Object value) {
            members.put(name, value);
            return this;
        }

        @Override
        public String toString() {
            StringBuilder out = new StringBuilder();
            write(out, this, 0);
            return out.append('\n').toString();
        }
    }

    private Json() {}

    static Obj obj() {
        return new Obj();
    }

    static List<Object> list() {
        return new ArrayList<>();
    }

    private static void write(StringBuilder out, Object value, int depth) {
        if (value == null) {
            out.append("null");
        } else if (value instanceof Obj) {
            Map<String, Object> members = ((Obj) value).members;
            if (members.isEmpty()) {
                out.append("{}");
                return;
            }
            out.append("{\n");
            int i = 0;
            for (Map.Entry<String, Object> member : members.entrySet()) {
                indent(out, depth + 1);
                string(out, member.getKey());
                out.append(": ");
                write(out, member.getValue(), depth + 1);
                out.append(++i < members.size() ? ",\n" : "\n");
            }
            indent(out, depth);
            out.append('}');
        } else if (value instanceof List) {
            List<?> items = (List<?>) value;
            if (items.isEmpty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            for (int i = 0; i < items.size(); i++) {
                indent(out, depth + 1);
                write(out, items.get(i), depth + 1);
                out.append(i + 1 < items.size() ? ",\n" : "\n");
            }
            indent(out, depth);
            out.append(']');
        } else if (value instanceof Double || value instanceof Float) {
            double number = ((Number) value).doubleValue();
            if (!Double.isFinite(number)) {
                out.append("null");
            } else if (number == Math.rint(number) && Math.abs(number) < 1e15) {
                out.append((long) number);
            } else {
                out.append(number);
            }
        } else if (value instanceof Number || value instanceof Boolean) {
            out.append(value);
        } else {
            string(out, value.toString());
        }
    }

    private static void indent(StringBuilder out, int depth) {
        for (int i = 0; i < depth; i++) out.append("  ");
    }

    private static void string(StringBuilder out, String text) {
        out.append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default:
                    if (c < 0x20) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
            }
        }
        out.append('"');
    }
}

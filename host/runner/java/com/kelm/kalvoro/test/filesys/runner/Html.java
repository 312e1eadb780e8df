package com.kelm.kalvoro.test.filesys.runner;

import java.util.List;

/**
 * The report page, report.html: one self-contained file (its style and its
 * SVG charts inline, no script, nothing loaded from anywhere), with the
 * verdict, the facts of the run, the test's sections and links to the files
 * beside it.
 */
final class Html {
    private static final String STYLE = String.join("\n",
            "body { font-family: sans-serif; margin: 24px; color: #222; background: #fafafa; }",
            "h1 { font-size: 22px; margin-bottom: 4px; }",
            "h2 { font-size: 18px; margin-top: 28px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }",
            ".verdict { display: inline-block; padding: 6px 12px; border-radius: 4px; font-weight: bold; }",
            ".passed { background: #dff0d8; color: #2b542c; }",
            ".failed { background: #f2dede; color: #843534; }",
            "table { border-collapse: collapse; margin: 8px 0; background: #fff; }",
            "th, td { border: 1px solid #ddd; padding: 3px 8px; font-size: 13px; }",
            "th { background: #f0f0f0; text-align: left; }",
            "td.r { text-align: right; font-variant-numeric: tabular-nums; }",
            "td.bad { color: #a94442; font-weight: bold; }",
            ".chart { display: block; margin: 10px 0; border: 1px solid #ddd; }",
            ".chart .title { font-size: 15px; font-weight: bold; fill: #222; }",
            ".chart .tick, .chart .label, .chart .legend { font-size: 11px; fill: #444; }",
            ".chart .axis { font-size: 12px; fill: #444; }",
            ".chart .empty { font-size: 14px; fill: #888; }",
            ".chart .grid { stroke: #e4e4e4; stroke-width: 1; }",
            ".chart .base { stroke: #888; stroke-width: 1; }",
            "pre { background: #fff; border: 1px solid #ddd; padding: 8px; font-size: 12px; overflow-x: auto; }",
            "p.note { font-size: 13px; color: #555; max-width: 900px; }");

    private Html() {}

    static String esc(String text) {
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;");
    }

    /**
     * A table: {@code align} has one letter per column ("r" right-aligned
     * numbers, anything else text); a cell starting with "!" is marked bad.
     */
    static String table(String[] header, List<String[]> rows, String align) {
        StringBuilder out = new StringBuilder("<table>\n<tr>");
        for (String cell : header) out.append("<th>").append(esc(cell)).append("</th>");
        out.append("</tr>\n");
        for (String[] row : rows) {
            out.append("<tr>");
            for (int i = 0; i < row.length; i++) {
                String cell = row[i];
                boolean bad = cell.startsWith("!");
                if (bad) cell = cell.substring(1);
                String cls = (i < align.length() && align.charAt(i) == 'r' ? "r" : "") + (bad ? " bad" : "");
                out.append(cls.isBlank() ? "<td>" : "<td class=\"" + cls.trim() + "\">").append(esc(cell)).append("</td>");
            }
            out.append("</tr>\n");
        }
        return out.append("</table>\n").toString();
    }

    static String section(String heading, String content) {
        return "<h2>" + esc(heading) + "</h2>\n" + content;
    }

    static String note(String text) {
        return "<p class=\"note\">" + esc(text) + "</p>\n";
    }

    static String pre(String text) {
        return "<pre>" + esc(text) + "</pre>\n";
    }

    /**
     * The whole page: title, verdict, the facts as a two-column table, the
     * test's sections, and the files of the output folder as relative links.
     */
    static String page(String title, String verdict, boolean passed, List<String[]> facts, String body,
            List<String[]> files) {
        StringBuilder out = new StringBuilder();
        out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>")
                .append(esc(title)).append("</title>\n<style>\n").append(STYLE).append("\n</style>\n</head>\n<body>\n");
        out.append("<h1>").append(esc(title)).append("</h1>\n");
        out.append("<p><span class=\"verdict ").append(passed ? "passed" : "failed").append("\">").append(esc(verdict))
                .append("</span></p>\n");
        out.append("<table>\n");
        for (String[] fact : facts) {
            out.append("<tr><th>").append(esc(fact[0])).append("</th><td>").append(esc(fact[1])).append("</td></tr>\n");
        }
        out.append("</table>\n");
        out.append(body);
        out.append("<h2>Files</h2>\n<ul>\n");
        for (String[] file : files) {
            out.append("<li><a href=\"").append(esc(file[1])).append("\">").append(esc(file[1])).append("</a> ")
                    .append(esc(file[0])).append("</li>\n");
        }
        return out.append("</ul>\n</body>\n</html>\n").toString();
    }
}

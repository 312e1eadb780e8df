package com.kelm.kalvoro.test.filesys.e2e;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Reads the file API test's result file "api_test_result.txt": blocks of a
 * banner line, an empty line, the name line, the time line and two empty
 * lines, one block per table. Returns the fourteen times of each table.
 */
final class ResultTables {
    private static final Pattern BANNER = Pattern.compile(Pattern.quote("#".repeat(80) + "  ")
            + "[A-Z][a-z]{2} [A-Z][a-z]{2}[ 0-9]{3} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} "
            + Pattern.quote(" (uint:us)  " + "#".repeat(78)));
    private static final String NAME_LINE = nameLine();

    private ResultTables() {}

    private static String nameLine() {
        StringBuilder line = new StringBuilder();
        for (String name : ApiLog.ITEM_NAMES) line.append(String.format("%-14s ", name));
        return line.toString();
    }

    /** The tables of {@code text}; a text that is not a sequence of whole blocks fails a check and yields null. */
    static List<long[]> parse(String text, String what) {
        List<long[]> tables = new ArrayList<>();
        String[] lines = text.split("\n", -1);
        if (!Checks.equal("", lines[lines.length - 1], what + ": the text ends with a line end")) return null;
        int at = 0;
        while (at < lines.length - 1) {
            if (at + 6 > lines.length - 1) {
                Checks.check(false, what + ": a block is cut short at line " + (at + 1));
                return null;
            }
            boolean ok = Checks.check(BANNER.matcher(lines[at]).matches(), what + ": banner line " + (at + 1) + ": " + lines[at])
                    && Checks.equal("", lines[at + 1], what + ": line " + (at + 2))
                    && Checks.equal(NAME_LINE, lines[at + 2], what + ": name line " + (at + 3))
                    && Checks.equal("", lines[at + 4], what + ": line " + (at + 5))
                    && Checks.equal("", lines[at + 5], what + ": line " + (at + 6));
            if (!ok) return null;
            long[] times = parseTimes(lines[at + 3], what + ": time line " + (at + 4));
            if (times == null) return null;
            tables.add(times);
            at += 6;
        }
        return tables;
    }

    private static long[] parseTimes(String line, String what) {
        long[] times = new long[ApiLog.ITEM_NAMES.length];
        Matcher cell = Pattern.compile("(-?[0-9]+) *").matcher(line);
        int at = 0;
        for (int i = 0; i < times.length; i++) {
            cell.region(at, line.length());
            if (!Checks.check(cell.lookingAt(), what + ": no cell " + (i + 1) + " in " + line)) return null;
            String value = cell.group(1);
            String expected = String.format("%-14s ", value);
            if (!Checks.equal(expected, line.substring(at, Math.min(line.length(), at + expected.length())),
                    what + ": cell " + (i + 1))) {
                return null;
            }
            times[i] = Long.parseLong(value);
            at += expected.length();
        }
        Checks.equal(line.length(), at, what + ": line ends after fourteen cells");
        return times;
    }

    static String show(List<long[]> tables) {
        List<String> shown = new ArrayList<>();
        for (long[] table : tables) shown.add(Arrays.toString(table));
        return shown.toString();
    }
}

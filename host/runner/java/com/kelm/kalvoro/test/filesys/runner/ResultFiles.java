package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Readers of the library's result files: the file API test's result tables
 * ("api_test_result.txt") and the close-time test's result blocks
 * ("syncTest_res.txt", or the fallback file, or the block as logged when
 * neither could be opened).
 */
final class ResultFiles {
    private static final String TABLE_BANNER = "#".repeat(80) + "  ";
    private static final Pattern BLOCK_HEADER = Pattern.compile("^:#+ INFO: Do close function  \\[avg time\\(us\\)\\] : "
            + "\\[([^\\]]*)\\]\\. \\[sync agv time\\(ms\\)\\] : \\[([^\\]]*)\\], Loop:(-?\\d+)\\. "
            + "Test Thread:\\[(\\d+)/(\\d+)\\], Time:(.*?) ?#+$");

    /** One result block of the close-time test: the averages as printed, the round, the threads and their times. */
    record CloseBlock(String avgCloseText, String avgSyncText, long loop, int closed, int threads, long[] closeUs,
            long[] syncMs) {
        double avgCloseUs() {
            return printed(avgCloseText);
        }

        double avgSyncMs() {
            return printed(avgSyncText);
        }
    }

    private ResultFiles() {}

    /** The text of a file, or null when it is missing. */
    static String read(Path file) throws IOException {
        if (!Files.isRegularFile(file)) return null;
        return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
    }

    /**
     * The times of every result table in {@code text}, fourteen per table in
     * item order. A table whose name line is not the fourteen items, or whose
     * time line does not hold fourteen numbers, is reported in {@code problems}
     * and left out.
     */
    static List<long[]> apiTables(String text, List<String> problems) {
        List<long[]> tables = new ArrayList<>();
        if (text == null) return tables;
        String[] lines = text.split("\n", -1);
        for (int i = 0; i < lines.length; i++) {
            if (!lines[i].startsWith(TABLE_BANNER) || !lines[i].contains(" (uint:us)  ")) continue;
            int number = tables.size() + 1;
            if (i + 3 >= lines.length) {
                problems.add("result table " + number + " is cut short");
                break;
            }
            List<String> names = Arrays.asList(lines[i + 2].trim().split(" +"));
            String[] cells = lines[i + 3].trim().split(" +");
            if (!names.equals(LogLines.ITEMS) || cells.length != LogLines.ITEMS.size()) {
                problems.add("result table " + number + " does not hold the fourteen items");
                continue;
            }
            long[] times = new long[cells.length];
            try {
                for (int k = 0; k < cells.length; k++) times[k] = Long.parseLong(cells[k]);
            } catch (NumberFormatException e) {
                problems.add("result table " + number + " has a time that is not a number");
                continue;
            }
            tables.add(times);
            i += 3;
        }
        return tables;
    }

    /** Every close-time result block in {@code text}. */
    static List<CloseBlock> closeBlocks(String text) {
        List<CloseBlock> blocks = new ArrayList<>();
        if (text == null) return blocks;
        String[] lines = text.split("\n", -1);
        for (int i = 0; i + 3 < lines.length; i++) {
            Matcher header = BLOCK_HEADER.matcher(lines[i]);
            if (!header.matches()) continue;
            long threads = Unsigned.parse(header.group(5), -1);
            long closed = Unsigned.parse(header.group(4), -1);
            long loop = Unsigned.parse(header.group(3), -1);
            long[] indexes = numbers(lines[i + 1]);
            long[] close = numbers(lines[i + 2]);
            long[] sync = numbers(lines[i + 3]);
            if (indexes == null || close == null || sync == null || close.length != threads || sync.length != threads
                    || closed < 0 || closed > Integer.MAX_VALUE || loop < 0) {
                continue;
            }
            blocks.add(new CloseBlock(header.group(1), header.group(2), loop, (int) closed, (int) threads, close, sync));
            i += 3;
        }
        return blocks;
    }

    private static long[] numbers(String line) {
        String trimmed = line.trim();
        if (trimmed.isEmpty()) return new long[0];
        String[] cells = trimmed.split(" +");
        long[] values = new long[cells.length];
        for (int i = 0; i < cells.length; i++) {
            Long value = LibraryContract.unsigned(cells[i]);
            if (value == null) return null;
            values[i] = value;
        }
        return values;
    }

    /** A value printed with "%f": a decimal number, or nan, -nan, inf or -inf. */
    static double printed(String text) {
        String value = text.trim().toLowerCase(java.util.Locale.ROOT);
        if (value.endsWith("nan")) return Double.NaN;
        try {
            return Double.parseDouble(value.replace("infinity", "inf").replace("inf", "Infinity"));
        } catch (NumberFormatException e) {
            return Double.NaN;
        }
    }
}

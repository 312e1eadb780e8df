package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.SyncVolume;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The host's contract with the library (LibraryContract, DeviceStorage)
 * against the library itself, so that a change on either side fails here
 * instead of silently breaking what the host reads.
 *
 * <pre>ContractCase DUMP SOURCE_DIR</pre>
 *
 * Values: DUMP is contract_dump, a program linked with the library's objects
 * that prints the tags, the item table, the write sizes, the paths and what
 * the state-file writers write; each is compared with the host's value.
 *
 * Log lines: the library's log formats are read from its sources under
 * SOURCE_DIR (jni/, api_test/, sync_test/): every string literal, adjacent
 * literals joined, that is the first argument of a log macro (LOG_API,
 * LOG_SYNC and those built on them, such as COUNT_API_FAILURE), with its tag. Each LogLine of
 * the contract must name one of these formats under its tag, and its pattern
 * must match the line that the format produces with sample values, the
 * largest unsigned values for unsigned conversions, and every number the
 * pattern captures must read back as written. The formats are taken from the
 * source text because they are literals inside the log calls; the reading is
 * checked here too (the known formats are found, a changed one is not).
 */
public final class ContractCase {
    private static final List<String> SOURCE_FOLDERS = List.of("jni", "api_test", "sync_test");
    /** A log macro's call with a literal format: LOG_API, LOG_SYNC and those built on them (COUNT_API_...). */
    private static final Pattern LOG_CALL = Pattern.compile("\\b(?:LOG|COUNT)_(API|SYNC)\\w*\\(\\s*\"");
    private static final Pattern CONVERSION = Pattern.compile("%([-+ 0#]*)(\\d*)(\\.\\d+)?(hh|h|ll|l|z|j|t)?([diouxXcsfeEgG%])");

    private ContractCase() {}

    public static void main(String[] args) {
        Checks.run("contract", () -> {
            Map<String, String> dump = dump(Paths.get(args[0]));
            values(dump);
            logLines(formats(Paths.get(args[1])));
        });
    }

    /** Runs the dump program; its lines as KEY to VALUE (repeated keys joined with "|"). */
    private static Map<String, String> dump(Path program) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(program.toString()).redirectErrorStream(true).start();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        equal(0, process.waitFor(), "contract_dump's exit status\n" + text);
        Map<String, String> values = new HashMap<>();
        for (String line : text.split("\n")) {
            int blank = line.indexOf(' ');
            if (blank < 0) continue;
            values.merge(line.substring(0, blank), line.substring(blank + 1), (a, b) -> a + "|" + b);
        }
        return values;
    }

    private static void values(Map<String, String> dump) {
        equal(LibraryContract.API_TAG, dump.get("tag.api"), "the file API test's tag");
        equal(LibraryContract.SYNC_TAG, dump.get("tag.sync"), "the sync test's tag");
        equal(String.join("|", LibraryContract.ITEMS), dump.get("item"), "the items in table order");
        equal(LibraryContract.WRITE_SIZES.stream().map(String::valueOf).collect(Collectors.joining("|")),
                dump.get("write_size"), "the write sizes");
        equal(1_896_878_084L, LibraryContract.PASS_BYTES, "the bytes of a pass");
        equal(Integer.toString(LibraryContract.FILES_PER_ITEM), dump.get("files_per_item"), "files per item");
        equal(Integer.toString(SyncVolume.CYCLES), dump.get("sync.cycles"), "the most sync cycles of a worker");
        // A chunk is a multiple of 1024 bytes below the worker's buffer: the largest is the buffer less 1024.
        String buffer = dump.get("sync.buffer_size");
        equal(buffer == null ? null : Long.parseLong(buffer) - LibraryContract.CHUNK_UNIT, SyncVolume.LARGEST_CHUNK,
                "the largest chunk of a cycle");
        String clock = dump.get("clock_text");
        check(clock != null && LibraryContract.CLOCK_TEXT.matcher("Time:" + clock + "\n").find(),
                "the host's pattern of the clock text finds the library's: '" + clock + "'");

        Map<String, Path> paths = new HashMap<>();
        paths.put("path.api_work", DeviceStorage.API_WORK_FOLDER);
        paths.put("path.api_result", DeviceStorage.API_RESULT_FILE);
        paths.put("path.sync_work", DeviceStorage.SYNC_WORK_FOLDER);
        paths.put("path.sync_log", DeviceStorage.SYNC_LOG_FILE);
        paths.put("path.sync_result", DeviceStorage.SYNC_RESULT_FILE);
        paths.put("path.sync_fallback", DeviceStorage.SYNC_FALLBACK_FILE);
        paths.put("path.flag", DeviceStorage.FLAG_FILE);
        paths.put("path.counters", DeviceStorage.COUNTERS_FILE);
        paths.put("path.sync_files", DeviceStorage.SYNC_FILES_FOLDER);
        paths.put("path.folder_a", DeviceStorage.FOLDER_A);
        paths.put("path.folder_b", DeviceStorage.FOLDER_B);
        for (Map.Entry<String, Path> path : paths.entrySet()) {
            String library = dump.get(path.getKey());
            equal(path.getValue(), library == null ? null : Paths.get(library), path.getKey());
        }
        String testFile = dump.get("test_file");
        equal(DeviceStorage.testFile(DeviceStorage.FOLDER_A, 7), testFile == null ? null : Paths.get(testFile),
                "a worker's file");

        equal(Integer.toString(LibraryContract.lastType("0")), dump.get("last_type.flag_0"), "the last type of \"0\"");
        equal(Integer.toString(LibraryContract.lastType("1")), dump.get("last_type.flag_1"), "the last type of \"1\"");
        equal(Integer.toString(LibraryContract.lastType("x")), dump.get("last_type.flag_x"), "the last type of \"x\"");
        equal(LibraryContract.LAST_TYPE_FIRST_RUN, LibraryContract.lastType(null), "no flag file is a first run");
        equal(LibraryContract.FLAG_WROTE_A, dump.get("flag.wrote_a"), "the flag after a round in folder A");
        equal(LibraryContract.FLAG_WROTE_B, dump.get("flag.wrote_b"), "the flag after a round in folder B");
        String counters = dump.get("counters.written");
        equal("18446744073709551615,3", counters, "the counters file of 2^64 - 1 rounds and 3 failures");
        long[] largest = LibraryContract.counters(format(LibraryContract.COUNTERS_FORMAT, List.of()));
        check(largest != null && largest[0] == -1L && largest[1] == -1L,
                "the host reads the largest counters of its format");
        long[] read = LibraryContract.counters(counters);
        check(read != null && read[0] == -1L && read[1] == 3, "the host reads it as written: " + counters);
        equal(null, LibraryContract.counters("-1,0"), "a counters file out of its format reads as none");
        equal(null, LibraryContract.unsigned("18446744073709551616"), "a number beyond 2^64 - 1 reads as none");
    }

    /** The library's log formats, by tag. */
    private static Map<String, Set<String>> formats(Path sourceDir) throws IOException {
        Map<String, Set<String>> formats = new HashMap<>();
        for (String folder : SOURCE_FOLDERS) {
            List<Path> sources;
            try (Stream<Path> files = Files.list(sourceDir.resolve(folder))) {
                sources = files.filter(p -> p.toString().endsWith(".cpp") || p.toString().endsWith(".h"))
                        .sorted().collect(Collectors.toList());
            }
            for (Path source : sources) {
                String text = Files.readString(source, StandardCharsets.UTF_8);
                Matcher call = LOG_CALL.matcher(text);
                while (call.find()) {
                    String format = literals(text, call.end() - 1, source);
                    String tag = call.group(1).equals("API") ? LibraryContract.API_TAG : LibraryContract.SYNC_TAG;
                    formats.computeIfAbsent(tag, t -> new HashSet<>()).add(format);
                }
            }
        }
        return formats;
    }

    /** The C string literals from {@code at} on, adjacent ones joined, with their escapes resolved. */
    private static String literals(String text, int at, Path source) {
        StringBuilder value = new StringBuilder();
        int i = at;
        while (i < text.length() && text.charAt(i) == '"') {
            for (i++; text.charAt(i) != '"'; i++) {
                char c = text.charAt(i);
                if (c != '\\') {
                    value.append(c);
                    continue;
                }
                char escaped = text.charAt(++i);
                switch (escaped) {
                    case 'n': value.append('\n'); break;
                    case 't': value.append('\t'); break;
                    case 'r': value.append('\r'); break;
                    case '"': case '\\': case '\'': value.append(escaped); break;
                    default: throw new IllegalArgumentException(source + ": an escape this reader does not know: \\"
                            + escaped);
                }
            }
            i++;
            while (i < text.length() && Character.isWhitespace(text.charAt(i))) i++;
        }
        return value.toString();
    }

    private static void logLines(Map<String, Set<String>> formats) {
        int known = formats.values().stream().mapToInt(Set::size).sum();
        check(known > 60, "the library's log formats are read from its sources: " + known);
        Set<String> api = formats.getOrDefault(LibraryContract.API_TAG, Set.of());
        check(api.contains("test item:%s\n"), "the item line is among them");
        check(!api.contains("test  item:%s\n"), "and a format the library does not log is not");

        for (LibraryContract.LogLine line : LibraryContract.LOG_LINES) {
            String shown = line.format.replace("\n", "\\n");
            check(formats.getOrDefault(line.tag, Set.of()).contains(line.format),
                    "the library logs \"" + shown + "\" under " + line.tag);
            String sample = format(line.format, line.sampleTexts);
            Matcher m = line.pattern.matcher(sample);
            if (!check(m.find(), "the host's pattern " + line.pattern + " matches \"" + sample.replace("\n", "\\n")
                    + "\"")) {
                continue;
            }
            for (int group = 1; group <= m.groupCount(); group++) {
                String value = m.group(group);
                if (value == null || !value.matches("\\d+")) continue;
                Long read = LibraryContract.unsigned(value);
                check(read != null && LibraryContract.show(read).equals(value),
                        "\"" + shown + "\": the captured " + value + " reads back as written");
            }
        }
        for (LibraryContract.LogLine line : LibraryContract.SYNC_SYNC_FAILURES) {
            check(line.format.startsWith(LibraryContract.SYNC_ERROR_PREFIX), "\"" + line.format.replace("\n", "\\n")
                    + "\", a failed sync, begins with the workers' error prefix");
        }
        check(LibraryContract.API_FINISH.format.contains(LibraryContract.API_FINISH_TEXT), "the finish copy text");
        check(LibraryContract.SYNC_TOTALS.format.contains(LibraryContract.SYNC_TOTALS_TEXT), "the totals copy text");
        check(LibraryContract.SYNC_CLOSE_AVERAGE.format.contains(LibraryContract.SYNC_CLOSE_AVERAGE_TEXT),
                "the close average copy text");
    }

    /**
     * What the C library's printf makes of {@code format}: %s takes the next of
     * {@code texts} ("x" when they run out), %c an "A", a signed conversion 7,
     * an unsigned one the largest value of its length (2^32 - 1, or 2^64 - 1
     * with l, ll, z or j), a floating one 1234.5.
     */
    static String format(String format, List<String> texts) {
        Iterator<String> nextText = texts.iterator();
        Matcher conversion = CONVERSION.matcher(format);
        StringBuilder line = new StringBuilder();
        int from = 0;
        while (conversion.find()) {
            line.append(format, from, conversion.start());
            from = conversion.end();
            String flags = conversion.group(1);
            String width = conversion.group(2);
            String precision = conversion.group(3) == null ? "" : conversion.group(3);
            String length = conversion.group(4) == null ? "" : conversion.group(4);
            char type = conversion.group(5).charAt(0);
            boolean wide = length.equals("l") || length.equals("ll") || length.equals("z") || length.equals("j");
            BigInteger largest = BigInteger.TWO.pow(wide ? 64 : 32).subtract(BigInteger.ONE);
            String spec = "%" + flags + width;
            switch (type) {
                case '%': line.append('%'); break;
                case 's': line.append(String.format(spec + precision + "s", nextText.hasNext() ? nextText.next() : "x"));
                    break;
                case 'c': line.append(String.format(spec + "c", 'A')); break;
                case 'd': case 'i': line.append(String.format(spec + "d", 7)); break;
                case 'u': line.append(String.format(spec + "d", largest)); break;
                case 'o': line.append(String.format(spec + "o", largest)); break;
                case 'x': case 'X': line.append(String.format(spec + type, largest)); break;
                default: line.append(String.format(spec + (precision.isEmpty() ? ".6" : precision) + type, 1234.5));
            }
        }
        return line.append(format.substring(from)).toString();
    }
}

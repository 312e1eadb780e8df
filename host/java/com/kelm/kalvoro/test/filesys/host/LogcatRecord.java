package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * One record of a logcat file written by {@link HostLog}. A record is one line:
 *
 * <pre>
 * DATE TIME PID TID PRIORITY TAG: MESSAGE
 * 2025-01-31 08:00:00.123456 4242 4250 I Kalvoro_filesys_api: native x start! test_mins=0
 * </pre>
 *
 * DATE and TIME are the local time of the write, "YYYY-MM-DD" and
 * "HH:MM:SS.uuuuuu"; PID and TID are decimal; PRIORITY is one letter, V D I W
 * E F S for the priorities 2 to 8, or the decimal number of any other value;
 * TAG and MESSAGE are escaped as {@link TextEscape} says (the tag also has its
 * blanks and colons escaped), so the message keeps its exact bytes, line feeds
 * included, and every record ends at the first line feed.
 */
public final class LogcatRecord {
    private static final String PRIORITY_LETTERS = "??VDIWEFS";

    public final String date;
    public final String time;
    public final int pid;
    public final int tid;
    public final int priority;
    public final String tag;
    public final String message;

    public LogcatRecord(String date, String time, int pid, int tid, int priority, String tag, String message) {
        this.date = date;
        this.time = time;
        this.pid = pid;
        this.tid = tid;
        this.priority = priority;
        this.tag = tag;
        this.message = message;
    }

    /** Reads every record of a logcat file; throws IOException on a line that is not a record. */
    public static List<LogcatRecord> read(Path file) throws IOException {
        String text = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
        List<LogcatRecord> records = new ArrayList<>();
        int lineNumber = 0;
        int start = 0;
        while (start < text.length()) {
            int end = text.indexOf('\n', start);
            if (end < 0) throw new IOException(file + ": last record has no line end");
            lineNumber++;
            String line = text.substring(start, end);
            try {
                records.add(parse(line));
            } catch (IllegalArgumentException e) {
                throw new IOException(file + ":" + lineNumber + ": " + e.getMessage());
            }
            start = end + 1;
        }
        return records;
    }

    /** Parses one line without its line end. */
    public static LogcatRecord parse(String line) {
        String[] fields = line.split(" ", 6);
        if (fields.length != 6) throw new IllegalArgumentException("not a logcat record: " + line);
        int colon = fields[5].indexOf(": ");
        if (colon < 0) throw new IllegalArgumentException("no tag end in: " + line);
        if (fields[0].length() != 10 || fields[1].length() != 15) {
            throw new IllegalArgumentException("bad time in: " + line);
        }
        try {
            return new LogcatRecord(fields[0], fields[1], Integer.parseInt(fields[2]), Integer.parseInt(fields[3]),
                    parsePriority(fields[4]), TextEscape.unescape(fields[5].substring(0, colon)),
                    TextEscape.unescape(fields[5].substring(colon + 2)));
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad number in: " + line);
        }
    }

    private static int parsePriority(String field) {
        if (field.length() == 1 && PRIORITY_LETTERS.indexOf(field.charAt(0)) >= 2) {
            return PRIORITY_LETTERS.indexOf(field.charAt(0));
        }
        return Integer.parseInt(field);
    }

    /** The messages of {@code records} under {@code tag}, in order. */
    public static List<String> messages(List<LogcatRecord> records, String tag) {
        List<String> messages = new ArrayList<>();
        for (LogcatRecord record : records) {
            if (record.tag.equals(tag)) messages.add(record.message);
        }
        return messages;
    }

    @Override
    public String toString() {
        return date + " " + time + " " + pid + " " + tid + " " + priority + " " + tag + ": " + TextEscape.escape(message);
    }
}

package com.kelm.kalvoro.test.filesys.host;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The machine-readable lines of a host run, one per line, fields separated by
 * one blank:
 *
 * <pre>
 * FILESYS-EVENT TEST CALLBACK [ARG ...] thread=NAME   one callback of the library
 * FILESYS-RESULT TEST VALUE                          the start call returned VALUE
 * FILESYS-THROWN TEST CLASS MESSAGE                  the start call threw
 * </pre>
 *
 * TEST is "api" or "sync"; CALLBACK is the callback's method name
 * (stateCallback, apiCallback, syncCallback, rebootCallback) followed by its
 * int arguments in decimal (1, 2, 2 and 0 of them); NAME, the calling
 * thread's name, runs to the end of the line; CLASS is the exception's class
 * name and MESSAGE its message (the rest of the line). NAME and MESSAGE are
 * escaped as {@link TextEscape} says.
 */
public final class EventLine {
    public static final String EVENT = "FILESYS-EVENT";
    public static final String RESULT = "FILESYS-RESULT";
    public static final String THROWN = "FILESYS-THROWN";

    private EventLine() {}

    public static String format(FileSysEvent event) {
        StringBuilder line = new StringBuilder(EVENT).append(' ').append(event.test.word).append(' ')
                .append(event.callback.methodName);
        for (int arg : event.args()) line.append(' ').append(arg);
        return line.append(" thread=").append(TextEscape.escape(event.thread)).toString();
    }

    public static String formatResult(FileSysEvent.Test test, int value) {
        return RESULT + " " + test.word + " " + value;
    }

    public static String formatThrown(FileSysEvent.Test test, Throwable thrown) {
        String message = thrown.getMessage() != null ? thrown.getMessage() : "";
        return THROWN + " " + test.word + " " + thrown.getClass().getName() + " " + TextEscape.escape(message);
    }

    /** Parses a FILESYS-EVENT line; returns null for any other line. */
    public static FileSysEvent parseEvent(String line) {
        if (!line.startsWith(EVENT + " ")) return null;
        int threadField = line.indexOf(" thread=");
        if (threadField < 0) throw new IllegalArgumentException("no thread in: " + line);
        String[] fields = line.substring(0, threadField).split(" ");
        if (fields.length < 3) throw new IllegalArgumentException("short event line: " + line);
        FileSysEvent.Test test = FileSysEvent.Test.ofWord(fields[1]);
        FileSysEvent.Callback callback = FileSysEvent.Callback.ofMethodName(fields[2]);
        int[] args = new int[fields.length - 3];
        for (int i = 0; i < args.length; i++) args[i] = Integer.parseInt(fields[i + 3]);
        String thread = TextEscape.unescape(line.substring(threadField + " thread=".length()));
        return new FileSysEvent(test, callback, thread, args);
    }

    /** What an event file holds: the callbacks in order and the start call's outcome. */
    public static final class Recorded {
        public final List<FileSysEvent> callbacks = new ArrayList<>();
        /** The value of the last FILESYS-RESULT line, or null when there was none. */
        public Integer result;
        /** The last FILESYS-THROWN line, or null when there was none. */
        public String thrown;
        /** Lines that could not be read, in order. */
        public final List<String> unreadable = new ArrayList<>();
    }

    /** Reads an event file; a missing file reads as nothing recorded. */
    public static Recorded read(Path file) throws IOException {
        Recorded recorded = new Recorded();
        if (!Files.exists(file)) return recorded;
        for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
            try {
                FileSysEvent event = parseEvent(line);
                if (event != null) {
                    recorded.callbacks.add(event);
                } else if (line.startsWith(RESULT + " ")) {
                    recorded.result = Integer.parseInt(line.substring(line.lastIndexOf(' ') + 1));
                } else if (line.startsWith(THROWN + " ")) {
                    recorded.thrown = line;
                }
            } catch (IllegalArgumentException e) {
                recorded.unreadable.add(line);  // a line cut short when its process was killed
            }
        }
        return recorded;
    }
}

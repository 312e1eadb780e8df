package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.function.IntConsumer;

/**
 * What a finished run left in its output folder, read back for the
 * summaries: the logcat records of every process, the host's event lines
 * (callbacks and the start call's outcome), the copies of the result files
 * and how the host process ended.
 */
final class RunRecord {
    final RunOptions options;
    final Path out;
    final Path copies;
    final List<LogcatRecord> records;
    final List<FileSysEvent> events = new ArrayList<>();
    /** The FILESYS-THROWN line of a start call that threw, or null. */
    String thrown;
    /** The host process's exit status. */
    final int hostExit;
    /** True when Ctrl-C (or a termination signal) stopped the run. */
    final boolean interrupted;

    RunRecord(RunOptions options, Path out, Path copies, List<LogcatRecord> records, int hostExit, boolean interrupted) {
        this.options = options;
        this.out = out;
        this.copies = copies;
        this.records = records;
        this.hostExit = hostExit;
        this.interrupted = interrupted;
    }

    /** Reads a logcat file record by record, keeping what parses; a missing file has none. */
    static List<LogcatRecord> readLogcat(Path file, List<String> problems) throws IOException {
        if (!Files.exists(file)) return new ArrayList<>();
        return parse(Files.readAllLines(file, StandardCharsets.UTF_8),
                number -> problems.add(file.getFileName() + " line " + number + " is not a log record"));
    }

    /** The records of logcat lines, empty lines left out; {@code unreadable} gets the number of each line that is none. */
    static List<LogcatRecord> parse(List<String> lines, IntConsumer unreadable) {
        List<LogcatRecord> records = new ArrayList<>();
        for (int i = 0; i < lines.size(); i++) {
            try {
                if (!lines.get(i).isEmpty()) records.add(LogcatRecord.parse(lines.get(i)));
            } catch (IllegalArgumentException e) {
                unreadable.accept(i + 1);
            }
        }
        return records;
    }

    /**
     * The notes of the result copier ("copy-notes.txt" in the copy folder): files that were not
     * copied because they were not regular files, and copies cut at 64 MiB. Each note once.
     */
    static List<String> copyNotes(Path copies) throws IOException {
        Path notes = copies.resolve("copy-notes.txt");
        if (!Files.isRegularFile(notes, LinkOption.NOFOLLOW_LINKS)) return List.of();
        return new ArrayList<>(new LinkedHashSet<>(Files.readAllLines(notes, StandardCharsets.UTF_8)));
    }

    /** Adds the callbacks and the outcome of an event file. */
    void readEvents(Path file) throws IOException {
        EventLine.Recorded recorded = EventLine.read(file);
        events.addAll(recorded.callbacks);
        if (recorded.thrown != null) thrown = recorded.thrown;
    }

    /** The messages under {@code tag}, in the order they were logged. */
    List<String> messages(String tag) {
        return LogcatRecord.messages(records, tag);
    }

    /** The callbacks of one kind, in order. */
    List<FileSysEvent> callbacks(FileSysEvent.Callback callback) {
        List<FileSysEvent> found = new ArrayList<>();
        for (FileSysEvent event : events) {
            if (event.callback == callback) found.add(event);
        }
        return found;
    }

    /** The number of stateCallback(state_error) calls. */
    int stateErrors() {
        int count = 0;
        for (FileSysEvent event : callbacks(FileSysEvent.Callback.STATE)) {
            if (event.arg(0) == FileSysEvent.STATE_ERROR) count++;
        }
        return count;
    }

    /** The text of a result file's copy, or null when no copy was taken. */
    String copy(String name) throws IOException {
        return ResultFiles.read(copies.resolve(name));
    }
}

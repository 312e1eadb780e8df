package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The write log of a record boot of the machine (host/vm: the device-mapper
 * target log-writes over its disk), as the replayer filesys_log_replay
 * reads it: the marks that the guest sent ("power-on", "start", "L<n>" after
 * the boot's n-th log record, "restart" or "exit" at its end) and the crash
 * states under the flush discipline, each the disk after a prefix of the log
 * (a flush or FUA entry) while a number of marks had been sent.
 *
 * A crash state's log records are those marked before it: the guest marks
 * a record right after the command wrote it, so a record counted for a
 * state was logged before a power loss could leave that state; one logged
 * just before it but marked after is not counted, which only ever claims
 * less as durable.
 */
public final class WriteLog {
    /** The mark before the boot's command starts. */
    public static final String START = "start";
    /** The mark after a boot's restart request (its command ended, its last records marked). */
    public static final String RESTART = "restart";
    /** The mark after a boot whose command ended by itself. */
    public static final String EXIT = "exit";
    private static final String RECORD_PREFIX = "L";

    /** One mark of the log: its entry's index and its name. */
    public record Mark(long index, String name) {}

    /**
     * One crash state: the disk after the first {@code applied} entries
     * ("start" before any, "flush" or "fua" after one, "end" after all),
     * while the first {@code marks} marks had been sent; {@code records} of
     * the boot's log records had been logged (and marked) by then.
     */
    public record State(long applied, long marks, String kind, int records) {}

    public final int sectorSize;
    public final long entries;
    public final List<Mark> marks;
    public final List<State> states;

    private WriteLog(int sectorSize, long entries, List<Mark> marks, List<State> states) {
        this.sectorSize = sectorSize;
        this.entries = entries;
        this.marks = List.copyOf(marks);
        this.states = List.copyOf(states);
    }

    /** Reads the replayer's "states" output; IllegalArgumentException names a line it cannot read. */
    public static WriteLog parse(String text) {
        int sectorSize = -1;
        long entries = -1;
        List<Mark> marks = new ArrayList<>();
        List<long[]> raw = new ArrayList<>();
        List<String> kinds = new ArrayList<>();
        for (String line : text.split("\n")) {
            if (line.isEmpty()) continue;
            String[] words = line.split(" ");
            try {
                if (words[0].equals("log") && words.length == 3 && words[1].startsWith("sector-size=")
                        && words[2].startsWith("entries=")) {
                    sectorSize = Integer.parseInt(words[1].substring("sector-size=".length()));
                    entries = Long.parseLong(words[2].substring("entries=".length()));
                } else if (words[0].equals("mark") && words.length == 3) {
                    marks.add(new Mark(Long.parseLong(words[1]), words[2]));
                } else if (words[0].equals("state") && words.length == 4) {
                    raw.add(new long[] {Long.parseLong(words[1]), Long.parseLong(words[2])});
                    kinds.add(words[3]);
                } else {
                    throw new IllegalArgumentException("the replayer printed a line of no known kind: " + line);
                }
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("the replayer printed a line with a bad number: " + line);
            }
        }
        if (sectorSize <= 0 || entries < 0) throw new IllegalArgumentException("the replayer printed no log line");
        List<State> states = new ArrayList<>();
        for (int i = 0; i < raw.size(); i++) {
            long marksSent = raw.get(i)[1];
            if (marksSent > marks.size()) {
                throw new IllegalArgumentException("a state counts " + marksSent + " marks of " + marks.size());
            }
            states.add(new State(raw.get(i)[0], marksSent, kinds.get(i), recordsIn(marks, marksSent)));
        }
        return new WriteLog(sectorSize, entries, marks, states);
    }

    /** The log's states and marks, read by the replayer {@code replayer} (log entries must fit a disk of {@code diskBytes}). */
    public static WriteLog read(SeriesProcesses processes, Path replayer, Path log, long diskBytes)
            throws IOException, InterruptedException {
        try {
            return parse(processes.output(REPLAY_LIMIT_MILLIS, List.of(replayer.toString(), "states", log.toString(),
                    Long.toString(diskBytes))));
        } catch (IllegalArgumentException e) {
            throw new IOException("the write log " + log + ": " + e.getMessage());
        }
    }

    /**
     * Writes {@code out} (a new file): the disk {@code base} with the first
     * {@code applied} entries of {@code log} replayed. Discards change
     * nothing: the machine's virtual disk ignores them (boot-vm's
     * discard=ignore), so its data stays where the guest discarded it.
     */
    public static void replay(SeriesProcesses processes, Path replayer, Path log, Path base, Path out, long applied)
            throws IOException, InterruptedException {
        processes.output(REPLAY_LIMIT_MILLIS, List.of(replayer.toString(), "replay", log.toString(), base.toString(),
                out.toString(), Long.toString(applied), "keep-discarded"));
    }

    /** The longest replay of a log (a round's writes, up to a few GiB, onto a copy of the disk). */
    static final long REPLAY_LIMIT_MILLIS = 600_000;

    /** The index of the first mark named {@code name}, or -1. */
    public long markIndex(String name) {
        for (Mark mark : marks) {
            if (mark.name().equals(name)) return mark.index();
        }
        return -1;
    }

    /** The mark that ended the boot: {@link #RESTART}, {@link #EXIT}, or null when the log has neither (a boot cut short). */
    public String ending() {
        if (markIndex(RESTART) >= 0) return RESTART;
        if (markIndex(EXIT) >= 0) return EXIT;
        return null;
    }

    /**
     * The crash states of the boot itself: from the last one that a power
     * loss could leave as the command started (its marks include "start")
     * to the one at the boot's end mark; empty when the log has no start or
     * no end mark.
     */
    public List<State> bootStates() {
        long start = markIndex(START);
        String ending = ending();
        List<State> boot = new ArrayList<>();
        if (start < 0 || ending == null) return boot;
        long end = markIndex(ending);
        long startOrdinal = ordinal(start);
        for (State state : states) {
            if (state.applied() > end) break;
            if (state.marks() <= startOrdinal) continue;
            boot.add(state);
        }
        // The last state before the start mark covers the moment the command started.
        State before = null;
        for (State state : states) {
            if (state.applied() <= start) before = state;
        }
        if (before != null && (boot.isEmpty() || boot.get(0).applied() > before.applied())
                && before.marks() > startOrdinal) {
            boot.add(0, before);
        }
        return boot;
    }

    /** The state that the boot left at its end mark: the last of {@link #bootStates}, or null. */
    public State atEnd() {
        List<State> boot = bootStates();
        return boot.isEmpty() ? null : boot.get(boot.size() - 1);
    }

    /** How many marks come before the entry {@code index}. */
    private long ordinal(long index) {
        long count = 0;
        for (Mark mark : marks) {
            if (mark.index() < index) count++;
        }
        return count;
    }

    /** The most log records marked among the first {@code count} marks ("L<n>": n records). */
    private static int recordsIn(List<Mark> marks, long count) {
        int records = 0;
        for (int i = 0; i < count; i++) {
            String name = marks.get(i).name();
            if (name.length() > RECORD_PREFIX.length() && name.startsWith(RECORD_PREFIX)) {
                try {
                    records = Math.max(records, Integer.parseInt(name.substring(RECORD_PREFIX.length())));
                } catch (NumberFormatException e) {
                    // not a record's mark
                }
            }
        }
        return records;
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.fasterxml.jackson.annotation.JsonSubTypes;
import com.fasterxml.jackson.annotation.JsonTypeInfo;
import com.fasterxml.jackson.core.JsonProcessingException;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.kelm.kalvoro.test.filesys.FileSysEvent;
import java.io.IOException;
import java.io.PrintStream;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * What a series reports, as records: one per trial, boot, power cut, file of
 * a deep check and series end, in the order they happen, written as JSON
 * lines (one object per line, its kind in "record") and read back by the
 * report as the same classes. Unsigned 64-bit counters of the library are
 * numbers as it wrote them (2^64 - 1 stays 18446744073709551615).
 */
public final class SeriesRecords {
    /** One record of the series. */
    @JsonTypeInfo(use = JsonTypeInfo.Id.NAME, property = "record")
    @JsonSubTypes({
        @JsonSubTypes.Type(value = Trial.class, name = "trial"),
        @JsonSubTypes.Type(value = Boot.class, name = "boot"),
        @JsonSubTypes.Type(value = Cut.class, name = "cut"),
        @JsonSubTypes.Type(value = DurabilityRow.class, name = "durability"),
        @JsonSubTypes.Type(value = Outcome.class, name = "outcome"),
        @JsonSubTypes.Type(value = Exploration.class, name = "exploration"),
        @JsonSubTypes.Type(value = CrashState.class, name = "crash-state"),
        @JsonSubTypes.Type(value = End.class, name = "end")})
    public sealed interface Record permits Trial, Boot, Cut, DurabilityRow, Outcome, Exploration, CrashState, End {
        /** The trial the record belongs to, from 1. */
        int trial();
    }

    /** A trial begins: its device, cut rule, seed and boot limit. */
    public record Trial(int trial, String device, String cut, long seed, long bootLimit) implements Record {}

    /**
     * A boot has ended and the power-on after it has looked: how it ended
     * ("restart", "cut", "exit", "stopped", "timeout", "error") and its exit
     * status; its callbacks' outcome (the start call's value, the last
     * stateCallback, the last syncCallback as total and failures, the
     * exception the start call threw); what the power-on found; the byte
     * range of the series' logcat file it wrote; and what its log says.
     */
    public record Boot(int trial, int boot, String ending, int exitStatus, Integer result, Integer state,
            List<Integer> sync, String thrown, State found, long logFrom, long logTo, Reading log) implements Record {
        public boolean rebootRequested() {
            return BootEnd.How.RESTART.word.equals(ending);
        }

        public boolean cutShort() {
            return BootEnd.How.CUT.word.equals(ending);
        }

        public boolean stopped() {
            return BootEnd.How.STOPPED.word.equals(ending);
        }
    }

    /**
     * The state files and folders that a power-on found: each state file's
     * bytes (null when missing) or what stands in its place ("link",
     * "folder", "special", "unreadable"), the folders A and B that exist,
     * and a text per damaged state file. Not surveyed: the power-on did not
     * look (a stop, a machine that failed).
     */
    public record State(boolean surveyed, String flag, String flagDamage, String counters, String countersDamage,
            String folders, List<String> damage) {
        /** The state as a power-on found it (null: it did not look). */
        public static State of(SyncState state) {
            if (state == null) return new State(false, null, null, null, null, null, List.of());
            return new State(true, state.flagDamaged ? null : state.flag, state.flagDamaged ? word(state.flag) : null,
                    state.countersDamaged ? null : state.counters, state.countersDamaged ? word(state.counters) : null,
                    state.folders, state.damage);
        }

        private static String word(String shown) {
            return shown.startsWith("!") ? shown.substring(1) : shown;
        }
    }

    /** Two unsigned counters of the library: total and failures. */
    public record Counts(BigInteger total, BigInteger failures) {
        static Counts of(long[] pair) {
            return pair == null ? null : new Counts(unsigned(pair[0]), unsigned(pair[1]));
        }

        /** The two counters as the bits of longs (unsigned), as the host's readers keep them. */
        public long[] asLongs() {
            return new long[] {total.longValue(), failures.longValue()};
        }

        private static BigInteger unsigned(long value) {
            return new BigInteger(Long.toUnsignedString(value));
        }
    }

    /**
     * What a boot's log records show (the sync test's reader, {@link
     * SyncLog}): whether the test started; the round it ran (null: none);
     * whether the round's check of the round before ran to its end; the last
     * type it read from the flag file; a first run; the folders in an
     * unexpected state; a failed round; the folder it wrote; the counters it
     * read and the totals it ended with; whether the stop entry was called;
     * the failures logged; the lines of the check that failed; the time
     * from its first to its last record (-1: none); and how many of its log
     * lines could not be read.
     */
    public record Reading(boolean started, Long round, boolean checked, Integer lastType, boolean firstRun,
            boolean exception, boolean roundFailed, String wrote, Counts read, Counts totals, boolean stopEntry,
            long failuresLogged, List<String> checkLines, long durationMs, int unreadableLines) {}

    /**
     * The power loss at a boot's end on a device that drops unsynced data:
     * where it came ("reboot", "random:1701ms", "reboot(random:1701ms)"),
     * what it did, and whether the power-on after it looked (a round not
     * surveyed has no deep check).
     */
    public record Cut(int trial, int boot, String moment, PowerLoss loss, boolean surveyed) implements Record {}

    /** One file of a round, deep-checked after the power cut (see {@link DurabilityCheck.Row}). */
    public record DurabilityRow(int trial, int boot, String file, long durableBytes, long loggedBytes, int cycles,
            int durableCycles, long foundBytes, String shape, boolean passed, String verdict) implements Record {
        static DurabilityRow of(int trial, int boot, DurabilityCheck.Row row) {
            return new DurabilityRow(trial, boot, row.file, row.durableBytes, row.loggedBytes, row.cycles,
                    row.durableCycles, row.foundBytes, row.shape, row.passed, row.verdict);
        }
    }

    /**
     * The outcome of one cut trial ({@link CutOutcome}): the boot that lost
     * its power, the cut point within it (a durability boundary's number,
     * null for the series' own cut), where the power went, the class
     * ("synced-bytes-lost", "state-files-damaged", "loss-not-reported",
     * "unexplained", "explained", "passed"), the protocol's window the cut
     * came in (null: none), why, and every other failing class that held
     * too.
     */
    public record Outcome(int trial, int boot, Long point, String moment, String outcome, String window, String why,
            List<String> also) implements Record {
        public CutOutcome.Kind kind() {
            return CutOutcome.Kind.of(outcome);
        }

        static Outcome of(int trial, int boot, Long point, String moment, CutOutcome.Outcome outcome) {
            return new Outcome(trial, boot, point, moment, outcome.kind().word, outcome.window() == null ? null
                    : outcome.window().text, outcome.why(), outcome.also());
        }
    }

    /**
     * A recorded boot's boundaries explored as cut points (--cut every): the
     * boot, its boundaries, the points explored (every stride-th and the last),
     * the stride and the points run at once, the seconds from the first
     * point's rebuild to the last point's outcome, and the seconds of every
     * point added up (its rebuild, deep check and next boot).
     */
    public record Exploration(int trial, int boot, int boundaries, int points, int stride, int jobs, double seconds,
            double pointSeconds) implements Record {}

    /**
     * One crash state of the recorded boot, checked (--cut every; its outcome
     * is the cut trial's record, point = state): its number among the boot's
     * states and their count, the write log's entries applied and the
     * durability point's kind, the boot's log records before it, the check
     * ("survey" or "boot") and its seconds.
     */
    public record CrashState(int trial, int boot, int state, int states, long applied, String kind, int records,
            String check, double seconds) implements Record {
        static CrashState of(int trial, int boot, CrashStates.Result result) {
            return new CrashState(trial, boot, result.state(), result.states(), result.applied(), result.kind(),
                    result.records(), result.check(), result.seconds());
        }
    }

    /**
     * The trial has ended: its boots, the state code it ended with, how it
     * ended ("complete", "boot-limit", "stopped"), and the boot in progress
     * when a stop came (0: between two boots; null without a stop).
     */
    public record End(int trial, int boots, Integer state, String end, Integer stoppedDuring) implements Record {}

    /** What a records file holds: the records, and the lines that are none (cut short when the process ended). */
    public record Read(List<Record> records, List<String> unreadable) {}

    private static final ObjectMapper MAPPER = new ObjectMapper();

    private SeriesRecords() {}

    /** The record as its line of JSON, without the line end. */
    public static String line(Record record) {
        try {
            return MAPPER.writeValueAsString(record);
        } catch (IOException e) {
            throw new IllegalStateException("a series record cannot be written: " + e.getMessage(), e);
        }
    }

    /** The record of a line of JSON, or IllegalArgumentException. */
    public static Record parse(String line) {
        try {
            return MAPPER.readValue(line, Record.class);
        } catch (JsonProcessingException e) {
            throw new IllegalArgumentException("not a series record: " + e.getOriginalMessage(), e);
        }
    }

    /** Reads a records file (never through a link); a missing file holds none. */
    public static Read read(Path file) throws IOException {
        List<Record> records = new ArrayList<>();
        List<String> unreadable = new ArrayList<>();
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) return new Read(records, unreadable);
        for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
            if (line.isBlank()) continue;
            try {
                records.add(parse(line));
            } catch (IllegalArgumentException e) {
                unreadable.add(line);
            }
        }
        return new Read(records, unreadable);
    }

    /** The records of a series as it runs, written to {@code out} one line each, each flushed at once. */
    public static Series.Output writer(PrintStream out) {
        return new Series.Output() {
            @Override
            public void trial(Series.Trial trial) {
                write(new Trial(trial.number, trial.device, trial.cut, trial.seed, trial.bootLimit));
            }

            @Override
            public void boot(Series.Trial trial, Series.Boot boot) {
                for (Record record : of(trial.number, boot)) write(record);
            }

            @Override
            public void outcome(Series.Trial trial, Outcome outcome) {
                write(outcome);
            }

            @Override
            public void exploration(Series.Trial trial, Exploration exploration) {
                write(exploration);
            }

            @Override
            public void crashState(Series.Trial trial, CrashStates.Result state) {
                write(CrashState.of(trial.number, EveryCut.RECORDED_BOOT, state));
            }

            @Override
            public void end(Series.Trial trial) {
                write(new End(trial.number, trial.boots.size(), trial.finalState(), trial.end.word, trial.stoppedDuring));
            }

            private void write(Record record) {
                out.println(line(record));
                out.flush();
            }
        };
    }

    /** The records of one boot of trial {@code trial}: its boot record, its cut and its deep check's rows. */
    static List<Record> of(int trial, Series.Boot boot) {
        BootEnd end = boot.end;
        FileSysEvent sync = end.lastSyncCallback();
        List<Record> records = new ArrayList<>();
        records.add(new Boot(trial, end.boot, end.how.word, end.exitStatus, end.events.result, end.stateCode(),
                sync == null ? null : List.of(sync.arg(0), sync.arg(1)), end.events.thrown, State.of(boot.found.state),
                end.logFrom, end.logTo, boot.log));
        if (end.powerLoss != null) records.add(new Cut(trial, end.boot, end.moment(), end.powerLoss, boot.found.surveyed()));
        if (boot.check != null) {
            for (DurabilityCheck.Row row : boot.check.rows) records.add(DurabilityRow.of(trial, end.boot, row));
        }
        return records;
    }
}

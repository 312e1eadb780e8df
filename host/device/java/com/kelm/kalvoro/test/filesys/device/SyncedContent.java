package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The content of a file's synced bytes: what the worker can have written in
 * each of its synced cycles. A cycle appends chunks, each a run of its fill
 * byte whose length is a multiple of 1024, so every 1024-byte block of the
 * cycle (the cycles start at multiples of 1024 too) holds one byte value,
 * and that value is a fill byte of the cycle's seconds ({@link FillBytes}):
 * the seconds from the cycle's start (its "write_file" record's time minus
 * its Deta, one second earlier still, for a clock read by another worker
 * just before its srand and for the moment between the cycle's end and its
 * record) to its record's time.
 *
 * The time is the record's own (logcat.txt: the local time with
 * microseconds), not the line's clock text: that shows the local hour plus
 * eight, with the date unchanged, and whole seconds only.
 *
 * Zeros where the cycle's seconds give no byte 0 are bytes the cycle wrote
 * and the storage lost (a hole reads as zeros). A file's first finding is
 * kept, grown over the blocks after it that fail the same way.
 *
 * Feed it the file's bytes from its start with {@link #accept}; bytes after
 * the synced ones are not looked at here.
 */
public final class SyncedContent {
    static final int BLOCK = 1024;
    private static final long MARGIN_MICROS = 1_000_000;
    private static final byte[][] UNIFORM = new byte[256][BLOCK];

    static {
        for (int value = 0; value < 256; value++) Arrays.fill(UNIFORM[value], (byte) value);
    }

    /** One synced cycle: its bytes in the file and the fill bytes of its seconds (null: any byte). */
    static final class Cycle {
        final long start;
        final long end;
        final boolean[] fill;
        final String name;

        Cycle(long start, long end, boolean[] fill, String name) {
            this.start = start;
            this.end = end;
            this.fill = fill;
            this.name = name;
        }
    }

    private enum Kind { ZEROS, WRONG_BYTE, MIXED }

    private final List<Cycle> cycles;
    private final long syncedEnd;
    private final byte[] partial = new byte[BLOCK];
    private int held;
    private long position;
    private int cycleAt;
    // The finding being grown, then the one kept.
    private Kind kind;
    private int value;
    private Cycle where;
    private long from;
    private long to;
    private boolean closed;

    private SyncedContent(List<Cycle> cycles) {
        this.cycles = cycles;
        this.syncedEnd = cycles.isEmpty() ? 0 : cycles.get(cycles.size() - 1).end;
    }

    /**
     * The synced cycles of one file: {@code lines} are the worker's
     * "write_file" records of its synced cycles, in order, and {@code lengths}
     * their lengths in bytes.
     */
    public static SyncedContent of(List<LogcatRecord> lines, List<Long> lengths, FillBytes fill,
            List<ZoneId> zones) {
        List<Cycle> cycles = new ArrayList<>();
        long offset = 0;
        for (int i = 0; i < lines.size(); i++) {
            LogcatRecord line = lines.get(i);
            long length = lengths.get(i);
            cycles.add(new Cycle(offset, offset + length, fillOf(line, length, fill, zones),
                    "cycle " + (i + 1) + ", logged at " + line.time));
            offset += length;
        }
        return new SyncedContent(cycles);
    }

    /** The fill bytes of the cycle of {@code line}; null when its seconds cannot be known. */
    private static boolean[] fillOf(LogcatRecord line, long length, FillBytes fill, List<ZoneId> zones) {
        // The cycle's writing time ("Deta"), which the line gives in microseconds.
        Matcher deta = LibraryContract.SYNC_WRITING.match(line.message);
        if (deta == null) return null;
        long detaMicros;
        try {
            detaMicros = Long.parseLong(deta.group(3));
        } catch (NumberFormatException e) {
            return null;
        }
        // A wall clock set back during the cycle leaves its time 0: its chunks' seconds are unknown.
        if (detaMicros == 0 && length > 0) return null;
        long[] ends = RecordTime.epochMicros(line, zones);
        if (ends.length == 0) return null;
        boolean[] allowed = new boolean[256];
        for (long end : ends) {
            boolean[] some = fill.between(Math.floorDiv(end - detaMicros - MARGIN_MICROS, 1_000_000L),
                    Math.floorDiv(end, 1_000_000L));
            if (some == null) return null;
            for (int b = 0; b < 256; b++) allowed[b] |= some[b];
        }
        return allowed;
    }

    /** The synced bytes: what this looks at. */
    public long syncedBytes() {
        return syncedEnd;
    }

    /** The next {@code count} bytes of the file, from {@code buffer[offset]}. */
    public void accept(byte[] buffer, int offset, int count) {
        while (count > 0 && position < syncedEnd && !closed) {
            if (held == 0 && count >= BLOCK) {
                block(buffer, offset);
                offset += BLOCK;
                count -= BLOCK;
                continue;
            }
            int take = Math.min(count, BLOCK - held);
            System.arraycopy(buffer, offset, partial, held, take);
            held += take;
            offset += take;
            count -= take;
            if (held == BLOCK) {
                held = 0;
                block(partial, 0);
            }
        }
    }

    /** The block of the file at {@link #position}, from {@code bytes[at]}. */
    private void block(byte[] bytes, int at) {
        while (cycles.get(cycleAt).end <= position) cycleAt++;
        Cycle cycle = cycles.get(cycleAt);
        int first = bytes[at] & 0xff;
        boolean uniform = Arrays.mismatch(bytes, at, at + BLOCK, UNIFORM[first], 0, BLOCK) < 0;
        Kind found = null;
        if (!uniform) {
            found = Kind.MIXED;
        } else if (cycle.fill != null && !cycle.fill[first]) {
            found = first == 0 ? Kind.ZEROS : Kind.WRONG_BYTE;
        }
        if (kind != null) {
            // A finding grows over the blocks that fail as it does, and ends at the first that does not.
            if (found == kind && (found == Kind.MIXED || first == value)) {
                to = position + BLOCK;
            } else {
                closed = true;
            }
        } else if (found != null) {
            kind = found;
            value = first;
            where = cycle;
            from = position;
            to = position + BLOCK;
        }
        position += BLOCK;
    }

    /** Null when every synced byte read is one the cycle can have written, else what is wrong, naming the bytes. */
    public String finding() {
        if (kind == null) return null;
        long bytes = to - from;
        String range = from + " to " + (to - 1);
        switch (kind) {
            case ZEROS:
                return "lost synced bytes " + range + " (" + bytes + " bytes of zeros where " + where.name
                        + ", wrote data)";
            case WRONG_BYTE:
                return "synced bytes " + range + " (" + bytes + " bytes) hold " + hex(value)
                        + ", which no worker can have drawn in the seconds of " + where.name + " (" + fillBytes(where)
                        + ")";
            default:
                return "synced bytes " + range + " (" + bytes + " bytes, " + where.name
                        + ") are not runs of one byte in whole 1024-byte blocks";
        }
    }

    /** The fill bytes a cycle allows, for the finding's text. */
    private static String fillBytes(Cycle cycle) {
        StringBuilder allowed = new StringBuilder("its fill bytes:");
        for (int b = 0; b < 256; b++) {
            if (cycle.fill[b]) allowed.append(' ').append(hex(b));
        }
        return allowed.toString();
    }

    private static String hex(int value) {
        return String.format("0x%02x", value);
    }
}

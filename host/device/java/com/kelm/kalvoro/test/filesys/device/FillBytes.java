package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;

/**
 * The bytes that the sync test's workers can have filled their chunks with
 * in a span of calendar seconds. Every chunk reseeds the process's one
 * generator with srand(time()) and draws r = rand(); its bytes are r mod 256.
 * The workers share the generator, so a worker's draw is not always the
 * first after its own srand: another worker may have reseeded after it
 * (with its own reading of the clock) or drawn before it. Since every draw
 * follows its own worker's srand, at most one draw per worker lies between
 * the last srand and any draw: a chunk's byte is one of the first W draws
 * after srand(s), W the workers of the process, s a second at which some
 * worker read the clock.
 */
public final class FillBytes {
    /** Beyond this many draws for one span every byte is as good as allowed; the span then allows any byte. */
    private static final long MOST_DRAWS = 1 << 20;

    private final int workers;
    private final Map<Long, int[]> bySecond = new HashMap<>();

    /** The fill bytes of a process of {@code workers} workers (at least 1). */
    public FillBytes(int workers) {
        this.workers = Math.max(1, workers);
    }

    /**
     * The workers of a boot: those whose "pthread sync_running" line it
     * logged ({@code running}; each logs it before its first draw), or the
     * thread count of its start line when that is more (a line lost to the
     * log is then no reason to fail a byte).
     */
    public static int workersOf(List<LogcatRecord> boot, int running) {
        int workers = running;
        for (LogcatRecord record : boot) {
            if (!record.tag.equals(LibraryContract.SYNC_TAG)) continue;
            Matcher start = LibraryContract.SYNC_START.match(record.message);
            if (start != null) {
                try {
                    workers = Math.max(workers, Integer.parseInt(start.group(2)));
                } catch (NumberFormatException e) {
                    // more threads than an int: the span check below allows every byte
                    workers = Integer.MAX_VALUE;
                }
            }
        }
        return workers;
    }

    public int workers() {
        return workers;
    }

    /**
     * The bytes the workers can have drawn at the seconds {@code first} to
     * {@code last} (since the epoch): {@code allowed[b]} is true for each. Null
     * when the span is too long to narrow the bytes down (every byte then).
     */
    public boolean[] between(long first, long last) {
        if (last < first || (last - first + 1) * workers > MOST_DRAWS) return null;
        boolean[] allowed = new boolean[256];
        for (long second = first; second <= last; second++) {
            for (int value : bySecond.computeIfAbsent(second, this::bytesAt)) allowed[value] = true;
        }
        return allowed;
    }

    private int[] bytesAt(long second) {
        int[] draws = GlibcRandom.firstDraws(second & 0xFFFFFFFFL, workers);
        for (int i = 0; i < draws.length; i++) draws[i] &= 0xff;
        return draws;
    }
}

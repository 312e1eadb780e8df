package com.kelm.kalvoro.test.filesys.host;

/**
 * The room that a sync run needs on its storage, from the library's own
 * bounds: each of its threads writes one file of at most {@value #CYCLES}
 * cycles, and a cycle passes its limit (the write volume, in units of 1024
 * bytes) by at most one chunk of {@value #LARGEST_CHUNK} bytes. ContractCase
 * checks the bounds against the library.
 */
public final class SyncVolume {
    /** The most sync cycles of one worker's file. */
    public static final int CYCLES = 100;
    /** The largest chunk of a cycle, by which a cycle can pass its limit: 1 MiB less 1024 bytes. */
    public static final long LARGEST_CHUNK = 1_047_552;
    /** Room for the sync test's log, result and state files and the file system's own needs. */
    public static final long MARGIN_BYTES = 16L << 20;
    private static final long MIB = 1L << 20;

    public final int threads;
    public final int sizeMB;

    private SyncVolume(int threads, int sizeMB) {
        this.threads = threads;
        this.sizeMB = sizeMB;
    }

    /** The volume of {@code threads} workers with the write volume {@code sizeMB} (below 0 writes as 0). */
    public static SyncVolume of(int threads, int sizeMB) {
        return new SyncVolume(threads, sizeMB);
    }

    /** The most bytes of one cycle: its limit and one largest chunk. */
    public long cycleBytes() {
        return Math.max(sizeMB, 0) * 1024L + LARGEST_CHUNK;
    }

    /** The most bytes of one worker's file. */
    public long fileBytes() {
        return CYCLES * cycleBytes();
    }

    /** The most bytes of one round: every worker's file. */
    public long roundBytes() {
        return Math.max(threads, 1) * fileBytes();
    }

    /** The free space a run needs on its storage: one round's files and the margin. */
    public long storageBytes() {
        return roundBytes() + MARGIN_BYTES;
    }

    /**
     * The size of a machine's disk: the files of two rounds at once (the
     * round before stays until the next one has checked it) and the file
     * system's own needs, at least 1 GiB.
     */
    public long diskBytes() {
        long fileMib = (fileBytes() + MIB - 1) / MIB;
        return Math.max(1024, 2L * Math.max(threads, 1) * fileMib + 256) * MIB;
    }
}

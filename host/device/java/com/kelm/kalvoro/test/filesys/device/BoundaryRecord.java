package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;

/**
 * The record of one boot's durability boundaries ({@link BoundaryRecorder}):
 * every boundary, and the state that the storage would hold had the power
 * gone right after any of them, rebuilt without running the boot again.
 */
public interface BoundaryRecord {
    /** The boundaries, in the order the storage made them, numbered from 1. */
    List<Boundary> boundaries();

    /**
     * Writes into the empty folder {@code target} the state after boundary
     * {@code k} (0: the record's start) and returns it.
     */
    CrashState rebuild(long k, Path target) throws IOException, InterruptedException;

    /**
     * A state the storage could have been left in: the folder that stands
     * for /sdcard (the deep check and the survey read it) and what a next
     * boot's device starts from ({@code SeriesMain --start-from}).
     */
    record CrashState(Path storage, Path startFrom) {}
}

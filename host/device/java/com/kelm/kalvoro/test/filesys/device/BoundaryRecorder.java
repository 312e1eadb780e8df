package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;

/**
 * A device that records its boots' durability boundaries, for --cut every:
 * the series starts a record right after a power-on and, once that boot's
 * power has gone (or it ended by itself), takes the record and explores
 * every boundary of it as a cut point of its own.
 */
public interface BoundaryRecorder {
    /** Starts the record of the boot to come; called right after a power-on. */
    void recordNextBoot() throws IOException, InterruptedException;

    /** The record of the boot that has just ended, or null when it was not recorded. */
    BoundaryRecord recordedBoot();
}

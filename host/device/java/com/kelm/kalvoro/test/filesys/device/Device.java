package com.kelm.kalvoro.test.filesys.device;

import java.io.IOException;

/**
 * A device that a sync-reboot series runs on, as the series sees it: its
 * power comes on, it boots the plan until the power goes (at the boot's
 * restart request, at a cut point, or when the boot ends by itself), and
 * the next power-on hands over what the storage then holds. The series
 * never asks which device it has; each kind is one class (and one row of
 * {@link DeviceChoice}).
 *
 * A device is made for one series (one trial) on a fresh storage of its own
 * where it has one, and freed by {@link #release}.
 */
public interface Device {
    /**
     * True when a power loss drops what was not synced (so the series
     * deep-checks each round after a cut); false for storage whose cache
     * outlives a boot's end.
     */
    boolean losesUnsyncedData();

    /** The power comes on for a boot: what the storage holds, before anything runs on it. */
    Found powerOn() throws IOException, InterruptedException;

    /**
     * Runs boot {@code boot} of {@code plan} on the powered device until its
     * power goes: at its restart request, at {@code cut}, or when the boot
     * ends by itself (or a stop ends it).
     */
    BootEnd boot(int boot, BootPlan plan, CutPoint cut) throws IOException, InterruptedException;

    /** A power-on only to look, after the series' last boot: what the storage holds; then the power goes off. */
    Found survey() throws IOException, InterruptedException;

    /**
     * Frees the device's storage (a daemon, a disk image), also after a stop;
     * what a look at a series that did not pass needs (a disk image) stays
     * unless {@code passed}.
     */
    void release(boolean passed) throws IOException, InterruptedException;
}

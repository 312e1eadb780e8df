package com.kelm.kalvoro.test.filesys.device;

/**
 * --cut every: the series runs as with the reboot cut (every boot loses its
 * power at its restart request), and its boots are recorded on the way. On
 * the forgetful storage every boot is: each of its durability boundaries
 * (every fsync, rename, unlink, rmdir, create and folder fsync the storage
 * sees; with --stride N every N-th and the last) is a cut point of its own,
 * its state rebuilt from the record rather than by running the boot again,
 * deep-checked against what the boot had logged by then, and a next boot run
 * on it ({@link BoundaryExploration}). On a machine boot {@value
 * #RECORDED_BOOT} (the first that checks and removes a round before it
 * writes its own) is recorded, and each of its crash states is checked as
 * the next power-on finds it ({@link CrashStates}).
 */
final class EveryCut implements CutRule {
    static final String WORD = CrashStates.WORD;
    static final int RECORDED_BOOT = 2;

    @Override
    public CutPoint pointFor(int boot) {
        return CutPoint.AT_RESTART;
    }

    @Override
    public boolean explores() {
        return true;
    }

    @Override
    public int recordedBoot() {
        return RECORDED_BOOT;
    }
}

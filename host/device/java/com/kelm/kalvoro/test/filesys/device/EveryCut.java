package com.kelm.kalvoro.test.filesys.device;

/**
 * --cut every: the series runs as with the reboot cut (every boot loses its
 * power at its restart request), and every boot is recorded on the way: each
 * of its durability boundaries (every fsync, rename, unlink, rmdir, create
 * and folder fsync the storage sees; with --stride N every N-th and the
 * last) is a cut point of its own, its state rebuilt from the record rather
 * than by running the boot again, deep-checked against what the boot had
 * logged by then, and a next boot run on it ({@link BoundaryExploration}).
 */
final class EveryCut implements CutRule {
    static final String WORD = "every";

    @Override
    public CutPoint pointFor(int boot) {
        return CutPoint.AT_RESTART;
    }

    @Override
    public boolean explores() {
        return true;
    }
}

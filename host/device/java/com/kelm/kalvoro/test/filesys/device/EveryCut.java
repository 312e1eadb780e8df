package com.kelm.kalvoro.test.filesys.device;

/**
 * --cut every: every boot loses its power at its restart request, and boot
 * {@value #RECORDED_BOOT} (the first that checks and removes a round before
 * it writes its own) is recorded; after it, each of its crash states is
 * checked as the next power-on finds it (CrashStates), and the series goes
 * on from the state at its restart request.
 */
final class EveryCut implements CutRule {
    static final int RECORDED_BOOT = 2;

    @Override
    public CutPoint pointFor(int boot) {
        return CutPoint.AT_RESTART;
    }

    @Override
    public int recordedBoot() {
        return RECORDED_BOOT;
    }
}

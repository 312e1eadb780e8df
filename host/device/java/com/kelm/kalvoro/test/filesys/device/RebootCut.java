package com.kelm.kalvoro.test.filesys.device;

/** --cut reboot: every boot loses its power at its restart request (rebootCallback), while the other workers still write. */
final class RebootCut implements CutRule {
    @Override
    public CutPoint pointFor(int boot) {
        return CutPoint.AT_RESTART;
    }
}

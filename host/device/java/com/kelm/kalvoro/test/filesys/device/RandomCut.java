package com.kelm.kalvoro.test.filesys.device;

import java.util.Random;

/**
 * --cut random: boot 1 measures the round, from its first log record to
 * its end at the restart request, and is never cut early; every later boot
 * loses its power at a moment drawn from the trial's seed, 0 to 5/4 of boot
 * 1's round after its own first log record, or at its restart request when
 * that comes first. Most moments fall inside the round, some after it. A
 * boot cut inside its round does not progress, so a series may have three
 * times the boots of one cut at the restart request.
 */
final class RandomCut implements CutRule {
    static final String WORD = "random";
    private static final long BOOTS_FACTOR = 3;

    private final Random random;
    private long firstRoundMillis = -1;

    RandomCut(long seed) {
        this.random = new Random(seed);
    }

    @Override
    public CutPoint pointFor(int boot) {
        if (boot == 1 || firstRoundMillis <= 0) return CutPoint.AT_RESTART;
        return CutPoint.after((long) (random.nextDouble() * firstRoundMillis * 5 / 4), WORD);
    }

    @Override
    public void ended(int boot, BootEnd end) {
        if (boot == 1) firstRoundMillis = end.roundMillis;
    }

    @Override
    public long bootLimit(long times) {
        return CutRules.saturatedTimes(CutRules.seriesBoots(times), BOOTS_FACTOR);
    }
}

package com.kelm.kalvoro.test.filesys.device;

/**
 * Where the boots of one series lose their power: one rule per --cut name
 * ({@link CutRules} holds the table), made afresh for every trial with the
 * trial's seed. The series asks it for each boot's {@link CutPoint} before
 * the boot and tells it how the boot went after.
 */
public interface CutRule {
    /** The cut point of boot {@code boot} (from 1). */
    CutPoint pointFor(int boot);

    /** Boot {@code boot} has ended: what it showed (the random cut measures boot 1's round). */
    default void ended(int boot, BootEnd end) {}

    /**
     * True when every boot is recorded and each of its durability boundaries
     * explored as a cut point of its own (--cut every): the device must be a
     * {@link BoundaryRecorder}.
     */
    default boolean explores() {
        return false;
    }

    /**
     * The most boots of a series with the round limit {@code times}: one per
     * round, test_times + 1 rounds, and the boot that ends the series. A rule
     * whose cuts make boots repeat their round allows more.
     */
    default long bootLimit(long times) {
        return CutRules.seriesBoots(times);
    }

    /** The boot whose every crash state the series checks after it ran, recorded (0: none). */
    default int recordedBoot() {
        return 0;
    }
}

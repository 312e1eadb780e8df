package com.kelm.kalvoro.test.filesys.device;

/**
 * The C library's rand() after srand(seed), as GNU libc computes it: the
 * additive feedback generator of its default state (TYPE_3: 31 words,
 * separation 3). srand(seed) fills the state with 16807 * previous mod
 * 2^31 - 1 from the seed (0 taken as 1), then discards 310 values; each
 * rand() adds the word three places back to the current one, modulo 2^32,
 * and returns the sum without its lowest bit.
 *
 * This is the generator of the host's devices (the forgetful storage's
 * boots and the virtual machine's guest run the host's libc). A device's own
 * libc may have another one; the deep check's content rule holds only where
 * this is the generator that the library called.
 */
public final class GlibcRandom {
    private static final int DEGREE = 31;
    private static final int SEPARATION = 3;
    private static final int DISCARDED = DEGREE * 10;

    private final int[] state = new int[DEGREE];
    private int front = SEPARATION;
    private int rear = 0;

    /** The generator as srand(seed) leaves it; the seed is taken as the unsigned int the library passes. */
    public GlibcRandom(long seed) {
        int word = (int) seed;
        if (word == 0) word = 1;
        state[0] = word;
        for (int i = 1; i < DEGREE; i++) {
            // 16807 * word mod (2^31 - 1), by Schrage's method as the C library does it, negative seeds included.
            long hi = word / 127773;
            long lo = word % 127773;
            word = (int) (16807 * lo - 2836 * hi);
            if (word < 0) word += 2147483647;
            state[i] = word;
        }
        for (int i = 0; i < DISCARDED; i++) next();
    }

    /** The next value of rand(), 0 to 2^31 - 1. */
    public int next() {
        int sum = state[front] + state[rear];
        state[front] = sum;
        int result = sum >>> 1;
        if (++front >= DEGREE) {
            front = 0;
            rear++;
        } else if (++rear >= DEGREE) {
            rear = 0;
        }
        return result;
    }

    /** The first {@code count} values of rand() after srand(seed). */
    public static int[] firstDraws(long seed, int count) {
        GlibcRandom random = new GlibcRandom(seed);
        int[] draws = new int[count];
        for (int i = 0; i < count; i++) draws[i] = random.next();
        return draws;
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.util.Arrays;

/**
 * One histogram of call latencies as the latency wrapper records it
 * (host/latency/latency_buckets.h): log-linear buckets in nanoseconds, 64
 * per power of two. Bucket i below 64 holds exactly i ns; bucket i = g x 64 +
 * s (g from 1) holds the 2^(g-1) values from (64 + s) x 2^(g-1) on, so a value
 * lies within 1/64 of its bucket's start; the last bucket holds every value
 * from 2^40 ns on. Besides the buckets: the calls, their total, and their
 * exact minimum and maximum where they are known (not for the difference of
 * two snapshots).
 */
final class LatencyHistogram {
    static final int SUB_BUCKETS = 64;
    static final int TOP_EXPONENT = 40;
    static final int BUCKETS = (TOP_EXPONENT - 6 + 1) * SUB_BUCKETS;

    final long[] buckets = new long[BUCKETS];
    long totalNs;
    /** The exact extremes in ns, or -1 where only the buckets tell them. */
    long minNs = -1;
    long maxNs = -1;

    /** The first value of bucket {@code i}, in ns. */
    static long bucketStart(int i) {
        return i < SUB_BUCKETS ? i : (long) (SUB_BUCKETS + i % SUB_BUCKETS) << (i / SUB_BUCKETS - 1);
    }

    /** How many ns values bucket {@code i} holds. */
    static long bucketWidth(int i) {
        return i < SUB_BUCKETS ? 1 : 1L << (i / SUB_BUCKETS - 1);
    }

    /** The bucket that holds {@code ns}, as the wrapper files it. */
    static int bucketOf(long ns) {
        if (ns < SUB_BUCKETS) return (int) Math.max(0, ns);
        int exponent = 63 - Long.numberOfLeadingZeros(ns);
        if (exponent >= TOP_EXPONENT) return BUCKETS - 1;
        return (exponent - 5) * SUB_BUCKETS + (int) ((ns >>> (exponent - 6)) & (SUB_BUCKETS - 1));
    }

    long calls() {
        return Arrays.stream(buckets).sum();
    }

    /** Adds {@code other}'s calls; the extremes stay exact only where both are. */
    void add(LatencyHistogram other) {
        long before = calls();
        if (other.calls() == 0) return;
        for (int i = 0; i < BUCKETS; i++) buckets[i] += other.buckets[i];
        totalNs += other.totalNs;
        if (before == 0) {
            minNs = other.minNs;
            maxNs = other.maxNs;
        } else {
            minNs = minNs < 0 || other.minNs < 0 ? -1 : Math.min(minNs, other.minNs);
            maxNs = maxNs < 0 || other.maxNs < 0 ? -1 : Math.max(maxNs, other.maxNs);
        }
    }

    /** The calls of this histogram that {@code earlier} (a snapshot of the same calls before) does not hold. */
    LatencyHistogram minus(LatencyHistogram earlier) {
        LatencyHistogram period = new LatencyHistogram();
        for (int i = 0; i < BUCKETS; i++) period.buckets[i] = Math.max(0, buckets[i] - earlier.buckets[i]);
        period.totalNs = Math.max(0, totalNs - earlier.totalNs);
        if (earlier.calls() == 0) {
            period.minNs = minNs;
            period.maxNs = maxNs;
        }
        return period;
    }

    /**
     * The latency in ns at or below which {@code percent} of the calls lie:
     * the bucket of the call of rank ceil(percent / 100 x calls) (at least
     * the first), as the middle of its values, within the exact minimum and
     * maximum where they are known; NaN without calls.
     */
    double percentileNs(double percent) {
        long calls = calls();
        if (calls == 0) return Double.NaN;
        long rank = Math.max(1, (long) Math.ceil(percent / 100 * calls - 1e-9));
        long seen = 0;
        int i = 0;
        for (; i < BUCKETS - 1; i++) {
            seen += buckets[i];
            if (seen >= rank) break;
        }
        double value = bucketStart(i) + (bucketWidth(i) - 1) / 2.0;
        if (i == BUCKETS - 1 && maxNs >= 0) value = maxNs;
        if (maxNs >= 0) value = Math.min(value, maxNs);
        if (minNs >= 0) value = Math.max(value, minNs);
        return value;
    }

    /** The largest latency in ns: exact where known, else the end of the last bucket with a call; NaN without calls. */
    double maxOrBucketNs() {
        if (maxNs >= 0) return maxNs;
        for (int i = BUCKETS - 1; i >= 0; i--) {
            if (buckets[i] > 0) return bucketStart(i) + bucketWidth(i) - 1;
        }
        return Double.NaN;
    }

    /** The smallest latency in ns, as {@link #maxOrBucketNs} the largest. */
    double minOrBucketNs() {
        if (minNs >= 0) return minNs;
        for (int i = 0; i < BUCKETS; i++) {
            if (buckets[i] > 0) return bucketStart(i);
        }
        return Double.NaN;
    }
}

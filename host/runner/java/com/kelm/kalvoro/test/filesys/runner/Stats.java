package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Minimum, median and maximum of a set of measured values. */
record Stats(int count, long min, double median, long max) {
    /** The statistics of {@code values}, or null when there is none. The median of an even count is the mean of the middle two. */
    static Stats of(List<Long> values) {
        if (values.isEmpty()) return null;
        List<Long> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        int n = sorted.size();
        double median = n % 2 == 1 ? sorted.get(n / 2) : (sorted.get(n / 2 - 1) + (double) sorted.get(n / 2)) / 2;
        return new Stats(n, sorted.get(0), median, sorted.get(n - 1));
    }
}

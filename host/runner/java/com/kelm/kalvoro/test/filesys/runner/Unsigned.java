package com.kelm.kalvoro.test.filesys.runner;

import java.math.BigInteger;

/**
 * The library's counters and times are unsigned 64-bit values (a counter of
 * -1 is stored as 18446744073709551615). They are held in a long with the
 * bits as written, read and shown as unsigned, never as negative numbers.
 */
final class Unsigned {
    private Unsigned() {}

    /** The value of a decimal text of at most 64 bits, or null when it is none (no digits, too large). */
    static Long parse(String digits) {
        try {
            return Long.parseUnsignedLong(digits.trim());
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** {@link #parse}, or {@code otherwise}. */
    static long parse(String digits, long otherwise) {
        Long value = parse(digits);
        return value == null ? otherwise : value;
    }

    static long max(long a, long b) {
        return Long.compareUnsigned(a, b) >= 0 ? a : b;
    }

    static String text(long value) {
        return Long.toUnsignedString(value);
    }

    /** The value as a number for the tables and summary.json: a Long, or a BigInteger from 2^63 on. */
    static Number number(long value) {
        return value >= 0 ? (Number) value : new BigInteger(Long.toUnsignedString(value));
    }
}

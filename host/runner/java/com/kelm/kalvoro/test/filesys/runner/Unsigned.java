package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.math.BigInteger;

/**
 * The library's counters and times are unsigned 64-bit values (a counter of
 * -1 is stored as 18446744073709551615): held in a long with the bits as
 * written, read with {@link LibraryContract#unsigned}, shown with
 * {@link LibraryContract#show}, compared and handed to the tables here.
 */
final class Unsigned {
    private Unsigned() {}

    /** The value of a decimal text of at most 64 bits, or {@code otherwise}. */
    static long parse(String digits, long otherwise) {
        Long value = LibraryContract.unsigned(digits);
        return value == null ? otherwise : value;
    }

    static long max(long a, long b) {
        return Long.compareUnsigned(a, b) >= 0 ? a : b;
    }

    /** The value as a number for the tables and summary.json: a Long, or a BigInteger from 2^63 on. */
    static Number number(long value) {
        return value >= 0 ? (Number) value : new BigInteger(Long.toUnsignedString(value));
    }
}

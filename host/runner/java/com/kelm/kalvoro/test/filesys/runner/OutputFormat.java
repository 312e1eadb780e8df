package com.kelm.kalvoro.test.filesys.runner;

import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * What standard output gets at the end (--format): the summary as text
 * with the paths of the outputs, or only summary.json, or only the main
 * CSV table. The files are written in every format.
 */
enum OutputFormat {
    TEXT, JSON, CSV;

    /** The format's name on command lines. */
    final String word = name().toLowerCase(Locale.ROOT);

    static List<String> words() {
        return Arrays.stream(values()).map(format -> format.word).toList();
    }

    /** The format named {@code word}, or IllegalArgumentException naming the formats. */
    static OutputFormat parse(String word) {
        for (OutputFormat format : values()) {
            if (format.word.equals(word)) return format;
        }
        throw new IllegalArgumentException("--format needs text, json or csv (got '" + word + "')");
    }

    /** True when standard output holds the format's text and nothing else: no progress lines, no paths. */
    boolean machineReadable() {
        return this != TEXT;
    }
}

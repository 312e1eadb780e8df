package com.kelm.kalvoro.test.filesys.mutation;

import java.util.List;

/**
 * One row of the mutation table: a small change of the library's sources,
 * made by replacing one exact text of one file, and the devices and cuts on
 * which ./run sync-reboot judges it. A fault must fail there (the runs are
 * the devices and cuts expected to catch it); a harmless change must pass
 * wherever the unchanged library passes.
 *
 * @param name short name, used for folders and --only
 * @param kind fault or harmless
 * @param file the source file, relative to the project
 * @param find the text to replace: it must occur exactly once in the file
 * @param replace its replacement
 * @param description one line: what the changed library does
 * @param runs where ./run sync-reboot runs it
 * @param shortRuns its runs in the short form (the CI test), none for a row left out of it
 */
public record Mutant(String name, Kind kind, String file, String find, String replace, String description,
        List<Run> runs, List<Run> shortRuns) {

    /** A fault of the library, or a harmless change. */
    public enum Kind {
        FAULT("fault"), HARMLESS("harmless");

        public final String word;

        Kind(String word) {
            this.word = word;
        }
    }

    /**
     * One run: the device (./run sync-reboot --device) and the cut, the words
     * after --cut ("reboot", "random", or a cut with options of its own, such
     * as "every --stride 4"), passed as they are.
     */
    public record Run(String device, String cut) {
        /** The run's arguments of ./run sync-reboot: --device D --cut WORDS.... */
        public List<String> arguments() {
            List<String> arguments = new java.util.ArrayList<>(List.of("--device", device, "--cut"));
            arguments.addAll(List.of(cut.trim().split("\\s+")));
            return arguments;
        }

        @Override
        public String toString() {
            return device + " " + cut;
        }
    }

    /** {@code source} with the change made; a find text that is not there exactly once is an error naming the row. */
    public String apply(String source) throws MutantError {
        int first = source.indexOf(find);
        if (first < 0) throw new MutantError(name + ": its text is not in " + file + ": " + firstLine(find));
        if (source.indexOf(find, first + 1) >= 0) {
            throw new MutantError(name + ": its text occurs more than once in " + file + ": " + firstLine(find));
        }
        return source.substring(0, first) + replace + source.substring(first + find.length());
    }

    private static String firstLine(String text) {
        String line = text.strip();
        int end = line.indexOf('\n');
        return "\"" + (end < 0 ? line : line.substring(0, end) + " ...") + "\"";
    }
}

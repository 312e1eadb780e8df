package com.kelm.kalvoro.test.filesys.runner;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.function.BiConsumer;
import java.util.function.Function;

/**
 * One option of ./run as one row: its name, the type of its value, its
 * default, its range, its help and the commands that take it, and where
 * its value goes in {@link RunOptions}. The command lines, their checks and
 * the help all come from these rows ({@link OptionTable}).
 *
 * @param <T> the type of the checked value
 */
final class OptionRow<T> {
    /** The types of value an option takes; a flag takes none. */
    enum Type { FLAG, WHOLE, CHOICE, SIZE, FOLDER, TEXT, TOLERANCE, FIGURES }

    /** A value that does not fit the row: the text says what the row takes and what was given. */
    static final class Problem extends picocli.CommandLine.TypeConversionException {
        private static final long serialVersionUID = 1L;

        Problem(String message) {
            super(message);
        }
    }

    final String name;
    /** The one-letter spelling ("-q"), or null. */
    final String shortName;
    final Type type;
    /** What the help calls the value (N, DIR, SIZE), or null for a flag. */
    final String label;
    final Class<T> valueClass;
    final Set<RunOptions.Test> commands;
    /** The value when the option is not given, or null. */
    T defaultValue;
    /** The default as the help shows it, or null. */
    String defaultText;
    /** The values the row takes, as the help shows them, or null. */
    String range;
    String help = "";
    /** True when the option may be given more than once; its values are stored in order. */
    boolean repeatable;
    /** An option this one needs, and why, or null. */
    String needs;
    String needsWhy;
    /** An option this one cannot be given with, or null. */
    String excludes;
    private final Function<String, T> parse;
    private BiConsumer<RunOptions, T> store = (options, value) -> { };

    private OptionRow(String name, String shortName, Type type, String label, Class<T> valueClass,
            Set<RunOptions.Test> commands, Function<String, T> parse) {
        this.name = name;
        this.shortName = shortName;
        this.type = type;
        this.label = label;
        this.valueClass = valueClass;
        this.commands = commands;
        this.parse = parse;
    }

    /** A row of any type whose value {@code parse} checks (throwing {@link Problem}). */
    static <T> OptionRow<T> of(String name, Type type, String label, Class<T> valueClass, Set<RunOptions.Test> commands,
            Function<String, T> parse) {
        return new OptionRow<>(name, null, type, label, valueClass, commands, parse);
    }

    /** An option without a value. */
    static OptionRow<Boolean> flag(String name, String shortName, Set<RunOptions.Test> commands) {
        return new OptionRow<>(name, shortName, Type.FLAG, null, Boolean.class, commands, Boolean::valueOf);
    }

    /** A whole number from {@code min} to {@code max}. */
    static OptionRow<Integer> whole(String name, String label, int min, int max, Set<RunOptions.Test> commands) {
        OptionRow<Integer> row = new OptionRow<>(name, null, Type.WHOLE, label, Integer.class, commands,
                value -> (int) wholeNumber(name, value, min, max));
        row.range = min + " to " + max;
        return row;
    }

    /** One of {@code words}; {@code parse} gives the value of a word, or IllegalArgumentException naming the choices. */
    static <T> OptionRow<T> choice(String name, String label, List<String> words, Class<T> valueClass,
            Set<RunOptions.Test> commands, Function<String, T> parse) {
        OptionRow<T> row = new OptionRow<>(name, null, Type.CHOICE, label, valueClass, commands, value -> {
            try {
                return parse.apply(value);
            } catch (IllegalArgumentException e) {
                throw new Problem(e.getMessage());
            }
        });
        row.range = String.join(", ", words);
        return row;
    }

    /** A folder, made absolute. */
    static OptionRow<Path> folder(String name, String label, Set<RunOptions.Test> commands) {
        return new OptionRow<>(name, null, Type.FOLDER, label, Path.class, commands, value -> folderPath(name, value));
    }

    /** A text taken as it is. */
    static OptionRow<String> text(String name, String label, Set<RunOptions.Test> commands) {
        return new OptionRow<>(name, null, Type.TEXT, label, String.class, commands, value -> value);
    }

    OptionRow<T> help(String text) {
        help = text;
        return this;
    }

    OptionRow<T> range(String text) {
        range = text;
        return this;
    }

    OptionRow<T> byDefault(T value, String text) {
        defaultValue = value;
        defaultText = text;
        return this;
    }

    OptionRow<T> repeatable() {
        repeatable = true;
        return this;
    }

    OptionRow<T> needs(String option, String why) {
        needs = option;
        needsWhy = why;
        return this;
    }

    OptionRow<T> excludes(String option) {
        excludes = option;
        return this;
    }

    OptionRow<T> store(BiConsumer<RunOptions, T> where) {
        store = where;
        return this;
    }

    boolean takes(RunOptions.Test command) {
        return commands.contains(command);
    }

    /** The checked value of {@code value}, or {@link Problem}. */
    T parse(String value) {
        return parse.apply(value);
    }

    void store(RunOptions options, T value) {
        store.accept(options, value);
    }

    /** Stores a value that picocli checked with {@link #parse}. */
    @SuppressWarnings("unchecked")
    void storeChecked(RunOptions options, Object value) {
        store.accept(options, (T) value);
    }

    /** The help line: the help, then the range and the default. */
    String helpLine() {
        StringBuilder line = new StringBuilder(help);
        String after = range != null && defaultText != null ? range + "; default " + defaultText
                : range != null ? range : defaultText != null ? "default " + defaultText : null;
        if (after != null) line.append(" (").append(after).append(')');
        if (repeatable) line.append("; repeatable");
        return line.toString();
    }

    /** The option as the help's first column shows it: "--passes N". */
    String shown() {
        return (shortName != null ? shortName + ", " : "") + name + (label != null ? " " + label : "");
    }

    /** The commands that take the option, as a text: "api", "sync-close and sync-reboot". */
    String commandsText() {
        List<String> words = commands.stream().map(test -> test.word).toList();
        if (words.size() == 1) return words.get(0);
        return String.join(", ", words.subList(0, words.size() - 1)) + " and " + words.get(words.size() - 1);
    }

    /** A whole number from {@code min} to {@code max}, or {@link Problem} naming the range. */
    static long wholeNumber(String name, String value, long min, long max) {
        long parsed = value.matches("[+-]?[0-9]{1,18}") ? Long.parseLong(value) : Long.MIN_VALUE;
        if (parsed < min || parsed > max) {
            throw new Problem(name + " needs a whole number from " + min + " to " + max + " (got '" + value + "')");
        }
        return parsed;
    }

    static Path folderPath(String name, String value) {
        if (value.isEmpty()) throw new Problem(name + " needs a folder");
        return Paths.get(value).toAbsolutePath().normalize();
    }

    /** The commands of a set, for the rows' declarations. */
    static Set<RunOptions.Test> on(RunOptions.Test first, RunOptions.Test... more) {
        return java.util.Collections.unmodifiableSet(EnumSet.of(first, more));
    }
}

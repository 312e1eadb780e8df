package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * What the --baseline gate fails on: the direction of a change that fails
 * (--direction), how far beyond the baseline's band each figure may lie
 * (--tolerance PCT for every figure, --tolerance FIGURE=PCT for one), and
 * the figures it leaves out (--ignore). A file API item's name also stands
 * for its rate ("read" for "read MiB/s") unless the rate is named itself.
 */
final class GateRules {
    /** Which side of the band fails the gate. */
    enum Direction {
        SLOWER, FASTER, BOTH;

        final String word = name().toLowerCase(Locale.ROOT);

        static List<String> words() {
            return java.util.Arrays.stream(values()).map(direction -> direction.word).toList();
        }

        static Direction parse(String word) {
            for (Direction direction : values()) {
                if (direction.word.equals(word)) return direction;
            }
            throw new IllegalArgumentException("--direction takes slower, faster or both (got '" + word + "')");
        }

        boolean fails(Side side) {
            return side == Side.SLOWER ? this != FASTER : side == Side.FASTER && this != SLOWER;
        }
    }

    /** Where a median lies against the band. */
    enum Side {
        WITHIN, SLOWER, FASTER;

        final String word = name().toLowerCase(Locale.ROOT);
    }

    /** One --tolerance value: a figure (null for every figure) and its percentage. */
    record Tolerance(String figure, double percent) {
        /** "10" or "FIGURE=10": a percentage from 0 to 100000 with at most six decimals. */
        static Tolerance parse(String value) {
            int equals = value.lastIndexOf('=');
            String figure = equals < 0 ? null : value.substring(0, equals).trim();
            String number = equals < 0 ? value : value.substring(equals + 1);
            double parsed = number.matches("[0-9]{1,6}(\\.[0-9]{1,6})?") ? Double.parseDouble(number) : -1;
            if (parsed < 0 || parsed > 100_000 || (figure != null && figure.isEmpty())) {
                throw new OptionRow.Problem("--tolerance needs a percentage from 0 to 100000, for every figure (10) or"
                        + " for one (sync=25) (got '" + value + "')");
            }
            return new Tolerance(figure, parsed);
        }
    }

    static final GateRules DEFAULT = new GateRules(Direction.SLOWER, 0, Map.of(), Set.of());

    final Direction direction;
    /** The tolerance of every figure not named by its own. */
    final double tolerancePercent;
    /** The tolerances of named figures or items, in the order given. */
    final Map<String, Double> tolerances;
    /** The figures or items left out. */
    final Set<String> ignored;

    GateRules(Direction direction, double tolerancePercent, Map<String, Double> tolerances, Set<String> ignored) {
        this.direction = direction;
        this.tolerancePercent = tolerancePercent;
        this.tolerances = java.util.Collections.unmodifiableMap(new LinkedHashMap<>(tolerances));
        this.ignored = java.util.Collections.unmodifiableSet(new LinkedHashSet<>(ignored));
    }

    /**
     * The rules of the options' values; a figure named that the test does
     * not have, or one tolerance given twice, is IllegalArgumentException
     * (a usage problem) naming the test's figures.
     */
    static GateRules of(Direction direction, List<Tolerance> given, List<String> ignore, String test, List<String> figures) {
        double all = 0;
        boolean allGiven = false;
        Map<String, Double> named = new LinkedHashMap<>();
        for (Tolerance tolerance : given) {
            if (tolerance.figure() == null) {
                if (allGiven) throw new IllegalArgumentException("--tolerance for every figure is given twice; give it once");
                all = tolerance.percent();
                allGiven = true;
            } else {
                known("--tolerance", tolerance.figure(), test, figures);
                if (named.put(tolerance.figure(), tolerance.percent()) != null) {
                    throw new IllegalArgumentException("--tolerance for " + tolerance.figure() + " is given twice; give it"
                            + " once");
                }
            }
        }
        Set<String> left = new LinkedHashSet<>();
        for (String figure : ignore) left.add(known("--ignore", figure, test, figures));
        return new GateRules(direction, all, named, left);
    }

    private static String known(String option, String figure, String test, List<String> figures) {
        // The latency figures are those of the calls that a run made: any of their names is known.
        if (!figures.contains(figure) && !figure.equals(RunFigures.LATENCY) && !RunFigures.isLatency(figure)) {
            throw new IllegalArgumentException(option + " names no figure of " + test + ": '" + figure + "'; the figures"
                    + " are " + listed(figures));
        }
        return figure;
    }

    private static String listed(List<String> names) {
        if (names.isEmpty()) return "none";
        if (names.size() == 1) return names.get(0);
        return String.join(", ", names.subList(0, names.size() - 1)) + " and " + names.get(names.size() - 1);
    }

    /** The tolerance of {@code figure}: its own, its item's, or the one of every figure. */
    double tolerance(RunFigures.Figure figure) {
        Double own = tolerances.get(figure.name());
        if (own == null && figure.item() != null) own = tolerances.get(figure.item());
        return own != null ? own : tolerancePercent;
    }

    boolean ignores(RunFigures.Figure figure) {
        return ignored.contains(figure.name()) || (figure.item() != null && ignored.contains(figure.item()));
    }

    /** The rules as a text for the verdict and the notes: "widened by 10% (sync 25%); faster left out". */
    String describe() {
        List<String> parts = new ArrayList<>();
        if (tolerancePercent > 0 || !tolerances.isEmpty()) {
            List<String> own = new ArrayList<>();
            tolerances.forEach((figure, percent) -> own.add(figure + " " + Fmt.figure(percent) + "%"));
            parts.add("widened by " + Fmt.figure(tolerancePercent) + "%" + (own.isEmpty() ? ""
                    : " (" + String.join(", ", own) + ")"));
        }
        if (!ignored.isEmpty()) parts.add("leaving out " + String.join(", ", ignored));
        return String.join(", ", parts);
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * How steady each figure is for the --baseline gate, from several output
 * folders of one test on one storage (bench/gate_spread makes them): per
 * figure the spread within each run and between the runs' medians, and the
 * share of false verdicts, that is of runs that the gate fails as slower
 * when gated on another run of the same storage, for baselines of 1, 2, 3
 * and all passes (every choice of passes of every other run) at tolerances
 * of 10% and 25%, judged by the gate's own code.
 *
 *   GateSpread PASS_VALUES DIR DIR...
 *
 * PASS_VALUES is how many values a pass or round gives a figure (1 for the
 * file API test, the thread count for the close-time test).
 */
public final class GateSpread {
    private GateSpread() {}

    public static void main(String[] args) throws Exception {
        int perPass = Integer.parseInt(args[0]);
        List<RunFigures> runs = new ArrayList<>();
        for (int i = 1; i < args.length; i++) runs.add(RunFigures.read(Paths.get(args[i])));
        int passes = runs.get(0).figures.values().iterator().next().values().size() / perPass;
        List<Integer> sizes = new ArrayList<>(List.of(1, 2, 3));
        sizes.removeIf(size -> size >= passes);
        sizes.add(passes);
        StringBuilder head = new StringBuilder(String.format(Locale.ROOT, "%-13s %-22s %9s", "figure",
                "within-run spread %", "between %"));
        for (int size : sizes) head.append(String.format(Locale.ROOT, " %8s %4s", "k=" + size + " 10%", "25%"));
        System.out.println(runs.size() + " runs of " + runs.get(0).test + ", " + passes + " passes or rounds each;"
                + " false slower verdicts in % of the gated runs, baseline of k passes at --tolerance 10 and 25");
        System.out.println(head);
        for (String name : runs.get(0).figures.keySet()) {
            List<String> within = new ArrayList<>();
            List<Double> medians = new ArrayList<>();
            for (RunFigures run : runs) {
                RunFigures.Figure figure = run.figures.get(name);
                within.add(String.format(Locale.ROOT, "%.0f", (figure.max() - figure.min()) / figure.median() * 100));
                medians.add(figure.median());
            }
            double between = (Collections.max(medians) - Collections.min(medians)) / median(medians) * 100;
            StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "%-13s %-22s %9.0f", name,
                    String.join(" ", within), between));
            for (int size : sizes) {
                line.append(String.format(Locale.ROOT, " %8.0f %4.0f", falseShare(runs, name, perPass, size, 10),
                        falseShare(runs, name, perPass, size, 25)));
            }
            System.out.println(line);
        }
    }

    /** The share of gated runs failed as slower, over every other run's every choice of {@code size} passes. */
    private static double falseShare(List<RunFigures> runs, String name, int perPass, int size, double tolerance) {
        GateRules rules = new GateRules(GateRules.Direction.SLOWER, tolerance, Map.of(), java.util.Set.of());
        int fails = 0;
        int gated = 0;
        for (int b = 0; b < runs.size(); b++) {
            RunFigures.Figure base = runs.get(b).figures.get(name);
            for (List<Integer> chosen : choices(base.values().size() / perPass, size)) {
                List<Double> values = new ArrayList<>();
                for (int pass : chosen) values.addAll(base.values().subList(pass * perPass, (pass + 1) * perPass));
                Baseline baseline = new Baseline(Path.of("baseline"), Map.of(name, new RunFigures.Figure(name,
                        base.unit(), values)), rules);
                for (int r = 0; r < runs.size(); r++) {
                    if (r == b) continue;
                    fails += baseline.check(Map.of(name, runs.get(r).figures.get(name))).get(0).fails() ? 1 : 0;
                    gated++;
                }
            }
        }
        return fails * 100.0 / gated;
    }

    private static List<List<Integer>> choices(int n, int size) {
        List<List<Integer>> all = new ArrayList<>();
        choose(n, size, 0, new ArrayList<>(), all);
        return all;
    }

    private static void choose(int n, int size, int from, List<Integer> chosen, List<List<Integer>> all) {
        if (chosen.size() == size) {
            all.add(List.copyOf(chosen));
            return;
        }
        for (int i = from; i < n; i++) {
            chosen.add(i);
            choose(n, size, i + 1, chosen, all);
            chosen.remove(chosen.size() - 1);
        }
    }

    private static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        int n = sorted.size();
        return n % 2 == 1 ? sorted.get(n / 2) : (sorted.get(n / 2 - 1) + sorted.get(n / 2)) / 2;
    }
}

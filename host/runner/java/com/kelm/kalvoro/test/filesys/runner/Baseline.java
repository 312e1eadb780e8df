package com.kelm.kalvoro.test.filesys.runner;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The --baseline gate: the figures of an earlier run of the same test, and
 * the check of a new run against them. A figure's band is the baseline's
 * min-max widened by its tolerance on both sides (min x (1 - PCT/100) to
 * max x (1 + PCT/100)); a median outside it is slower or faster than the
 * baseline (a higher time or a lower rate is slower), and fails the gate
 * when the rules' direction says so.
 */
final class Baseline {
    /**
     * One figure's verdict: its tolerance and band, the new median (null
     * when the new run has no whole run of it), where it lies, whether it
     * was left out, and whether it fails the gate.
     */
    record Check(String figure, String unit, double tolerancePercent, double low, double high, Double median,
            GateRules.Side side, boolean ignored, boolean fails) {}

    final Path folder;
    final Map<String, RunFigures.Figure> figures;
    final GateRules rules;

    Baseline(Path folder, Map<String, RunFigures.Figure> figures, GateRules rules) {
        this.folder = folder;
        this.figures = figures;
        this.rules = rules;
    }

    /** The baseline in {@code folder}; it must be a run of {@code test} with figures. */
    static Baseline read(Path folder, RunOptions.Test test, GateRules rules) throws RunError {
        RunFigures run = RunFigures.read(folder);
        if (test == RunOptions.Test.SYNC_REBOOT && run.figures.isEmpty()) {
            throw new RunError(RunError.USAGE, "run: --baseline needs timed figures, which a sync-reboot series has only"
                    + " with --latency; gate api or sync-close runs, or name a sync-reboot run with --latency"
                    + " (./run sync-reboot --help)");
        }
        if (!run.test.equals(test.word)) {
            throw new RunError(RunError.USAGE, "run: the baseline " + folder + " is a run of " + run.test + ", not of "
                    + test.word + "; name an output folder of ./run " + test.word);
        }
        if (run.figures.isEmpty()) {
            throw new RunError(RunError.USAGE, "run: the baseline " + folder + " has no whole run of any figure to"
                    + " compare with; name another output folder");
        }
        return new Baseline(folder, run.figures, rules);
    }

    /** Every figure of the baseline checked against the new run's figures. */
    List<Check> check(Map<String, RunFigures.Figure> now) {
        List<Check> checks = new ArrayList<>();
        for (RunFigures.Figure base : figures.values()) {
            double percent = rules.tolerance(base);
            double low = base.min() * (1 - percent / 100);
            double high = base.max() * (1 + percent / 100);
            RunFigures.Figure run = now.get(base.name());
            Double median = run == null || run.values().isEmpty() ? null : run.median();
            GateRules.Side side = median == null || (median >= low && median <= high) ? GateRules.Side.WITHIN
                    : (median > high) == base.higherIsSlower() ? GateRules.Side.SLOWER : GateRules.Side.FASTER;
            boolean ignored = rules.ignores(base);
            checks.add(new Check(base.name(), base.unit(), percent, low, high, median, side, ignored,
                    !ignored && rules.direction.fails(side)));
        }
        return checks;
    }
}

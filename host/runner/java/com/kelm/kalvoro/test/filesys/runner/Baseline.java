package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.List;

/**
 * The --baseline gate: the figures of an earlier run of the same test, and
 * the check of a new run against them. A figure fails when its median lies
 * outside the baseline's min-max band widened by the tolerance on both
 * sides (below min x (1 - PCT/100) or above max x (1 + PCT/100)).
 */
final class Baseline {
    /** One figure's verdict: its band, the new median, and whether it lies outside. */
    record Check(String figure, String unit, double low, double high, Double median, boolean outside) {}

    final RunFigures run;
    final double tolerancePercent;

    private Baseline(RunFigures run, double tolerancePercent) {
        this.run = run;
        this.tolerancePercent = tolerancePercent;
    }

    /** The baseline in {@code folder}; it must be a run of {@code test} with figures. */
    static Baseline read(java.nio.file.Path folder, RunOptions.Test test, double tolerancePercent) throws RunError {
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
        return new Baseline(run, tolerancePercent);
    }

    /** Every figure of the baseline checked against the new run's figures. */
    List<Check> check(java.util.Map<String, RunFigures.Figure> figures) {
        List<Check> checks = new ArrayList<>();
        double t = tolerancePercent / 100;
        for (RunFigures.Figure base : run.figures.values()) {
            RunFigures.Figure now = figures.get(base.name());
            double low = base.min() * (1 - t);
            double high = base.max() * (1 + t);
            Double median = now == null || now.values().isEmpty() ? null : now.median();
            checks.add(new Check(base.name(), base.unit(), low, high, median,
                    median != null && (median < low || median > high)));
        }
        return checks;
    }
}

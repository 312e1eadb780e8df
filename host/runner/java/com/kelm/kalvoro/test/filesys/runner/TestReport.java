package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.List;

/**
 * What one run of a test found: what it counted, what else went wrong, and
 * its report model, which every output renders.
 */
abstract class TestReport {
    /** What else makes the run a failure: a failed folder check, an error state, a result that cannot be read. */
    final List<String> errors = new ArrayList<>();
    /** What the reader should know and is no failure: a stop, results taken from the log instead of a file. */
    final List<String> notes = new ArrayList<>();
    /** The failures the test counted, an unsigned value, less those in {@link #explainedFailures}. */
    long failures;
    /**
     * Failures the test counted that are no failure of what the run tests:
     * a sync-reboot series' failures that power cuts inside the library's own
     * protocol windows explain (named in the report). Unsigned.
     */
    long explainedFailures;
    /** True when the test started at all (its start line was logged). */
    boolean started;
    /** Set when the test did not wind down after a stop and the runner ended its host: the verdict's reason. */
    String notWoundDown;
    /**
     * Set when the storage under the test stopped serving (the forgetful
     * storage's daemon gone, stopped or stuck): the verdict's reason, the
     * storage's failure and not the library's.
     */
    String storageStopped;

    /** The per-call latencies of a run with --latency, or null. */
    LatencyReport latency;

    /** The test's report: title, headline, facts, tables, charts, notes and lines. */
    abstract ReportModel model();

    /**
     * What the summary says after the failures counted, where the count alone
     * would mislead ("by the library; the host's deep check found ..."), or null.
     */
    String failuresNote() {
        return null;
    }

    /** The test's report with the per-call latencies after it, when the run recorded them. */
    final ReportModel fullModel() {
        ReportModel model = model();
        if (latency != null) latency.addTo(model, this);
        return model;
    }
}

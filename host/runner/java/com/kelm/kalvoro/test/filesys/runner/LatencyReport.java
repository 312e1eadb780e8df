package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.host.LogLines;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * The per-call latencies of a run with --latency, as parts of its report:
 * the table of every call by the part of the test that made it (latency.csv
 * and summary.json's details.latency), the same per period (details.
 * latency_periods: a file API pass, a close-time round, a sync-reboot boot),
 * from which compare and the baseline gate take their latency figures, and
 * histogram charts of the main calls. What a figure measures: the latency
 * wrapper (host/latency) reads CLOCK_MONOTONIC immediately before and after
 * the C library's function, in the test's own process, for every call that
 * the library makes; a call that failed is kept apart from those that did not.
 */
final class LatencyReport {
    /** The percentiles of the tables, and the suffix of their keys (p50_us ...). */
    static final double[] PERCENTS = {50, 90, 99, 99.9};
    static final String[] PERCENT_KEYS = {"p50", "p90", "p99", "p99_9"};
    /** The folder of the records in a run's output folder. */
    static final String FOLDER = "latency";
    /** The order of the calls in the tables: roughly the order in which an item makes them. */
    private static final List<String> CALL_ORDER = List.of("open", "fopen", "access", "stat", "chmod", "system",
            "rename", "utime", "write", "fwrite", "read", "fread", "fflush", "fsync", "sync", "close", "fclose",
            "remove", "unlink", "mkdir", "rmdir", "fflush(stdout)", "fflush(stderr)");
    private static final List<String> SYNC_PARTS = List.of("worker", "once-step", "driver");
    /** The calls of the histogram charts, as part and call. */
    private static final String[][] API_DATA_CALLS = {{"flush", "fflush"}, {"sync", "write"}, {"sync", "fsync"},
        {"write", "fwrite"}, {"write", "sync"}, {"read", "fread"}, {"chmod", "system"}};
    private static final String[][] API_METADATA_CALLS = {{"create", "open"}, {"access", "access"}, {"stat", "stat"},
        {"rename", "rename"}, {"utime", "utime"}, {"remove", "remove"}, {"unlink", "unlink"}, {"mkdir", "mkdir"},
        {"rmdir", "rmdir"}};
    private static final String[][] SYNC_CALLS = {{"worker", "fwrite"}, {"worker", "fflush"}, {"worker", "fsync"},
        {"worker", "fclose"}, {"once-step", "fsync"}};
    /** The latencies from which the charts count, in ns: 1, 2 and 5 in every decade from 10 ns to 100 s. */
    private static final long[] CHART_EDGES = chartEdges();

    static final String MEASURES = "Per-call latency (--latency): each call that the library makes to the C library"
            + " (open, close, stat, fsync, fopen, fwrite, fclose, system ...) is timed in the test's own process by a"
            + " wrapper preloaded into its JVM, with CLOCK_MONOTONIC read immediately before and after the C"
            + " library's function; the library's own timed spans are those of a run without it, plus the wrapper's"
            + " cost (bench/RESULTS.md). Each call counts for the item (or the worker, its once-step, or the test's"
            + " driver outside them) that made it; calls that failed (the items' passes over a missing folder) are"
            + " kept apart, and so are the flushes of the standard streams (fflush(stdout), the log file) from those of"
            + " the test's files. The stream calls include their buffering (fwrite copies into the stream's buffer and"
            + " writes it when full, fclose writes what is left), system includes the shell's start and wait, and the"
            + " write item's sync flushes every file system of the machine. Percentiles by rank over histograms of 64"
            + " buckets per power of two (a value is at most 0.8% off); min and max are exact. Times in"
            + " microseconds.";

    /** What a latency measured in a virtual machine's guest is. */
    static final String IN_GUEST = "--latency: the boots ran in the virtual machine's guest, so every latency here is"
            + " the emulator's, not a device's: the guest's processor is emulated (in software where KVM does not work"
            + " on this machine, host/vm/README.md), its clock is the guest's, and its disk is an image file on this"
            + " machine, each of the guest's cache flushes an fdatasync of that file. Compare these figures only with"
            + " runs on the same device and machine.";

    private final LatencyRecords records;
    private final RunOptions.Test test;
    /** The processes that logged, in the order of their first record (a file API run, a close-time run). */
    private final List<Integer> loggedPids;
    /** A series' boots whose test started: each should have left its records. */
    private final List<LatencyRecords.Place> startedBoots;
    private final boolean manyTrials;
    /** True when the boots ran in a virtual machine's guest. */
    private final boolean inGuest;

    private LatencyReport(LatencyRecords records, RunOptions.Test test, List<Integer> loggedPids,
            List<LatencyRecords.Place> startedBoots, boolean manyTrials, boolean inGuest) {
        this.records = records;
        this.test = test;
        this.loggedPids = loggedPids;
        this.startedBoots = startedBoots;
        this.manyTrials = manyTrials;
        this.inGuest = inGuest;
    }

    /** The records of the file API or close-time run in {@code record}'s output folder. */
    static LatencyReport read(RunRecord record) throws IOException {
        Set<Integer> pids = new LinkedHashSet<>();
        for (LogcatRecord line : record.records) pids.add(line.pid);
        List<Integer> order = new ArrayList<>(pids);
        return new LatencyReport(LatencyRecords.read(record.out.resolve(FOLDER), order), record.options.test, order,
                List.of(), false, false);
    }

    /** The records of the series {@code series}, each boot's in its own folder, in {@code record}'s output folder. */
    static LatencyReport read(RunRecord record, SeriesReport series) throws IOException {
        List<LatencyRecords.Place> started = new ArrayList<>();
        for (SeriesReport.Boot boot : series.boots) {
            if (boot.log.started()) started.add(new LatencyRecords.Place(boot.trial.number, boot.number()));
        }
        return new LatencyReport(LatencyRecords.readSeries(record.out.resolve(FOLDER)), record.options.test, List.of(),
                started, series.trials.size() > 1, DeviceChoice.parse(record.options.device).bootsInGuest());
    }

    /** "boot N" or, with several trials, "trial K, boot N". */
    private String bootName(LatencyRecords.Place place) {
        return (manyTrials ? "trial " + place.trial() + ", " : "") + "boot " + place.boot();
    }

    /** The name of the column of the part of the test: an item of the file API test, a part of the sync test. */
    private String partKey() {
        return test == RunOptions.Test.API ? "item" : "part";
    }

    private String periodName() {
        return test == RunOptions.Test.API ? "pass" : test == RunOptions.Test.SYNC_CLOSE ? "round" : "boot";
    }

    private List<String> partOrder() {
        if (test != RunOptions.Test.API) return SYNC_PARTS;
        List<String> order = new ArrayList<>(LogLines.ITEMS);
        order.add("driver");
        return order;
    }

    private Comparator<LatencyRecords.Key> keyOrder() {
        List<String> parts = partOrder();
        return Comparator.<LatencyRecords.Key>comparingInt(key -> rank(parts, key.part()))
                .thenComparingInt(key -> rank(CALL_ORDER, key.call())).thenComparing(LatencyRecords.Key::failed);
    }

    private static int rank(List<String> order, String name) {
        int at = order.indexOf(name);
        return at < 0 ? order.size() : at;
    }

    private static Double us(double ns) {
        return Double.isNaN(ns) ? null : ns / 1000;
    }

    /** Adds the latency parts to {@code model}, and what the run must say about its records to {@code report}. */
    void addTo(ReportModel model, TestReport report) {
        report.notes.addAll(records.problems);
        if (records.processes.isEmpty()) {
            if (report.started) {
                report.errors.add("--latency: the test's processes wrote no latency records into " + FOLDER
                        + "/ (see console.txt for the wrapper's line)");
            }
            return;
        }
        notesOnProcesses(report);
        if (inGuest) report.notes.add(IN_GUEST);
        Map<LatencyRecords.Key, LatencyHistogram> whole = records.whole();
        List<LatencyRecords.Key> keys = new ArrayList<>(whole.keySet());
        keys.sort(keyOrder());

        String title = inGuest ? "Call latency in the virtual machine's guest (the emulator's, not a device's)"
                : "Call latency";
        ReportModel.Table table = model.add(new ReportModel.Table("latency", "latency.csv", title,
                ReportModel.Shown.BOTH)).column(partKey(), partKey(), false).column("call", "call", false)
                .column("outcome", "outcome", false).column("calls", "calls", true, Fmt::groupedCell)
                .column("min_us", "min (us)", true, Fmt::figureCell).jsonColumn("mean_us", null, true);
        for (int p = 0; p < PERCENTS.length; p++) {
            table.column(PERCENT_KEYS[p] + "_us", "p" + Fmt.figure(PERCENTS[p]) + " (us)", true, Fmt::figureCell);
        }
        table.column("max_us", "max (us)", true, Fmt::figureCell);
        for (LatencyRecords.Key key : keys) {
            LatencyHistogram h = whole.get(key);
            List<Object> row = new ArrayList<>(List.of(key.part(), key.call(), key.failed() ? "failed" : "ok",
                    h.calls()));
            row.add(us(h.minOrBucketNs()));
            row.add(us((double) h.totalNs / h.calls()));
            for (double percent : PERCENTS) row.add(us(h.percentileNs(percent)));
            row.add(us(h.maxOrBucketNs()));
            table.row(row.toArray());
        }
        model.add(new ReportModel.Note(MEASURES, ReportModel.Shown.BOTH));
        periodTable(model);
        if (test == RunOptions.Test.API) {
            chart(model, whole, "Latency of the data calls", API_DATA_CALLS);
            chart(model, whole, "Latency of the metadata calls", API_METADATA_CALLS);
        } else {
            chart(model, whole, "Latency of the workers' calls", SYNC_CALLS);
        }
        model.add(new ReportModel.Note("Each line is one call of one item or part: the share of its calls (that did not"
                + " fail) whose latency lies from the value on the axis up to the next, on steps of 1, 2 and 5 in every"
                + " decade, so the axis is logarithmic in latency.", ReportModel.Shown.HTML));
    }

    /**
     * Per period and call (without failed calls): what compare and the
     * baseline gate read. A series' period is a boot, named by its trial and
     * its number.
     */
    private void periodTable(ReportModel model) {
        boolean series = test == RunOptions.Test.SYNC_REBOOT;
        ReportModel.Table table = model.add(new ReportModel.Table("latency_periods", null, null, ReportModel.Shown.NONE));
        if (series) table.column("trial", null, true);
        table.column(periodName(), null, true).column(partKey(), null, false).column("call", null, false)
                .column("calls", null, true);
        for (String key : PERCENT_KEYS) table.column(key + "_us", null, true);
        table.column("max_us", null, true);
        List<LatencyRecords.Period> periods = records.periods();
        for (int p = 0; p < periods.size(); p++) {
            LatencyRecords.Period period = periods.get(p);
            List<LatencyRecords.Key> keys = new ArrayList<>(period.calls().keySet());
            keys.removeIf(LatencyRecords.Key::failed);
            keys.sort(keyOrder());
            for (LatencyRecords.Key key : keys) {
                LatencyHistogram h = period.calls().get(key);
                List<Object> row = new ArrayList<>();
                if (series) row.addAll(List.of(period.place().trial(), period.place().boot()));
                else row.add(p + 1);
                row.addAll(List.of(key.part(), key.call(), h.calls()));
                for (double percent : PERCENTS) row.add(us(h.percentileNs(percent)));
                row.add(us(h.maxOrBucketNs()));
                table.row(row.toArray());
            }
        }
    }

    private void chart(ReportModel model, Map<LatencyRecords.Key, LatencyHistogram> whole, String title,
            String[][] calls) {
        List<LatencyHistogram> shown = new ArrayList<>();
        List<String> names = new ArrayList<>();
        int low = CHART_EDGES.length;
        int high = -1;
        for (String[] call : calls) {
            LatencyHistogram h = whole.get(new LatencyRecords.Key(call[0], call[1], false));
            if (h == null || h.calls() == 0) continue;
            shown.add(h);
            names.add(call[0].equals(call[1]) ? call[0] : call[0] + ": " + call[1]);
            low = Math.min(low, edgeOf(h.minOrBucketNs()));
            high = Math.max(high, edgeOf(h.maxOrBucketNs()));
        }
        if (shown.isEmpty()) return;
        List<String> labels = new ArrayList<>();
        for (int e = low; e <= high; e++) labels.add(edgeLabel(CHART_EDGES[e]));
        ReportModel.Chart chart = model.add(new ReportModel.Chart(title, title + " (share of calls per latency)",
                "calls (%)", "%", false, labels).asLines());
        for (int s = 0; s < shown.size(); s++) {
            LatencyHistogram h = shown.get(s);
            double[] counts = new double[labels.size()];
            for (int i = 0; i < LatencyHistogram.BUCKETS; i++) {
                if (h.buckets[i] == 0) continue;
                int e = Math.min(high, Math.max(low, edgeOf(LatencyHistogram.bucketStart(i))));
                counts[e - low] += h.buckets[i];
            }
            Double[] shares = new Double[labels.size()];
            for (int c = 0; c < shares.length; c++) shares[c] = 100.0 * counts[c] / h.calls();
            chart.series(names.get(s), shares, null, null);
        }
    }

    /** The chart step that holds {@code ns}: the last edge at or below it. */
    private static int edgeOf(double ns) {
        int e = 0;
        while (e + 1 < CHART_EDGES.length && CHART_EDGES[e + 1] <= ns) e++;
        return e;
    }

    private static long[] chartEdges() {
        List<Long> edges = new ArrayList<>();
        for (long decade = 10; decade <= 100_000_000_000L; decade *= 10) {
            edges.add(decade);
            if (decade < 100_000_000_000L) {
                edges.add(2 * decade);
                edges.add(5 * decade);
            }
        }
        edges.add(0, 0L);
        return edges.stream().mapToLong(Long::longValue).toArray();
    }

    private static String edgeLabel(long ns) {
        if (ns < 1_000) return ns + " ns";
        if (ns < 1_000_000) return ns / 1_000 + " us";
        if (ns < 1_000_000_000) return ns / 1_000_000 + " ms";
        return ns / 1_000_000_000 + " s";
    }

    /**
     * Processes (a series: boots whose test started) that left no records,
     * or whose records stop before their end.
     */
    private void notesOnProcesses(TestReport report) {
        Set<Object> recorded = new LinkedHashSet<>();
        for (LatencyRecords.Process process : records.processes) {
            recorded.add(process.place() != null ? process.place() : process.pid());
            if (!process.ended()) {
                report.notes.add("--latency: " + (process.place() != null ? bootName(process.place()) + ": " : "")
                        + "process " + process.pid() + "'s records end at its snapshot " + process.snapshots().size()
                        + "; it ended before it could write its last (a process cut by SIGKILL writes none)");
            }
        }
        List<String> missing = new ArrayList<>();
        for (Integer pid : loggedPids) {
            if (!recorded.contains(pid)) missing.add("process " + pid);
        }
        for (LatencyRecords.Place boot : startedBoots) {
            if (!recorded.contains(boot)) missing.add(bootName(boot));
        }
        if (!missing.isEmpty()) {
            String cut = test == RunOptions.Test.SYNC_REBOOT ? "a boot whose power was cut before it asked for its"
                    + " restart or ended (--cut random) writes none" : "a process cut by SIGKILL writes none";
            report.notes.add("--latency: no latency records from " + String.join(", ", missing) + ": " + cut
                    + "; the figures are those of the other " + recorded.size());
        }
        if (!records.unrecorded.isEmpty()) {
            report.notes.add("--latency: calls that found no free histogram were counted but not timed: "
                    + records.unrecorded.toString().replaceAll("[{}]", ""));
        }
        if (test != RunOptions.Test.SYNC_REBOOT && records.processes.size() > 1) {
            report.notes.add(String.format(Locale.ROOT, "--latency: records of %d processes", records.processes.size()));
        }
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.ObjectNode;
import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.ZonedDateTime;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * The latency wrapper (host/latency) and the runner's reading of its
 * records: the wrapper run over a small program (tests/latency/
 * latency_fixture.cpp) whose fsync is slowed by known amounts
 * (slow_fsync.cpp), the attribution of calls to items, workers and periods,
 * results and errno passed through unchanged, the host's command line with
 * --latency on and off, and the latency figures of compare and the gate.
 *
 * System properties: filesys.latency.wrapper, filesys.latency.fixture and
 * filesys.latency.slow_fsync (the three programs), filesys.latency.work
 * (a scratch folder).
 */
public final class LatencyCases {
    private static final String WRAPPER = System.getProperty("filesys.latency.wrapper");
    private static final String FIXTURE = System.getProperty("filesys.latency.fixture");
    private static final String SLOW_FSYNC = System.getProperty("filesys.latency.slow_fsync");
    private static final Path WORK = Paths.get(System.getProperty("filesys.latency.work", "latency-work"));

    private LatencyCases() {}

    public static void main(String[] args) {
        String name = args.length > 0 ? args[0] : "";
        Checks.run(name, () -> {
            FileTree.delete(WORK);
            Files.createDirectories(WORK);
            Files.createDirectories(Paths.get("/sdcard/latency-fixture"));
            switch (name) {
                case "percentiles": percentiles(); break;
                case "parts": parts(); break;
                case "pass-through": passThrough(); break;
                case "command-line": commandLine(); break;
                case "figures": figures(); break;
                default: throw new IllegalArgumentException("unknown case: " + name);
            }
        });
    }

    /** What one run of the fixture left: its exit status, its standard output and its records. */
    record Fixture(int status, String output, LatencyRecords records) {}

    /** Runs the fixture with {@code args}; {@code preload} the libraries to preload (empty: none). */
    private static Fixture fixture(String label, List<String> preload, Map<String, String> env, String... args)
            throws IOException, InterruptedException {
        Path records = WORK.resolve(label);
        Files.createDirectories(records);
        List<String> command = new ArrayList<>(List.of(FIXTURE));
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT)
                .redirectOutput(WORK.resolve(label + ".out").toFile());
        builder.environment().remove("LD_PRELOAD");
        if (!preload.isEmpty()) {
            builder.environment().put("LD_PRELOAD", String.join(":", preload));
            builder.environment().put("FILESYS_LATENCY_DIR", records.toString());
            builder.environment().put("FILESYS_LATENCY_CALLER", Paths.get(FIXTURE).getFileName().toString());
        }
        builder.environment().putAll(env);
        Process process = builder.start();
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            check(false, label + ": the fixture did not end within 120 s");
        }
        String output = Files.readString(WORK.resolve(label + ".out"), StandardCharsets.UTF_8);
        return new Fixture(process.waitFor(), output, LatencyRecords.read(records, List.of()));
    }

    private static LatencyRecords.Key key(String part, String call, boolean failed) {
        return new LatencyRecords.Key(part, call, failed);
    }

    private static long calls(Map<LatencyRecords.Key, LatencyHistogram> histograms, String part, String call) {
        LatencyHistogram h = histograms.get(key(part, call, false));
        return h == null ? 0 : h.calls();
    }

    /** The nearest-rank percentile of {@code sorted}: the value of rank ceil(p / 100 x n). */
    private static long rankValue(long[] sorted, double percent) {
        int rank = (int) Math.max(1, Math.ceil(percent / 100 * sorted.length - 1e-9));
        return sorted[rank - 1];
    }

    // ---- percentiles against known delays

    /**
     * The fixture's fsyncs, each slowed by a delay of the case, on a clock
     * that moves only by those delays: the record holds exactly those calls
     * (not the ones another object made), their exact total, minimum and
     * maximum, and percentiles within a bucket's precision of the delays'
     * own; then a real sleep, which no recorded latency undercuts.
     */
    private static void percentiles() throws Exception {
        Random random = new Random(21);
        long[] spread = new long[1000];
        for (int i = 0; i < spread.length; i++) spread[i] = (long) Math.pow(10, 3 + 6 * random.nextDouble());
        long[][] cases = {
            spread,
            // Around the exact buckets (below 128 ns), the first pairs, and past the last bucket (2^40 ns).
            {0, 5, 63, 64, 65, 127, 128, 129, 1000, (1L << 40) + 7},
            {250_000},
            // Classes of latency: the ranks of p50, p90, p99 and p99.9 fall each in its own.
            classes(new long[] {1_000_000, 5_000_000, 25_000_000, 125_000_000}, new int[] {500, 400, 90, 10}),
            // The last value of a bucket, where the bucket's start would be furthest off.
            bucketEnds(),
        };
        for (int c = 0; c < cases.length; c++) {
            long[] delays = cases[c];
            String[] args = new String[delays.length + 1];
            args[0] = "fsyncs";
            for (int i = 0; i < delays.length; i++) args[i + 1] = Long.toString(delays[i]);
            Fixture run = fixture("delays-" + c, List.of(WRAPPER, SLOW_FSYNC), Map.of("FILESYS_TEST_FAKE_CLOCK", "1"), args);
            equal(0, run.status, "case " + c + ": the fixture's exit status");
            LatencyHistogram h = run.records.whole().get(key("driver", "fsync", false));
            if (!check(h != null, "case " + c + ": the fsyncs are recorded")) continue;
            long[] sorted = delays.clone();
            Arrays.sort(sorted);
            equal((long) delays.length, h.calls(), "case " + c + ": the fixture's fsyncs, not the other object's");
            equal(Arrays.stream(delays).sum(), h.totalNs, "case " + c + ": the total");
            equal(sorted[0], h.minNs, "case " + c + ": the minimum");
            equal(sorted[sorted.length - 1], h.maxNs, "case " + c + ": the maximum");
            for (double percent : LatencyReport.PERCENTS) {
                long expected = rankValue(sorted, percent);
                double got = h.percentileNs(percent);
                // The middle of the value's bucket: at most half a bucket (1/128 of the value) off.
                double tolerance = LatencyHistogram.bucketWidth(LatencyHistogram.bucketOf(expected)) / 2.0;
                check(Math.abs(got - expected) <= tolerance, "case " + c + ": p" + percent + " is " + got
                        + " ns, the delays' own " + expected + " ns");
            }
        }
        long sleep = 20_000_000;
        Fixture real = fixture("sleeps", List.of(WRAPPER, SLOW_FSYNC), Map.of(), "fsyncs", Long.toString(sleep),
                Long.toString(sleep), Long.toString(sleep));
        LatencyHistogram h = real.records.whole().get(key("driver", "fsync", false));
        if (check(h != null && h.calls() == 3, "real sleeps: three fsyncs recorded")) {
            check(h.minNs >= sleep, "real sleeps: no fsync shorter than its 20 ms sleep (" + h.minNs + " ns)");
        }
    }

    private static long[] bucketEnds() {
        long[] ends = new long[200];
        for (int i = 0; i < ends.length; i++) {
            int bucket = 200 + 9 * i;
            ends[i] = LatencyHistogram.bucketStart(bucket) + LatencyHistogram.bucketWidth(bucket) - 1;
        }
        return ends;
    }

    private static long[] classes(long[] values, int[] counts) {
        List<Long> all = new ArrayList<>();
        for (int c = 0; c < values.length; c++) {
            for (int i = 0; i < counts[c]; i++) all.add(values[c] + i);
        }
        java.util.Collections.shuffle(all, new Random(7));
        return all.stream().mapToLong(Long::longValue).toArray();
    }

    // ---- attribution

    /**
     * Two passes of items, then a worker with its once-step that asks for a
     * restart and ends its process at once: pass 1 is the first snapshot,
     * the rest is in the snapshot written at the restart request.
     */
    private static void parts() throws Exception {
        Fixture run = fixture("parts", List.of(WRAPPER), Map.of(), "parts");
        equal(64, run.status, "the fixture's worker ended the process at its restart request");
        equal(1, run.records.processes.size(), "one process's records");
        LatencyRecords.Process process = run.records.processes.get(0);
        check(process.ended(), "the end snapshot was written at the restart request");
        List<Map<LatencyRecords.Key, LatencyHistogram>> periods = process.periods();
        if (!equal(2, periods.size(), "two periods: the two passes")) return;
        Map<LatencyRecords.Key, LatencyHistogram> first = periods.get(0);
        Map<LatencyRecords.Key, LatencyHistogram> second = periods.get(1);
        String[][] expected = {
            // period, part, call, calls
            {"1", "create", "open", "5"}, {"1", "create", "close", "5"}, {"1", "driver", "open", "1"},
            {"1", "driver", "fsync", "1"}, {"1", "driver", "close", "1"}, {"1", "sync", "fsync", "0"},
            {"2", "create", "open", "3"}, {"2", "create", "close", "3"}, {"2", "sync", "open", "1"},
            {"2", "sync", "fsync", "2"}, {"2", "sync", "close", "1"}, {"2", "driver", "fsync", "0"},
            {"2", "worker", "open", "1"}, {"2", "worker", "fsync", "4"}, {"2", "worker", "close", "1"},
            {"2", "once-step", "open", "1"}, {"2", "once-step", "fsync", "1"}, {"2", "once-step", "close", "1"},
        };
        for (String[] row : expected) {
            Map<LatencyRecords.Key, LatencyHistogram> period = row[0].equals("1") ? first : second;
            equal(Long.parseLong(row[3]), calls(period, row[1], row[2]), "period " + row[0] + ": " + row[1] + " "
                    + row[2]);
        }
        int keys = 0;
        for (Map<LatencyRecords.Key, LatencyHistogram> period : periods) keys += period.size();
        equal(expected.length - 2, keys, "no other calls in the periods");
    }

    // ---- pass-through

    /**
     * A table of calls that succeed and fail, with errno set to a mark
     * before each: every result and errno reads the same with the wrapper as
     * without it, and each call is recorded with its outcome.
     */
    private static void passThrough() throws Exception {
        Fixture bare = fixture("bare", List.of(), Map.of(), "calls");
        Fixture wrapped = fixture("wrapped", List.of(WRAPPER), Map.of(), "calls");
        equal(0, bare.status, "the fixture without the wrapper");
        equal(0, wrapped.status, "the fixture with the wrapper");
        check(bare.output.lines().count() > 40, "the table of calls ran: " + bare.output.lines().count() + " lines");
        equal(bare.output, wrapped.output, "every result and errno as without the wrapper");
        check(bare.output.contains("system-without-preload system ok 0 "),
                "the shell that the fixture starts runs without the wrapper in LD_PRELOAD");
        Map<LatencyRecords.Key, Long> expected = new HashMap<>();
        for (String line : bare.output.split("\n")) {
            String[] fields = line.split(" ");
            if (fields.length >= 3) expected.merge(key("driver", fields[1], fields[2].equals("failed")), 1L, Long::sum);
        }
        Map<LatencyRecords.Key, Long> recorded = new HashMap<>();
        for (Map.Entry<LatencyRecords.Key, LatencyHistogram> entry : wrapped.records.whole().entrySet()) {
            recorded.put(entry.getKey(), entry.getValue().calls());
        }
        equal(new java.util.TreeMap<>(asText(expected)), new java.util.TreeMap<>(asText(recorded)),
                "each call recorded once, with the outcome the fixture saw");
        equal(Map.of(), wrapped.records.unrecorded, "no call went unrecorded");
    }

    private static Map<String, Long> asText(Map<LatencyRecords.Key, Long> counts) {
        Map<String, Long> text = new HashMap<>();
        counts.forEach((k, v) -> text.put(k.part() + " " + k.call() + " " + (k.failed() ? "failed" : "ok"), v));
        return text;
    }

    // ---- the host's command line

    /**
     * Without --latency nothing of the wrapper is in the host's command line;
     * with it HostMain's JVM preloads it, and a series' JVM only passes it on
     * to its boots, each with a records folder of its own.
     */
    private static void commandLine() throws Exception {
        Path root = Paths.get(System.getProperty("filesys.source", "."));
        Path build = Paths.get(WRAPPER).getParent().getParent().getParent();
        Path out = WORK.resolve("out");
        String[][] cases = {
            {"api", "--tmpfs", "3g"},
            {"api", "--tmpfs", "3g", "--latency"},
            {"sync-close", "--tmpfs", "1g", "--latency"},
            {"sync-reboot", "--tmpfs", "1g"},
            {"sync-reboot", "--tmpfs", "1g", "--latency"},
            {"sync-reboot", "--tmpfs", "1g", "--latency", "--device", "honest"},
        };
        String preload = "LD_PRELOAD=" + build.resolve(RunMain.LATENCY_WRAPPER);
        String records = "FILESYS_LATENCY_DIR=" + out.resolve(LatencyReport.FOLDER);
        for (String[] args : cases) {
            RunOptions options = RunOptions.parse(args);
            Storage storage = Storage.choose(options, root, "stamp", RunLock.Holder.of("test", ZonedDateTime.now()));
            List<String> line = RunMain.hostCommand(options, root, build, storage, out);
            String what = String.join(" ", args) + ": ";
            boolean latency = options.latency;
            boolean series = options.test == RunOptions.Test.SYNC_REBOOT;
            int java = line.indexOf(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
            check(java > 0, what + "the JVM in the line " + line);
            equal(latency && !series ? List.of("/usr/bin/env", preload, records) : List.of(),
                    line.subList(line.indexOf("--") + 1, java), what + "what runs the host's JVM");
            check(line.stream().filter(word -> word.contains("LD_PRELOAD")).count() == (latency && !series ? 1 : 0),
                    what + "LD_PRELOAD only where HostMain's JVM preloads the wrapper: " + line);
            equal(latency && series, line.contains("-D" + HostCommand.LATENCY_WRAPPER_PROPERTY + "="
                    + build.resolve(RunMain.LATENCY_WRAPPER)), what + "the series passes the wrapper on");
            check(latency || line.stream().noneMatch(word -> word.contains("filesys.latency")),
                    what + "no latency property without --latency");
        }
        // A boot's command: the wrapper only where the device names it, with the boot's own records folder; the
        // series' properties alone preload nothing.
        System.setProperty(HostCommand.LATENCY_WRAPPER_PROPERTY, "/w.so");
        System.setProperty(HostCommand.LATENCY_DIR_PROPERTY, "/records");
        List<String> plain = new HostCommand().sync("boot", 2, 2, 1, 0);
        check(!String.join(" ", plain).contains("LD_PRELOAD"), "a boot that the device gave no records folder: " + plain);
        System.clearProperty(HostCommand.LATENCY_WRAPPER_PROPERTY);
        System.clearProperty(HostCommand.LATENCY_DIR_PROPERTY);
        List<String> boot = new HostCommand().latency("/w.so", "/records/boot-3").sync("boot", 2, 2, 1, 0);
        equal(List.of("/usr/bin/env", "LD_PRELOAD=/w.so", "FILESYS_LATENCY_DIR=/records/boot-3"), boot.subList(0, 3),
                "a boot of a series with --latency preloads the wrapper");
        try {
            RunOptions.parse(new String[] {"compare", "--latency", "a", "b"});
            check(false, "compare refuses --latency");
        } catch (RunError e) {
            equal(RunError.USAGE, e.status, "compare --latency: a usage error");
        }
    }

    // ---- compare and the gate

    /** A summary.json of a run of {@code test} whose periods have these p50 and p99 of one call. */
    private static Path summary(String name, String test, String partKey, String part, String call, double[][] periods)
            throws IOException {
        ObjectNode root = JsonRenderer.MAPPER.createObjectNode();
        root.put("test", test);
        root.put("verdict", "passed");
        ObjectNode details = root.putObject("details");
        ArrayNode rows = details.putArray("latency_periods");
        for (int p = 0; p < periods.length; p++) {
            ObjectNode row = rows.addObject();
            row.put("period", p + 1);
            row.put(partKey, part);
            row.put("call", call);
            row.put("calls", 100);
            row.put("p50_us", periods[p][0]);
            row.put("p99_us", periods[p][1]);
            // The driver's calls are no figure.
            ObjectNode driver = rows.addObject();
            driver.put(partKey, "driver");
            driver.put("call", "open");
            driver.put("p50_us", 1.0);
            driver.put("p99_us", 2.0);
        }
        Path folder = WORK.resolve(name);
        Files.createDirectories(folder);
        Files.writeString(folder.resolve("summary.json"), JsonRenderer.MAPPER.writeValueAsString(root));
        return folder;
    }

    /**
     * The latency figures of a run (a call's p50 and p99 over its periods)
     * against a baseline's band, through the gate's own check, and in
     * compare's table; a sync-reboot series is gated on them.
     */
    private static void figures() throws Exception {
        double[][] base = {{100, 900}, {120, 1000}, {110, 950}};
        Path baseline = summary("base", "api", "item", "sync", "fsync", base);
        GateRules.Side within = GateRules.Side.WITHIN;
        GateRules.Side slower = GateRules.Side.SLOWER;
        GateRules.Side faster = GateRules.Side.FASTER;
        record Gate(String what, GateRules rules, double[][] periods, GateRules.Side p50, GateRules.Side p99,
                boolean p50Fails, boolean p99Fails) {}
        GateRules both = new GateRules(GateRules.Direction.BOTH, 0, Map.of(), Set.of());
        Gate[] gates = {
            new Gate("inside both bands", both, new double[][] {{105, 920}, {115, 980}}, within, within, false, false),
            new Gate("p50 above its band: slower", both, new double[][] {{130, 950}, {125, 960}}, slower, within, true,
                    false),
            new Gate("p99 below its band: faster", both, new double[][] {{110, 800}, {110, 850}}, within, faster, false,
                    true),
            new Gate("faster, gated on slower only", GateRules.DEFAULT, new double[][] {{110, 800}, {110, 850}}, within,
                    faster, false, false),
            new Gate("p50 above, within 10%", new GateRules(GateRules.Direction.BOTH, 10, Map.of(), Set.of()),
                    new double[][] {{130, 950}, {125, 960}}, within, within, false, false),
            new Gate("both above the widened band", new GateRules(GateRules.Direction.BOTH, 10, Map.of(), Set.of()),
                    new double[][] {{140, 1200}, {135, 1150}}, slower, slower, true, true),
            new Gate("the p99's own tolerance", new GateRules(GateRules.Direction.BOTH, 0,
                    Map.of("latency sync fsync p99", 25.0), Set.of()), new double[][] {{140, 1200}, {135, 1150}}, slower,
                    within, true, false),
            new Gate("latency left out", new GateRules(GateRules.Direction.BOTH, 0, Map.of(), Set.of("latency")),
                    new double[][] {{140, 1200}, {135, 1150}}, slower, slower, false, false),
        };
        for (Gate gate : gates) {
            Path now = summary("now", "api", "item", "sync", "fsync", gate.periods);
            Baseline band = Baseline.read(baseline, RunOptions.Test.API, gate.rules);
            Map<String, String> got = new HashMap<>();
            for (Baseline.Check c : band.check(RunFigures.read(now).figures)) {
                got.put(c.figure(), c.side() + (c.fails() ? " fails" : ""));
            }
            equal(Map.of("latency sync fsync p50", gate.p50 + (gate.p50Fails ? " fails" : ""),
                    "latency sync fsync p99", gate.p99 + (gate.p99Fails ? " fails" : "")), got, "gate: " + gate.what);
            FileTree.delete(now);
        }
        // The gate's options take the latency figures' names.
        RunOptions gated = RunOptions.parse(new String[] {"api", "--latency", "--baseline", baseline.toString(),
            "--tolerance", "latency sync fsync p99=25", "--ignore", "latency"});
        equal(Map.of("latency sync fsync p99", 25.0), gated.gate.tolerances, "--tolerance of a latency figure");
        equal(Set.of("latency"), gated.gate.ignored, "--ignore latency");
        RunFigures.Figure p99 = RunFigures.read(baseline).figures.get("latency sync fsync p99");
        if (check(p99 != null, "the baseline's p99 figure")) {
            equal(List.of(900.0, 1000.0, 950.0), p99.values(), "the p99 figure's values: one per period");
            equal("us", p99.unit(), "the unit");
            equal(950.0, p99.median(), "its median");
        }

        Path other = summary("other", "api", "item", "sync", "fsync", new double[][] {{200, 2000}, {210, 2100}});
        Path out = WORK.resolve("compared");
        RunOptions options = RunOptions.parse(new String[] {"compare", "--out", out.toString(), baseline.toString(),
            other.toString()});
        equal(RunError.PASSED, Compare.run(options), "compare: exit status");
        List<String> rows = Files.readAllLines(out.resolve("compare.csv"));
        check(rows.contains("latency sync fsync p50,us,110,205,1.864,true"), "compare.csv: the p50 row, outside: " + rows);
        check(rows.contains("latency sync fsync p99,us,950,2050,2.158,true"), "compare.csv: the p99 row: " + rows);
        check(rows.stream().noneMatch(row -> row.startsWith("latency driver")), "compare.csv: no driver figure");

        Path series = summary("series", "sync-reboot", "part", "worker", "fsync", base);
        equal(2, Baseline.read(series, RunOptions.Test.SYNC_REBOOT, GateRules.DEFAULT).figures.size(),
                "a sync-reboot series with latency figures is a baseline");
        try {
            RunOptions.parse(new String[] {"sync-reboot", "--baseline", series.toString()});
            check(false, "a sync-reboot run without --latency is not gated");
        } catch (RunError e) {
            check(e.getMessage().contains("--latency"), "the message says what gates a series: " + e.getMessage());
        }
        Path bare = WORK.resolve("bare-series");
        Files.createDirectories(bare);
        Files.writeString(bare.resolve("summary.json"), "{\"test\":\"sync-reboot\",\"details\":{}}");
        try {
            Baseline.read(bare, RunOptions.Test.SYNC_REBOOT, GateRules.DEFAULT);
            check(false, "a sync-reboot series without latency figures is no baseline");
        } catch (RunError e) {
            check(e.getMessage().contains("--latency"), "the message says what makes one: " + e.getMessage());
        }
    }
}

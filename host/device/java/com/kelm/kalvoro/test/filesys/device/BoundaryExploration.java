package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * --cut every, for one recorded boot: each chosen durability boundary K is a
 * cut point of its own. Its state is rebuilt from the boot's record into a
 * folder of the point's own (the boot is not run again); the deep check
 * compares what the boot had logged before a cut right after K ({@link
 * BoundaryOrder}) with what that state holds; a next boot runs on it, as a
 * series of one boot in a sandbox of its own ({@code SeriesMain --start-from
 * STATE --max-boots 1}), {@code jobs} points at once; and the cut trial gets
 * its outcome ({@link CutOutcome}).
 *
 * A point's folder (boots/points/boot-B/K/) keeps the next boot's records
 * (records.jsonl), its log (logcat.txt) and console (console.txt); the
 * rebuilt state (storage/), some 100 MB, only for the first few points whose
 * outcome fails.
 */
public final class BoundaryExploration {
    /** How many failing points keep their rebuilt state for a look. */
    private static final int KEPT_STATES = 3;
    /** How long one point's next boot may run. */
    private static final long POINT_MILLIS = 10 * 60_000L;
    /** The sandbox's own /sdcard of a point, under the storage that the point's device mounts over it. */
    private static final String POINT_TMPFS = "16m";

    /** What one explored boot cost. */
    record Cost(int boundaries, int points, double seconds, double pointSeconds) {}

    private final DeviceChoice device;
    private final BootPlan plan;
    private final Path build;
    private final Path source;
    private final SeriesProcesses processes;
    private final List<ZoneId> zones;
    private final int stride;
    private final int jobs;
    private final AtomicInteger kept = new AtomicInteger();

    BoundaryExploration(DeviceChoice device, BootPlan plan, Path build, Path source, SeriesProcesses processes,
            List<ZoneId> zones, int stride, int jobs) {
        this.device = device;
        this.plan = plan;
        this.build = build;
        this.source = source;
        this.processes = processes;
        this.zones = zones;
        this.stride = stride;
        this.jobs = jobs;
    }

    /** The boundaries explored of a record of {@code count}: every stride-th, and the last. */
    public static List<Long> points(int count, int stride) {
        List<Long> points = new ArrayList<>();
        for (long k = stride; k <= count; k += stride) points.add(k);
        if (count > 0 && (points.isEmpty() || points.get(points.size() - 1) != count)) points.add((long) count);
        return points;
    }

    /**
     * Explores boot {@code end.boot} of {@code trial}: its records
     * {@code records}, what its power-on found ({@code before}), its
     * {@code record}; the points' folders go below {@code work}. Returns the
     * outcome records in the order of the points, and the cost in {@code cost}.
     */
    List<SeriesRecords.Outcome> explore(int trial, BootEnd end, List<LogcatRecord> records, Found before,
            BoundaryRecord record, Path work, Cost[] cost) throws IOException, InterruptedException {
        long start = System.nanoTime();
        List<Boundary> boundaries = record.boundaries();
        BoundaryOrder order = new BoundaryOrder(records, boundaries, zones);
        List<Long> points = points(boundaries.size(), stride);
        Path folder = work.resolve("points").resolve("boot-" + end.boot);
        Files.createDirectories(folder);
        Map<Long, SeriesRecords.Outcome> outcomes = new TreeMap<>();
        double[] pointSeconds = new double[1];
        ExecutorService pool = Executors.newFixedThreadPool(Math.max(1, Math.min(jobs, points.size())));
        try {
            List<Future<SeriesRecords.Outcome>> running = new ArrayList<>();
            for (long k : points) {
                running.add(pool.submit(() -> {
                    if (processes.stopped()) return null;
                    long pointStart = System.nanoTime();
                    SeriesRecords.Outcome outcome = point(trial, end.boot, k, boundaries, order, before, record,
                            folder.resolve(Long.toString(k)));
                    synchronized (pointSeconds) {
                        pointSeconds[0] += (System.nanoTime() - pointStart) / 1e9;
                    }
                    return outcome;
                }));
            }
            for (Future<SeriesRecords.Outcome> future : running) {
                try {
                    SeriesRecords.Outcome outcome = future.get();
                    if (outcome != null) outcomes.put(outcome.point(), outcome);
                } catch (java.util.concurrent.ExecutionException e) {
                    Throwable cause = e.getCause();
                    if (cause instanceof IOException io) throw io;
                    if (cause instanceof InterruptedException interrupted) throw interrupted;
                    throw new IOException("a cut point could not be explored: " + cause, cause);
                }
            }
        } finally {
            pool.shutdownNow();
            pool.awaitTermination(SeriesProcesses.STOP_WAIT_MILLIS, TimeUnit.MILLISECONDS);
        }
        cost[0] = new Cost(boundaries.size(), outcomes.size(), (System.nanoTime() - start) / 1e9, pointSeconds[0]);
        return new ArrayList<>(outcomes.values());
    }

    /** One cut point: the state after boundary {@code k}, its deep check, the next boot on it, the outcome. */
    private SeriesRecords.Outcome point(int trial, int boot, long k, List<Boundary> boundaries, BoundaryOrder order,
            Found before, BoundaryRecord record, Path dir) throws IOException, InterruptedException {
        FileTree.delete(dir);
        Path storage = dir.resolve("storage");
        Files.createDirectories(storage);
        BoundaryRecord.CrashState state = record.rebuild(k, storage);
        Found after = Found.copied(state.storage());
        List<String> missing = after.missingRoundFiles(plan.threads);
        SyncLog cutLog = SyncLog.of(order.before(k));
        List<String> lost = new ArrayList<>();
        for (String failure : DurabilityCheck.check(cutLog, state.storage(), zones).failures()) {
            lost.add(failure.replaceFirst("^FAILED: ", ""));
        }
        String unjudged = order.unordered();
        CutOutcome.NextBoot next = null;
        NextRun run = runNext(state.startFrom(), dir);
        if (run.boot == null) {
            unjudged = (unjudged == null ? "" : unjudged + "; ") + "the next boot did not run (" + run.why + ")";
        } else {
            next = new CutOutcome.NextBoot(run.log.failureLines(), run.boot.ending(), run.boot.exitStatus());
            for (SeriesRecords.DurabilityRow row : run.rows) {
                if (!row.passed()) lost.add("the next boot's round: " + row.verdict().replaceFirst("^FAILED: ", ""));
            }
        }
        CutOutcome.Outcome outcome = CutOutcome.classify(new CutOutcome.Facts(cutLog.steps(), lost,
                CutOutcome.StateFiles.of(SeriesRecords.State.of(before.state)),
                CutOutcome.StateFiles.of(SeriesRecords.State.of(after.state)), missing, next, unjudged));
        if (!outcome.fails() || kept.incrementAndGet() > KEPT_STATES) FileTree.delete(storage);
        Boundary boundary = boundaries.get((int) k - 1);
        return SeriesRecords.Outcome.of(trial, boot, k, "after " + boundary.describe(), outcome);
    }

    /** What a point's next boot left: its boot record and deep check, its log, or why there is none. */
    private record NextRun(SeriesRecords.Boot boot, List<SeriesRecords.DurabilityRow> rows, SyncLog log, String why) {}

    /** Runs the next boot on {@code startFrom} in a sandbox of its own, its files in {@code dir}. */
    private NextRun runNext(Path startFrom, Path dir) throws IOException, InterruptedException {
        Path records = dir.resolve("records.jsonl");
        Path console = dir.resolve("console.txt");
        Path logcat = dir.resolve("logcat.txt");
        List<String> args = new ArrayList<>(List.of("--device", device.name, "--start-from", startFrom.toString(),
                "--max-boots", "1", "--work", dir.resolve("work").toString(), "--logcat", logcat.toString(), "--build",
                build.toString(), "--source", source.toString()));
        for (String option : plan.jvmOptions) args.addAll(List.of("--jvm-option", option));
        args.addAll(List.of(plan.name, Integer.toString(plan.threads), Integer.toString(plan.times),
                Integer.toString(plan.sizeMB)));
        List<String> command = new ArrayList<>(List.of(source.resolve("host/sandbox/run-in-sandbox").toString(),
                "--tmpfs", POINT_TMPFS, "--"));
        command.addAll(new HostCommand().main(SeriesMain.class.getName(), args));
        Process process = processes.start(new ProcessBuilder(command).redirectOutput(records.toFile())
                .redirectError(console.toFile()), SeriesProcesses.Role.BOOT);
        if (!process.waitFor(POINT_MILLIS, TimeUnit.MILLISECONDS)) {
            processes.kill(process);
            return new NextRun(null, List.of(), null, "it did not end within " + POINT_MILLIS / 60_000 + " minutes");
        }
        SeriesRecords.Boot boot = null;
        List<SeriesRecords.DurabilityRow> rows = new ArrayList<>();
        for (SeriesRecords.Record r : SeriesRecords.read(records).records()) {
            if (r instanceof SeriesRecords.Boot b && boot == null) boot = b;
            else if (r instanceof SeriesRecords.DurabilityRow row) rows.add(row);
        }
        if (boot == null) {
            return new NextRun(null, rows, null, "its series ended with status " + process.exitValue() + ", see "
                    + console);
        }
        return new NextRun(boot, rows, SyncLog.of(Series.records(logcat, 0, Long.MAX_VALUE, new int[1])), null);
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.apache.commons.csv.CSVFormat;
import org.apache.commons.csv.CSVParser;
import org.apache.commons.csv.CSVRecord;

/**
 * The latency records of a run (./run --latency), as the latency wrapper
 * left them in the run's latency/ folder: per process, the cumulative
 * snapshots "latency-PID-N.csv" (written when period N + 1 began: a file API
 * pass, a close-time round) and "latency-PID-end.csv" (its last). A
 * process's periods are the differences of its consecutive snapshots; a
 * process without periodic snapshots (a sync-reboot boot) is one period. A
 * series keeps each boot's records in a folder of its own, "boot-N/" (with
 * several trials "trial-K/boot-N/"), whatever its process id.
 */
final class LatencyRecords {
    /** Which calls a histogram holds: the part of the test that made them, the call, and whether they failed. */
    record Key(String part, String call, boolean failed) {}

    /** A boot of a series: its trial and its number in the trial. */
    record Place(int trial, int boot) {}

    /**
     * One process's snapshots, oldest first, and whether the last is its end
     * snapshot; the boot it ran, or null outside a series.
     */
    record Process(int pid, Place place, List<Map<Key, LatencyHistogram>> snapshots, boolean ended) {
        /** The calls of each period: the first snapshot, then each snapshot less the one before. */
        List<Map<Key, LatencyHistogram>> periods() {
            List<Map<Key, LatencyHistogram>> periods = new ArrayList<>();
            Map<Key, LatencyHistogram> before = Map.of();
            for (int s = 0; s < snapshots.size(); s++) {
                Map<Key, LatencyHistogram> period = new LinkedHashMap<>();
                for (Map.Entry<Key, LatencyHistogram> entry : snapshots.get(s).entrySet()) {
                    LatencyHistogram earlier = before.get(entry.getKey());
                    LatencyHistogram calls = earlier == null ? entry.getValue() : entry.getValue().minus(earlier);
                    if (calls.calls() > 0) period.put(entry.getKey(), calls);
                }
                // An end snapshot with nothing after the last period's is no period of its own.
                boolean emptyEnd = ended && s == snapshots.size() - 1 && s > 0 && period.isEmpty();
                if (!emptyEnd) periods.add(period);
                before = snapshots.get(s);
            }
            return periods;
        }

        Map<Key, LatencyHistogram> last() {
            return snapshots.isEmpty() ? Map.of() : snapshots.get(snapshots.size() - 1);
        }
    }

    static final String HEADER = "part,call,outcome,calls,total_ns,min_ns,max_ns,buckets";
    private static final Pattern FILE_NAME = Pattern.compile("latency-(\\d{1,9})-(\\d{1,9}|end)\\.csv");
    private static final Pattern BOOT_FOLDER = Pattern.compile("boot-([1-9]\\d{0,8})");
    private static final Pattern TRIAL_FOLDER = Pattern.compile("trial-([1-9]\\d{0,8})");
    private static final CSVFormat FORMAT = CSVFormat.DEFAULT.builder().setCommentMarker('#').setHeader()
            .setSkipHeaderRecord(true).build();

    /** The processes, in the order of their first log record, then any others by process id. */
    final List<Process> processes = new ArrayList<>();
    /** Calls that found no free histogram, per call, over the processes' last snapshots. */
    final Map<String, Long> unrecorded = new TreeMap<>();
    /** What could not be read, for the run's notes. */
    final List<String> problems = new ArrayList<>();

    private LatencyRecords() {}

    /** The records in {@code folder}; {@code logOrder}: process ids in the order they first logged. */
    static LatencyRecords read(Path folder, List<Integer> logOrder) throws IOException {
        LatencyRecords records = new LatencyRecords();
        Map<Integer, TreeMap<Long, Map<Key, LatencyHistogram>>> byPid = records.readFolder(folder, "");
        List<Integer> order = new ArrayList<>();
        for (Integer pid : logOrder) {
            if (byPid.containsKey(pid) && !order.contains(pid)) order.add(pid);
        }
        for (Integer pid : byPid.keySet()) {
            if (!order.contains(pid)) order.add(pid);
        }
        for (Integer pid : order) records.add(pid, null, byPid.get(pid));
        return records;
    }

    /**
     * The records of a series in {@code folder}: each boot's in its folder
     * ("boot-N", or "trial-K/boot-N"), by trial and boot; within a boot, by
     * process id. Folders of other names, and links, are left out.
     */
    static LatencyRecords readSeries(Path folder) throws IOException {
        LatencyRecords records = new LatencyRecords();
        TreeMap<Integer, TreeMap<Integer, Path>> boots = new TreeMap<>();
        for (Path entry : folders(folder)) {
            String name = entry.getFileName().toString();
            Matcher trial = TRIAL_FOLDER.matcher(name);
            if (BOOT_FOLDER.matcher(name).matches()) {
                boots.computeIfAbsent(1, t -> new TreeMap<>()).put(number(name), entry);
            } else if (trial.matches()) {
                for (Path boot : folders(entry)) {
                    String bootName = boot.getFileName().toString();
                    if (!BOOT_FOLDER.matcher(bootName).matches()) continue;
                    boots.computeIfAbsent(Integer.valueOf(trial.group(1)), t -> new TreeMap<>()).put(number(bootName),
                            boot);
                }
            }
        }
        for (Map.Entry<Integer, TreeMap<Integer, Path>> trial : boots.entrySet()) {
            for (Map.Entry<Integer, Path> boot : trial.getValue().entrySet()) {
                String label = folder.relativize(boot.getValue()) + "/";
                Place place = new Place(trial.getKey(), boot.getKey());
                for (Map.Entry<Integer, TreeMap<Long, Map<Key, LatencyHistogram>>> process
                        : records.readFolder(boot.getValue(), label).entrySet()) {
                    records.add(process.getKey(), place, process.getValue());
                }
            }
        }
        return records;
    }

    private static int number(String folderName) {
        return Integer.parseInt(folderName.substring(folderName.indexOf('-') + 1));
    }

    /** The folders directly in {@code folder}, by name, links left out; none when it is not a folder. */
    private static List<Path> folders(Path folder) throws IOException {
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) return List.of();
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.filter(entry -> Files.isDirectory(entry, LinkOption.NOFOLLOW_LINKS)).sorted().toList();
        }
    }

    /** The snapshots in {@code folder} by process id and order; {@code label} goes before a file's name in a problem. */
    private Map<Integer, TreeMap<Long, Map<Key, LatencyHistogram>>> readFolder(Path folder, String label)
            throws IOException {
        Map<Integer, TreeMap<Long, Map<Key, LatencyHistogram>>> byPid = new TreeMap<>();
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) return byPid;
        try (Stream<Path> files = Files.list(folder)) {
            for (Path file : files.sorted().toList()) {
                String name = file.getFileName().toString();
                Matcher m = FILE_NAME.matcher(name);
                if (name.endsWith(".part")) {
                    problems.add("latency record " + label + name + " was left half written");
                    continue;
                }
                if (!m.matches() || !Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) continue;
                long order = m.group(2).equals("end") ? Long.MAX_VALUE : Long.parseLong(m.group(2));
                Map<Key, LatencyHistogram> snapshot = readSnapshot(file, label);
                if (snapshot != null) {
                    byPid.computeIfAbsent(Integer.valueOf(m.group(1)), pid -> new TreeMap<>()).put(order, snapshot);
                }
            }
        }
        return byPid;
    }

    private void add(int pid, Place place, TreeMap<Long, Map<Key, LatencyHistogram>> snapshots) {
        Process process = new Process(pid, place, new ArrayList<>(snapshots.values()),
                snapshots.lastKey() == Long.MAX_VALUE);
        processes.add(process);
        for (Map.Entry<Key, LatencyHistogram> entry : process.last().entrySet()) {
            if (entry.getKey().part().equals("-")) {
                unrecorded.merge(entry.getKey().call(), entry.getValue().calls(), Long::sum);
            }
        }
    }

    /** One snapshot's histograms, summed over the blocks of its threads; null when the file cannot be read. */
    private Map<Key, LatencyHistogram> readSnapshot(Path file, String label) throws IOException {
        Map<Key, LatencyHistogram> snapshot = new LinkedHashMap<>();
        try (Reader reader = Files.newBufferedReader(file, StandardCharsets.UTF_8);
                CSVParser parser = FORMAT.parse(reader)) {
            if (!String.join(",", parser.getHeaderNames()).equals(HEADER)) {
                problems.add("latency record " + label + file.getFileName() + " has the header " + parser.getHeaderNames()
                        + ", not " + HEADER + "; it was left out");
                return null;
            }
            for (CSVRecord row : parser) {
                try {
                    add(snapshot, row);
                } catch (IllegalArgumentException e) {
                    problems.add("latency record " + label + file.getFileName() + " line " + parser.getCurrentLineNumber()
                            + " was left out: " + e.getMessage());
                }
            }
        } catch (java.io.UncheckedIOException | IllegalStateException e) {
            problems.add("latency record " + label + file.getFileName() + " cannot be read (" + e.getMessage() + ")");
            return null;
        }
        return snapshot;
    }

    private static void add(Map<Key, LatencyHistogram> snapshot, CSVRecord row) {
        if (!row.isConsistent()) throw new IllegalArgumentException("it has " + row.size() + " fields");
        String outcome = row.get("outcome");
        LatencyHistogram histogram = new LatencyHistogram();
        if (outcome.equals("unrecorded")) {
            // Counted, not timed: the calls go into the first bucket, which nothing reads as a latency.
            histogram.buckets[0] = count(row.get("calls"));
            snapshot.merge(new Key("-", row.get("call"), false), histogram, (a, b) -> {
                a.add(b);
                return a;
            });
            return;
        }
        if (!outcome.equals("ok") && !outcome.equals("failed")) throw new IllegalArgumentException("outcome " + outcome);
        histogram.totalNs = count(row.get("total_ns"));
        histogram.minNs = count(row.get("min_ns"));
        histogram.maxNs = count(row.get("max_ns"));
        String buckets = row.get("buckets").trim();
        for (String pair : buckets.isEmpty() ? new String[0] : buckets.split(" ")) {
            int colon = pair.indexOf(':');
            if (colon < 0) throw new IllegalArgumentException("bucket " + pair);
            long index = count(pair.substring(0, colon));
            if (index >= LatencyHistogram.BUCKETS) throw new IllegalArgumentException("bucket " + pair);
            histogram.buckets[(int) index] += count(pair.substring(colon + 1));
        }
        snapshot.merge(new Key(row.get("part"), row.get("call"), outcome.equals("failed")), histogram, (a, b) -> {
            a.add(b);
            return a;
        });
    }

    private static long count(String text) {
        if (!text.matches("[0-9]{1,19}")) throw new IllegalArgumentException("not a count: '" + text + "'");
        try {
            return Long.parseLong(text);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("not a count: '" + text + "'");
        }
    }

    /** Every process's calls: the sum of their last snapshots (without the unrecorded counts). */
    Map<Key, LatencyHistogram> whole() {
        Map<Key, LatencyHistogram> whole = new LinkedHashMap<>();
        for (Process process : processes) {
            for (Map.Entry<Key, LatencyHistogram> entry : process.last().entrySet()) {
                if (entry.getKey().part().equals("-")) continue;
                whole.computeIfAbsent(entry.getKey(), key -> new LatencyHistogram()).add(entry.getValue());
            }
        }
        return whole;
    }

    /** One period's calls, and the boot that made them (null outside a series). */
    record Period(Place place, Map<Key, LatencyHistogram> calls) {}

    /** The periods of every process, in process order (the unrecorded counts left out). */
    List<Period> periods() {
        List<Period> periods = new ArrayList<>();
        for (Process process : processes) {
            for (Map<Key, LatencyHistogram> period : process.periods()) {
                period.keySet().removeIf(key -> key.part().equals("-"));
                periods.add(new Period(process.place(), period));
            }
        }
        return periods;
    }
}

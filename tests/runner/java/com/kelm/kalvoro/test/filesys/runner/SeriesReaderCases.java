package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.PowerLoss;
import com.kelm.kalvoro.test.filesys.device.SeriesRecords;
import com.kelm.kalvoro.test.filesys.e2e.Checks;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * The series reader (SeriesReport) on records made here, case by case: the
 * verdict, the errors and notes, each boot's result and the headline, as a
 * series' records on each device would give them; and a series' latency
 * records, each boot's in its own folder. Plain Java, no sandbox.
 */
public final class SeriesReaderCases {
    private SeriesReaderCases() {}

    /** One case: its name, the run's options, the records, whether a signal stopped the run, what must hold. */
    private record Case(String name, String[] options, List<SeriesRecords.Record> records, boolean interrupted,
            Consumer<SeriesReport> expect) {}

    public static void main(String[] args) {
        Checks.run("series-reader", () -> {
            Path dir = Files.createTempDirectory("series-reader");
            try {
                for (Case c : cases()) run(dir, c);
                latencyPerBoot(dir);
            } finally {
                com.kelm.kalvoro.test.filesys.host.FileTree.delete(dir);
            }
        });
    }

    private static void run(Path dir, Case c) throws Exception {
        Path file = dir.resolve(c.name + ".jsonl");
        StringBuilder text = new StringBuilder();
        for (SeriesRecords.Record record : c.records) text.append(SeriesRecords.line(record)).append('\n');
        Files.writeString(file, text, StandardCharsets.UTF_8);
        RunRecord run = new RunRecord(RunOptions.parse(c.options), dir, dir.resolve("results"), List.of(), 0,
                c.interrupted);
        SeriesReport report = new SeriesReport(run, file);
        c.expect.accept(report);
        check(report.model() != null, c.name + ": the report's model is made");
    }

    /**
     * A series' latency records, each boot's in its folder (as a virtual
     * machine's guests leave them: every boot's JVM with the same process
     * id): each boot is a period of its own, named by its number; a boot
     * whose test started without records is named; a link among the boots'
     * folders and a record left half written are not read; and the figures
     * are labelled as the emulator's.
     */
    private static void latencyPerBoot(Path dir) throws Exception {
        Path out = dir.resolve("latency-out");
        Path records = out.resolve(LatencyReport.FOLDER);
        long[][] fsyncs = {{1, 100, 2_000_000}, {2, 60, 3_000_000}, {4, 0, 0}};
        for (long[] boot : fsyncs) {
            Path folder = Files.createDirectories(records.resolve("boot-" + boot[0]));
            StringBuilder text = new StringBuilder("# filesys-latency 1: process 300, snapshot end (restart)\n"
                    + LatencyRecords.HEADER + "\n");
            if (boot[1] > 0) {
                text.append("worker,fsync,ok,").append(boot[1]).append(',').append(boot[1] * boot[2]).append(',')
                        .append(boot[2]).append(',').append(boot[2]).append(',')
                        .append(LatencyHistogram.bucketOf(boot[2])).append(':').append(boot[1]).append('\n');
            }
            text.append("driver,open,ok,1,5000,5000,5000,").append(LatencyHistogram.bucketOf(5000)).append(":1\n");
            Files.writeString(folder.resolve("latency-300-end.csv"), text);
        }
        Files.writeString(records.resolve("boot-4/latency-301-end.csv.part"), LatencyRecords.HEADER + "\n");
        Files.createSymbolicLink(records.resolve("boot-5"), records.resolve("boot-1"));
        Path file = dir.resolve("latency-series.jsonl");
        StringBuilder lines = new StringBuilder();
        for (SeriesRecords.Record record : List.of(trial(1, "vm-ext4", "reboot"), round(1, 1, 1), round(1, 2, 2),
                round(1, 3, 3), last(1, 4, 3), end(1, 4, 1, "complete", null))) {
            lines.append(SeriesRecords.line(record)).append('\n');
        }
        Files.writeString(file, lines, StandardCharsets.UTF_8);
        RunRecord run = new RunRecord(RunOptions.parse(options("sync-reboot", "--device", "vm-ext4", "--latency",
                "--rounds", "3")), out, out.resolve("results"), List.of(), 0, false);
        SeriesReport report = new SeriesReport(run, file);
        report.latency = LatencyReport.read(run, report);
        ReportModel model = report.fullModel();
        List<String> periods = new ArrayList<>();
        String heading = null;
        for (ReportModel.Part part : model.parts) {
            if (!(part instanceof ReportModel.Table table)) continue;
            if (table.key().equals("latency")) heading = table.heading();
            if (!table.key().equals("latency_periods")) continue;
            for (Object[] row : table.rows()) {
                if (row[3].equals("fsync")) periods.add("trial " + row[0] + " boot " + row[1] + ": " + row[4]);
            }
        }
        equal(List.of("trial 1 boot 1: 100", "trial 1 boot 2: 60"), periods,
                "latency: each boot's fsyncs in a period of its own, though every boot's process id was 300");
        check(report.notes.contains("latency record boot-4/latency-301-end.csv.part was left half written"),
                "latency: the record left half written is named with its boot: " + report.notes);
        check(report.notes.stream().anyMatch(note -> note.startsWith("--latency: no latency records from boot 3: ")
                && note.endsWith("the figures are those of the other 3")),
                "latency: the started boot without records is named, the link's folder is no boot: " + report.notes);
        check(report.notes.contains(LatencyReport.IN_GUEST) && heading != null && heading.contains("the emulator's"),
                "latency: the guest's figures are labelled the emulator's: " + heading);
    }

    // ---- records

    private static SeriesRecords.Reading log(Long round, boolean checked, boolean firstRun, boolean roundFailed,
            String wrote, long[] totals) {
        return new SeriesRecords.Reading(true, round, checked, firstRun || round == null ? null : 1, firstRun, false,
                roundFailed, wrote, null, totals == null ? null : new SeriesRecords.Counts(BigInteger.valueOf(totals[0]),
                BigInteger.valueOf(totals[1])), false, roundFailed ? 1 : 0, roundFailed ? List.of("[syncTest]: ERROR:"
                + " [check] open file A/sync_TestFile_0.txt failed. INFO:No such file or directory") : List.of(), 1000, 0);
    }

    private static SeriesRecords.State found(String flag, String counters, String folders, String... damage) {
        return new SeriesRecords.State(true, flag, null, counters, null, folders, List.of(damage));
    }

    private static SeriesRecords.Boot boot(int trial, int n, String ending, int exit, Integer state,
            SeriesRecords.State found, SeriesRecords.Reading log) {
        return new SeriesRecords.Boot(trial, n, ending, exit, ending.equals("exit") ? 0 : null, state, null, null, found,
                0, 0, log);
    }

    /** The boot of a round that asked for its restart after a whole check ({@code round} 1: a first run). */
    private static SeriesRecords.Boot round(int trial, int n, long round) {
        String wrote = round % 2 == 1 ? "A" : "B";
        return boot(trial, n, "restart", 64, null, found(round % 2 == 1 ? "1" : "0", round + ",0", wrote),
                log(round, true, round == 1, false, wrote, null));
    }

    /** The boot that ends the series with state_finished after {@code rounds} rounds. */
    private static SeriesRecords.Boot last(int trial, int n, long rounds) {
        return boot(trial, n, "exit", 0, 1, found(null, null, ""), log(null, false, false, false, null,
                new long[] {rounds, 0}));
    }

    private static SeriesRecords.Trial trial(int n, String device, String cut) {
        return new SeriesRecords.Trial(n, device, cut, n, 9);
    }

    private static SeriesRecords.Cut cut(int trial, int boot, String moment) {
        return new SeriesRecords.Cut(trial, boot, moment, new PowerLoss(null, 0L, 0L, 0L, 0L, List.of(), null), true);
    }

    private static SeriesRecords.DurabilityRow row(int trial, int boot, String file, long durable, long found) {
        boolean passed = found >= durable;
        return new SeriesRecords.DurabilityRow(trial, boot, "/sdcard/Kalvoro/filesys_sync/sync_files/" + file, durable,
                durable, 3, 3, found, found == 0 ? "empty" : "1 run", passed, passed ? "passed" : "FAILED: /sdcard/Kalvoro"
                + "/filesys_sync/sync_files/" + file + " lost synced bytes " + found + " to " + (durable - 1) + " ("
                + (durable - found) + " bytes)");
    }

    private static SeriesRecords.Outcome outcome(int trial, int boot, String moment, String outcome, String window,
            String why) {
        return new SeriesRecords.Outcome(trial, boot, null, moment, outcome, window, why, List.of());
    }

    private static SeriesRecords.End end(int trial, int boots, Integer state, String end, Integer during) {
        return new SeriesRecords.End(trial, boots, state, end, during);
    }

    private static List<String> results(SeriesReport report) {
        List<String> results = new ArrayList<>();
        for (SeriesReport.Boot boot : report.boots) results.add(boot.result());
        return results;
    }

    private static String[] options(String... words) {
        return words;
    }

    private static List<Case> cases() {
        List<Case> cases = new ArrayList<>();
        cases.add(new Case("whole-series", options("sync-reboot"), List.of(trial(1, "plain", "reboot"), round(1, 1, 1),
                round(1, 2, 2), last(1, 3, 2), end(1, 3, 1, "complete", null)), false, report -> {
                    equal(List.of(), report.errors, "whole-series: no error");
                    equal(0L, report.failures, "whole-series: no failure");
                    equal(List.of("first run", "passed", "series end"), results(report), "whole-series: the results");
                    equal("3 boots, rounds 1 to 2", report.boundsText(), "whole-series: the headline's boots");
                    check(report.ended(), "whole-series: the series ended");
                }));
        // A boot cut by the power before its check of the boot before had ended: never "passed".
        cases.add(new Case("cut-before-check", options("sync-reboot", "--device", "honest", "--cut", "random"),
                List.of(trial(1, "honest", "random"), round(1, 1, 1), cut(1, 1, "reboot"),
                        boot(1, 2, "cut", 137, null, found("1", "1,0", "A"), log(2L, false, false, false, null, null)),
                        cut(1, 2, "random:120ms"), round(1, 3, 2), cut(1, 3, "reboot"), last(1, 4, 2),
                        end(1, 4, 1, "complete", null)), false, report -> {
                    equal(List.of("first run", "not checked", "passed", "series end"), results(report),
                            "cut-before-check: the results");
                    check(!report.boots.get(1).resultText().contains("every file there"), "cut-before-check: the cut"
                            + " boot's check is not claimed: " + report.boots.get(1).resultText());
                    equal(List.of(), report.errors, "cut-before-check: a cut boot is no error");
                    equal("4 boots, rounds 1 to 2 (round 2 twice)", report.boundsText(), "cut-before-check: the headline");
                }));
        // Every name vanished at every cut: each boot a first run of round 1, until the boot limit.
        cases.add(new Case("no-progress", options("sync-reboot", "--device", "lying-all"), List.of(
                trial(1, "lying-all", "reboot"), round(1, 1, 1), round(1, 2, 1), round(1, 3, 1),
                end(1, 3, null, "boot-limit", null)), false, report -> {
                    check(!report.errors.isEmpty() && report.errors.get(0).equals("the series did not end within 3 boots:"
                            + " it stopped progressing, every boot was a first run (the state files and the round's"
                            + " folder did not outlive the power cuts), and the runner capped it there"),
                            "no-progress: the cap and why: " + report.errors);
                    equal("3 boots, round 1 (run 3 times)", report.boundsText(), "no-progress: the headline");
                }));
        // A stop during a machine's boot (its emulator ended by the stop with status 125): the stop's, not the storage's.
        cases.add(new Case("stopped-machine", options("sync-reboot", "--device", "vm-f2fs", "--rounds", "2"), List.of(
                trial(1, "vm-f2fs", "reboot"), round(1, 1, 1), round(1, 2, 2),
                boot(1, 3, "stopped", 125, null, new SeriesRecords.State(false, null, null, null, null, null, List.of()),
                        log(3L, true, false, false, "A", null)), end(1, 3, null, "stopped", 3)), true, report -> {
                    check(report.errors.stream().noneMatch(e -> e.contains("exit status")), "stopped-machine: no boot is"
                            + " blamed: " + report.errors);
                    equal(List.of("the series was stopped by Ctrl-C during boot 3; no further boot was started"),
                            report.notes, "stopped-machine: where the stop came, once");
                }));
        // A machine that failed without a stop is an error of that boot.
        cases.add(new Case("failed-machine", options("sync-reboot", "--device", "vm-ext4"), List.of(
                trial(1, "vm-ext4", "reboot"), round(1, 1, 1),
                boot(1, 2, "error", 125, null, new SeriesRecords.State(false, null, null, null, null, null, List.of()),
                        log(2L, false, false, false, null, null)), end(1, 2, null, "complete", null)), false, report -> {
                    check(report.errors.contains("boot 2 ended with exit status 125 (see console.txt)"),
                            "failed-machine: the failed boot is named: " + report.errors);
                }));
        // The library counted nothing; the host's deep check found the loss.
        cases.add(new Case("deep-check-loss", options("sync-reboot", "--device", "lying-data"), List.of(
                trial(1, "lying-data", "reboot"), round(1, 1, 1), cut(1, 1, "reboot"), row(1, 1, "A/sync_TestFile_0.txt",
                        4096, 0), row(1, 1, "A/sync_TestFile_1.txt", 4096, 4096), round(1, 2, 2), cut(1, 2, "reboot"),
                last(1, 3, 2), end(1, 3, 1, "complete", null)), false, report -> {
                    equal(0L, report.failures, "deep-check-loss: the library counted none");
                    equal(List.of("boot 1, deep check: /sdcard/Kalvoro/filesys_sync/sync_files/A/sync_TestFile_0.txt lost"
                            + " synced bytes 0 to 4095 (4096 bytes)"), report.errors, "deep-check-loss: the loss named");
                    check(report.failuresNote() != null && report.failuresNote().startsWith("by the library; the host's"
                            + " deep check found 1 file "), "deep-check-loss: the count says whose it is: "
                            + report.failuresNote());
                }));
        // A folder in place of the counters file: named from the boot's own record.
        cases.add(new Case("damaged-state", options("sync-reboot"), List.of(trial(1, "plain", "reboot"),
                boot(1, 1, "exit", 0, 0, new SeriesRecords.State(true, "1", null, null, "folder", "A", List.of(
                        "/sdcard/Kalvoro/filesys_sync/sync_times.txt: a folder, not a file")), log(null, false, false,
                        false, null, new long[] {0, 1})), end(1, 1, 0, "complete", null)), false, report -> {
                    check(report.errors.contains("a damaged state file after boot 1: /sdcard/Kalvoro/filesys_sync/"
                            + "sync_times.txt: a folder, not a file"), "damaged-state: named: " + report.errors);
                }));
        // Two trials: every boot and check says its trial; counters of 2^64 - 1 as written.
        cases.add(new Case("trials", options("sync-reboot", "--device", "honest", "--trials", "2"), List.of(
                trial(1, "honest", "reboot"), round(1, 1, 1), round(1, 2, 2), last(1, 3, 2), end(1, 3, 1, "complete",
                        null), trial(2, "honest", "reboot"), round(2, 1, 1), round(2, 2, 2),
                boot(2, 3, "exit", 0, 0, found(null, null, ""), new SeriesRecords.Reading(true, null, false, null, false,
                        false, false, null, null, new SeriesRecords.Counts(new BigInteger("18446744073709551615"),
                        new BigInteger("18446744073709551615")), false, 0, List.of(), 10, 0)),
                end(2, 3, 0, "complete", null)), false, report -> {
                    equal("6 boots in 2 trials, 4 rounds run", report.boundsText(), "trials: the headline");
                    equal(-1L, report.failures, "trials: the counters of 2^64 - 1, read unsigned");
                    check(report.errors.stream().allMatch(e -> e.startsWith("trial 2 (seed 2): ")), "trials: the errors"
                            + " name their trial: " + report.errors);
                    ReportModel model = report.model();
                    List<String> checks = model.parts.stream().filter(p -> p instanceof ReportModel.Lines l
                            && l.heading().equals("Checks")).map(p -> ((ReportModel.Lines) p).lines().get(3)).toList();
                    equal(List.of("trial 2, boot 1: first run: nothing to check"), checks, "trials: a check names its"
                            + " trial");
                }));
        // A cut inside the round's clean-up: the next boot's check fails the round and the series ends in
        // state_error, which that cut's window explains: no failure of the storage, but named.
        SeriesRecords.Boot failedRound = boot(1, 3, "restart", 64, null, found("0", "2,1", "B"), log(2L, true, false,
                true, "B", null));
        SeriesRecords.Boot endWithError = boot(1, 4, "exit", 3, 0, found(null, null, ""), log(null, false, false, false,
                null, new long[] {2, 1}));
        cases.add(new Case("explained-state-error", options("sync-reboot", "--device", "honest", "--cut", "random"),
                List.of(trial(1, "honest", "random"), round(1, 1, 1), cut(1, 1, "reboot"),
                        boot(1, 2, "cut", 137, null, found("1", "1,0", "A"), log(2L, true, false, false, null, null)),
                        cut(1, 2, "random:900ms"), outcome(1, 1, "reboot", "passed", null, null),
                        failedRound, cut(1, 3, "reboot"), outcome(1, 2, "random:900ms", "explained",
                        "clean-up started, flag not yet stored", "the next boot failed its round"),
                        endWithError, outcome(1, 3, "reboot", "passed", null, null), end(1, 4, 0, "complete", null)),
                false, report -> {
                    equal(List.of(), report.errors, "explained-state-error: no error");
                    equal(0L, report.failures, "explained-state-error: no failure of the storage");
                    equal(1L, report.explainedFailures, "explained-state-error: the library's one, explained");
                    check(report.notes.stream().anyMatch(n -> n.startsWith("the series ended in the library's error"
                            + " state (stateCallback(state_error)) after 1 counted failure(s), each from a cut inside")),
                            "explained-state-error: the error state named: " + report.notes);
                }));
        // A cut trial that fails names its boot, what failed and why; the library's count stays a failure.
        cases.add(new Case("failed-cut-trial", options("sync-reboot", "--device", "lose-round"), List.of(
                trial(1, "lose-round", "reboot"), round(1, 1, 1), cut(1, 1, "reboot"),
                outcome(1, 1, "reboot", "loss-not-reported", null, "after the cut A/sync_TestFile_0.txt was missing"),
                round(1, 2, 2), cut(1, 2, "reboot"), outcome(1, 2, "reboot", "passed", null, null), last(1, 3, 2),
                end(1, 3, 1, "complete", null)), false, report -> {
                    equal(List.of("boot 1, a loss the library's check did not report: after the cut A/sync_TestFile_0.txt"
                            + " was missing"), report.errors, "failed-cut-trial: the cut trial named");
                }));
        // Boots cut before their flag was stored repeat their round: a cap that the cuts explain.
        cases.add(new Case("capped-by-cuts", options("sync-reboot", "--device", "honest", "--cut", "random"), List.of(
                trial(1, "honest", "random"), round(1, 1, 1), cut(1, 1, "reboot"),
                boot(1, 2, "cut", 137, null, found("1", "1,0", "A"), log(2L, false, false, false, null, null)),
                cut(1, 2, "random:10ms"), outcome(1, 1, "reboot", "passed", null, null),
                boot(1, 3, "cut", 137, null, found("1", "1,0", "A"), log(2L, false, false, false, null, null)),
                cut(1, 3, "random:20ms"), outcome(1, 2, "random:10ms", "passed", null, null),
                outcome(1, 3, "random:20ms", "passed", null, null), end(1, 3, null, "boot-limit", null)), false,
                report -> {
                    equal(List.of(), report.errors, "capped-by-cuts: no error");
                    check(report.notes.contains("the series did not end within 3 boots: 2 of them were cut before their"
                            + " round's flag was stored, and those rounds ran again (the protocol's own way after such a"
                            + " cut)"), "capped-by-cuts: the cap and why: " + report.notes);
                }));
        // A series runner that ended before its series did: no end record.
        cases.add(new Case("no-end", options("sync-reboot"), List.of(trial(1, "plain", "reboot"), round(1, 1, 1)), false,
                report -> check(!report.ended(), "no-end: the series did not end")));
        return cases;
    }
}

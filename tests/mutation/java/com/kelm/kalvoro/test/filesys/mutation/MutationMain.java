package com.kelm.kalvoro.test.filesys.mutation;

import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.SerializationFeature;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.ObjectNode;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

/**
 * The mutation table's command (tests/mutation/run-mutants): builds each
 * row's changed library, runs ./run sync-reboot with it on the row's devices
 * and cuts, and prints one line per run, mutant | device | cut | outcome |
 * caught by, then per row whether it was caught (a fault) or passed (a
 * harmless change), and the summary line. The unchanged library runs on
 * every device and cut too: a fault counts as caught by a run only where the
 * unchanged library passed that same run, since a verdict that fails both
 * tells nothing about the fault, unless the changed library's run shows
 * evidence that the unchanged one's did not (synced bytes lost, a damaged
 * state file).
 *
 * System properties (set by run-mutants): filesys.mutation.project (the
 * project's folder) and filesys.mutation.build (its build folder, whose
 * jars and storage daemon ./run uses).
 *
 * Exit status: 0 every fault caught and every harmless change passed; 1 a
 * fault survived, a harmless change failed, or a run gave no verdict; 2 bad
 * usage, a row whose text does not match exactly once, or a library that does
 * not build.
 */
@Command(name = "run-mutants", mixinStandardHelpOptions = true, sortOptions = false,
        description = {"Builds each row of the mutation table into its own library and runs ./run sync-reboot with it"
            + " on the devices and cuts of the row; prints mutant | device | cut | outcome | caught by and the"
            + " summary line.", "Exit status: 0 every fault caught and every harmless change passed, 1 otherwise, 2 bad"
            + " usage, a broken row or a build that failed."})
public final class MutationMain {
    /** At most this many virtual machines run at once, whatever --jobs says. */
    static final int MOST_MACHINES = 6;
    static final String UNCHANGED = "(unchanged)";

    @Option(names = "--short", description = "the short form: the rows marked for it, on their forgetful-storage runs")
    boolean shortForm;
    @Option(names = "--only", paramLabel = "NAME", description = "only this row (repeatable)")
    List<String> only = new ArrayList<>();
    @Option(names = "--device", paramLabel = "D", description = "only the runs on this device (repeatable)")
    List<String> devices = new ArrayList<>();
    @Option(names = "--cut", paramLabel = "C", description = "only the runs with this cut, or with this cut and options"
            + " of its own (\"every\" keeps \"every --stride 20 --jobs 2\"; repeatable)")
    List<String> cuts = new ArrayList<>();
    @Option(names = "--jobs", paramLabel = "N", description = "runs at once (default 2; at most 6 virtual machines)")
    int jobs = 2;
    @Option(names = "--out", paramLabel = "DIR", description = "the output folder, new or empty"
            + " (default results/mutation-DATE-TIME)")
    Path out;
    @Option(names = "--list", description = "print the table's rows and check their texts; build and run nothing")
    boolean list;

    private final PrintStream progress = System.err;
    /** The project's commit ("-dirty" when its files differ) and the time, as the table's sources were copied. */
    private String commit = "unknown";
    private ZonedDateTime started;
    private final List<MutantRun> live = Collections.synchronizedList(new ArrayList<>());

    private MutationMain() {}

    public static void main(String[] args) throws Exception {
        MutationMain main = new MutationMain();
        CommandLine line = new CommandLine(main);
        try {
            line.parseArgs(args);
        } catch (CommandLine.ParameterException e) {
            System.err.println("run-mutants: " + e.getMessage());
            System.err.print(line.getUsageMessage());
            System.exit(2);
        }
        if (line.isUsageHelpRequested()) {
            System.out.print(line.getUsageMessage());
            System.exit(0);
        }
        System.exit(main.run());
    }

    int run() throws Exception {
        Path project = Paths.get(System.getProperty("filesys.mutation.project", ".")).toAbsolutePath().normalize();
        Path build = Paths.get(System.getProperty("filesys.mutation.build", project.resolve("build").toString()))
                .toAbsolutePath().normalize();
        if (jobs < 1) return usage("--jobs needs a number of runs from 1 (got " + jobs + ")");
        List<Mutant> rows = selectedRows();
        if (rows == null) return 2;
        List<String> broken = MutantBuild.brokenRows(project, rows);
        for (String row : broken) progress.println("run-mutants: BROKEN ROW " + row);
        if (!broken.isEmpty()) {
            progress.println("run-mutants: " + broken.size() + " row(s) of the table no longer match the sources;"
                    + " mend their texts in MutantCatalogue.java");
            return 2;
        }
        if (list) {
            for (Mutant row : rows) {
                System.out.println(row.name() + " | " + row.kind().word + " | " + row.file() + " | " + row.description()
                        + " | " + runsOf(row));
            }
            return 0;
        }
        if (out == null) {
            out = project.resolve("results").resolve("mutation-"
                    + ZonedDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd_HH-mm-ss")));
        }
        out = out.toAbsolutePath().normalize();
        if (Files.isDirectory(out)) {
            try (var entries = Files.list(out)) {
                if (entries.findAny().isPresent()) return usage("output folder " + out + " is not empty");
            }
        }
        Files.createDirectories(out);
        Runtime.getRuntime().addShutdownHook(new Thread(this::stopLive, "mutation-stop"));

        // The sources and the time the table is of: when they are copied, not when the runs end.
        commit = commit(project);
        started = ZonedDateTime.now();
        // The libraries: the unchanged one first, then each row's.
        MutantBuild builder = new MutantBuild(project, out.resolve("build"), jobs);
        Map<String, Path> libraries = new LinkedHashMap<>();
        Map<String, Double> buildSeconds = new LinkedHashMap<>();
        try {
            long start = System.nanoTime();
            builder.prepare();
            progress.printf("run-mutants: sources copied and the library's tree configured (%.1f s)%n",
                    seconds(start));
            for (Mutant row : prepend(null, rows)) {
                String name = row == null ? UNCHANGED : row.name();
                start = System.nanoTime();
                libraries.put(name, builder.build(row, out.resolve(row == null ? "unchanged" : row.name())));
                buildSeconds.put(name, seconds(start));
                progress.printf("run-mutants: built %s (%.1f s)%n", name, buildSeconds.get(name));
            }
        } catch (MutantError e) {
            progress.println("run-mutants: " + e.getMessage());
            return 2;
        }

        // The runs: each row's, and the unchanged library's on every device and cut among them.
        List<MutantRun> runs = new ArrayList<>();
        Set<Mutant.Run> controls = new LinkedHashSet<>();
        for (Mutant row : rows) {
            for (Mutant.Run run : runsOf(row)) {
                controls.add(run);
                runs.add(new MutantRun(row.name(), run, out.resolve(row.name()).resolve(folderOf(run))));
            }
        }
        List<MutantRun> control = new ArrayList<>();
        for (Mutant.Run run : controls) control.add(new MutantRun(UNCHANGED, run, out.resolve("unchanged")
                .resolve(folderOf(run))));
        List<MutantRun> all = new ArrayList<>(control);
        all.addAll(runs);
        long start = System.nanoTime();
        execute(all, project, build, libraries);
        double wall = seconds(start);

        String table = table(rows, all, control, buildSeconds, wall);
        System.out.print(table);
        Files.writeString(out.resolve("table.txt"), table, StandardCharsets.UTF_8);
        writeJson(project, rows, all, control, buildSeconds, wall);
        boolean silent = all.stream().anyMatch(run -> run.verdict == null);
        return judged(rows, runs, control).allGood && !silent ? 0 : 1;
    }

    private int usage(String message) {
        System.err.println("run-mutants: " + message);
        return 2;
    }

    /** The rows that --short and --only choose; null after an unknown name (said on standard error). */
    private List<Mutant> selectedRows() {
        Set<String> known = new LinkedHashSet<>();
        for (Mutant row : MutantCatalogue.ROWS) known.add(row.name());
        for (String name : only) {
            if (!known.contains(name)) {
                usage("no row " + name + " in the table; the rows are " + String.join(", ", known));
                return null;
            }
        }
        List<Mutant> rows = new ArrayList<>();
        for (Mutant row : MutantCatalogue.ROWS) {
            if (!only.isEmpty() && !only.contains(row.name())) continue;
            if (shortForm && row.shortRuns().isEmpty()) continue;
            if (runsOf(row).isEmpty()) continue;
            rows.add(row);
        }
        if (rows.isEmpty()) {
            usage("no row has a run on " + (devices.isEmpty() ? "the chosen rows" : String.join(", ", devices)));
            return null;
        }
        return rows;
    }

    /** The row's runs that --short and --device keep. */
    private List<Mutant.Run> runsOf(Mutant row) {
        List<Mutant.Run> runs = new ArrayList<>();
        for (Mutant.Run run : shortForm ? row.shortRuns() : row.runs()) {
            if ((devices.isEmpty() || devices.contains(run.device())) && (cuts.isEmpty() || cuts.contains(run.cut())
                    || cuts.contains(run.cut().split("\\s+")[0]))) {
                runs.add(run);
            }
        }
        return runs;
    }

    private static String folderOf(Mutant.Run run) {
        return (run.device() + "-" + run.cut()).replaceAll("[^A-Za-z0-9.-]+", "_");
    }

    private static List<Mutant> prepend(Mutant first, List<Mutant> rows) {
        List<Mutant> all = new ArrayList<>();
        all.add(first);
        all.addAll(rows);
        return all;
    }

    private static double seconds(long startNanos) {
        return (System.nanoTime() - startNanos) / 1e9;
    }

    /**
     * Runs them, {@link #jobs} at once, of them at most {@link #MOST_MACHINES}
     * virtual machines; the machines' runs are taken first, being the longest.
     */
    private void execute(List<MutantRun> runs, Path project, Path build, Map<String, Path> libraries)
            throws InterruptedException {
        Deque<MutantRun> machines = new ArrayDeque<>();
        Deque<MutantRun> others = new ArrayDeque<>();
        for (MutantRun run : runs) (run.onMachine() ? machines : others).add(run);
        int[] running = {0};
        int[] done = {0};
        List<Thread> slots = new ArrayList<>();
        for (int slot = 0; slot < Math.min(jobs, runs.size()); slot++) {
            Thread thread = new Thread(() -> {
                while (true) {
                    MutantRun run;
                    synchronized (running) {
                        boolean machine = !machines.isEmpty() && running[0] < Math.min(MOST_MACHINES, jobs);
                        run = machine ? machines.poll() : others.poll();
                        if (run == null && !machines.isEmpty()) {
                            // Only machines are left, and as many as may run are running: wait for one to end.
                            try {
                                running.wait();
                            } catch (InterruptedException e) {
                                return;
                            }
                            continue;
                        }
                        if (run == null) return;
                        if (machine) running[0]++;
                    }
                    live.add(run);
                    try {
                        run.execute(project, build, libraries.get(run.mutant));
                    } catch (IOException | InterruptedException e) {
                        run.caughtBy = "the run could not be made: " + e;
                    } finally {
                        live.remove(run);
                        synchronized (running) {
                            if (run.onMachine()) running[0]--;
                            done[0]++;
                            running.notifyAll();
                            progress.printf("run-mutants: [%d/%d] %s on %s: %s %s (%.0f s)%n", done[0], runs.size(),
                                    run.mutant, run.run, run.outcome(), run.caughtBy, run.millis / 1000.0);
                        }
                    }
                }
            }, "mutation-run-" + slot);
            slots.add(thread);
            thread.start();
        }
        for (Thread thread : slots) thread.join();
    }

    /** On SIGINT or SIGTERM: every run still going is stopped, as ./run stops its test. */
    private void stopLive() {
        List<MutantRun> running;
        synchronized (live) {
            running = new ArrayList<>(live);
        }
        List<Thread> stops = new ArrayList<>();
        for (MutantRun run : running) {
            progress.println("run-mutants: stopping " + run.mutant + " on " + run.run);
            Thread stop = new Thread(run::stop);
            stops.add(stop);
            stop.start();
        }
        for (Thread stop : stops) {
            try {
                stop.join();
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    /** How the rows came out. */
    static final class Judged {
        final Map<String, String> lines = new LinkedHashMap<>();
        int faults;
        int caught;
        int harmless;
        int harmlessPassed;
        boolean allGood = true;
    }

    /** The unchanged library's run on the same device and cut. */
    private static MutantRun controlOf(MutantRun run, List<MutantRun> control) {
        for (MutantRun candidate : control) {
            if (candidate.run.equals(run.run)) return candidate;
        }
        return null;
    }

    /**
     * A changed library's run tells when it failed where the unchanged
     * library passed, or failed for evidence ({@link MutantRun#EVIDENCE})
     * that the unchanged library's failed run did not show.
     */
    private static boolean catches(MutantRun run, List<MutantRun> control) {
        MutantRun unchanged = controlOf(run, control);
        if (run.passed() || run.verdict == null || unchanged == null || unchanged.verdict == null) return false;
        if (unchanged.passed()) return true;
        return run.causes.stream().anyMatch(cause -> MutantRun.EVIDENCE.contains(cause)
                && !unchanged.causes.contains(cause));
    }

    static Judged judged(List<Mutant> rows, List<MutantRun> runs, List<MutantRun> control) {
        Judged judged = new Judged();
        for (Mutant row : rows) {
            // Where the run told (a fault caught, a harmless change failed), and where the unchanged library passed.
            List<String> where = new ArrayList<>();
            List<String> comparable = new ArrayList<>();
            for (MutantRun run : runs) {
                if (!run.mutant.equals(row.name())) continue;
                MutantRun unchanged = controlOf(run, control);
                boolean controlPassed = unchanged != null && unchanged.passed();
                if (controlPassed) comparable.add(run.run.toString());
                if (catches(run, control)) where.add(run.run.toString());
            }
            String line;
            if (row.kind() == Mutant.Kind.FAULT) {
                judged.faults++;
                if (!where.isEmpty()) {
                    judged.caught++;
                    line = "caught on " + String.join(", ", where);
                } else {
                    judged.allGood = false;
                    line = "SURVIVED: no run failed where the unchanged library passed, nor with evidence its run lacked"
                            + (comparable.isEmpty() ? " (the unchanged library passed none of its runs)" : "");
                }
            } else {
                judged.harmless++;
                if (!comparable.isEmpty() && where.isEmpty()) {
                    judged.harmlessPassed++;
                    line = "passed on " + String.join(", ", comparable);
                } else {
                    judged.allGood = false;
                    line = comparable.isEmpty() ? "NOT JUDGED: the unchanged library passed none of its runs"
                            : "FAILED on " + String.join(", ", where);
                }
            }
            judged.lines.put(row.name(), line);
        }
        return judged;
    }

    private String table(List<Mutant> rows, List<MutantRun> all, List<MutantRun> control,
            Map<String, Double> buildSeconds, double wall) {
        List<String[]> lines = new ArrayList<>();
        lines.add(new String[] {"mutant", "device", "cut", "outcome", "caught by"});
        for (MutantRun run : all) {
            String by = run.caughtBy;
            MutantRun unchanged = controlOf(run, control);
            if (!run.mutant.equals(UNCHANGED) && !run.passed() && run.verdict != null && unchanged != null
                    && !unchanged.passed()) {
                by = catches(run, control) ? by + " (the unchanged library's run: " + unchanged.caughtBy + ")"
                        : "not telling, the unchanged library fails here too: " + by;
            }
            lines.add(new String[] {run.mutant, run.run.device(), run.run.cut(), run.outcome(), by});
        }
        int[] widths = new int[4];
        for (String[] line : lines) {
            for (int i = 0; i < 4; i++) widths[i] = Math.max(widths[i], line[i].length());
        }
        StringBuilder text = new StringBuilder();
        for (String[] line : lines) {
            text.append(String.format("%-" + widths[0] + "s | %-" + widths[1] + "s | %-" + widths[2] + "s | %-"
                    + widths[3] + "s | %s%n", line[0], line[1], line[2], line[3], line[4]).replaceAll(" +\n", "\n"));
        }
        text.append('\n');
        Judged judged = judged(rows, all, control);
        for (Mutant row : rows) {
            double runSeconds = 0;
            int count = 0;
            for (MutantRun run : all) {
                if (run.mutant.equals(row.name())) {
                    runSeconds += run.millis / 1000.0;
                    count++;
                }
            }
            text.append(String.format("%s %s: %s (built in %.1f s; %d runs, %.0f s)%n", row.kind().word, row.name(),
                    judged.lines.get(row.name()), buildSeconds.getOrDefault(row.name(), 0.0), count, runSeconds));
        }
        text.append(String.format("faults caught %d of %d, harmless passed %d of %d (%d runs in %.0f s)%n",
                judged.caught, judged.faults, judged.harmlessPassed, judged.harmless, all.size(), wall));
        return text.toString();
    }

    private void writeJson(Path project, List<Mutant> rows, List<MutantRun> all, List<MutantRun> control,
            Map<String, Double> buildSeconds, double wall) throws IOException {
        ObjectMapper json = new ObjectMapper().enable(SerializationFeature.INDENT_OUTPUT);
        ObjectNode root = json.createObjectNode();
        root.put("schema_version", 1);
        root.put("date", started.toOffsetDateTime().toString());
        root.put("ended", ZonedDateTime.now().toOffsetDateTime().toString());
        root.put("commit", commit);
        root.put("cycle_size", MutantRun.CYCLE_SIZE);
        root.put("wall_seconds", wall);
        Judged judged = judged(rows, all, control);
        ArrayNode rowNodes = root.putArray("rows");
        for (Mutant row : rows) {
            ObjectNode node = rowNodes.addObject();
            node.put("name", row.name());
            node.put("kind", row.kind().word);
            node.put("file", row.file());
            node.put("description", row.description());
            node.put("judged", judged.lines.get(row.name()));
            node.put("build_seconds", buildSeconds.getOrDefault(row.name(), 0.0));
        }
        ArrayNode runNodes = root.putArray("runs");
        for (MutantRun run : all) {
            ObjectNode node = runNodes.addObject();
            node.put("mutant", run.mutant);
            node.put("device", run.run.device());
            node.put("cut", run.run.cut());
            node.put("verdict", run.verdict);
            node.put("exit_status", run.exitStatus);
            node.put("caught_by", run.caughtBy);
            node.put("catches", !run.mutant.equals(UNCHANGED) && catches(run, control));
            node.put("seconds", run.millis / 1000.0);
            node.put("out", run.out.toString());
        }
        root.put("summary", String.format("faults caught %d of %d, harmless passed %d of %d", judged.caught,
                judged.faults, judged.harmlessPassed, judged.harmless));
        json.writeValue(out.resolve("table.json").toFile(), root);
    }

    private static String commit(Path project) {
        try {
            Process git = new ProcessBuilder("git", "-C", project.toString(), "describe", "--always", "--dirty",
                    "--abbrev=40").redirectErrorStream(true).start();
            String text = new String(git.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
            return git.waitFor() == 0 ? text : "unknown";
        } catch (IOException | InterruptedException e) {
            return "unknown";
        }
    }
}

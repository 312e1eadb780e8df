package com.kelm.kalvoro.test.filesys.mutation;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Set;
import java.util.List;

/**
 * How the mutation table judges its rows from their runs and the unchanged
 * library's, and how a row's text is applied: a table of cases, each a row,
 * its run's outcome and the unchanged library's on the same device and cut.
 */
public final class JudgementCases {
    private static final Mutant.Run HONEST = new Mutant.Run("honest", "reboot");

    private JudgementCases() {}

    private record Case(String name, Mutant.Kind kind, String control, String run, String expected) {}

    public static void main(String[] args) {
        Checks.run("mutation-judgement", () -> {
            List<Case> cases = List.of(
                    new Case("a fault failing where the unchanged library passed is caught", Mutant.Kind.FAULT,
                            "passed", "failed:the deep check", "caught on honest reboot"),
                    new Case("a fault passing survives", Mutant.Kind.FAULT, "passed", "passed", "SURVIVED"),
                    new Case("a fault failing as the unchanged library does tells nothing", Mutant.Kind.FAULT,
                            "failed:the library's state_error,the boot cap", "failed:the boot cap", "SURVIVED"),
                    new Case("a fault losing synced bytes beside the unchanged library's own failure is caught",
                            Mutant.Kind.FAULT, "failed:the library's state_error",
                            "failed:the deep check,the library's state_error", "caught on honest reboot"),
                    new Case("the same evidence in both tells nothing", Mutant.Kind.FAULT, "failed:the deep check",
                            "failed:the deep check,the boot cap", "SURVIVED"),
                    new Case("a run without a verdict catches nothing", Mutant.Kind.FAULT, "passed", "none",
                            "SURVIVED"),
                    new Case("a harmless change passing where the unchanged library passes", Mutant.Kind.HARMLESS,
                            "passed", "passed", "passed on honest reboot"),
                    new Case("a harmless change failing where the unchanged library passes", Mutant.Kind.HARMLESS,
                            "passed", "failed:the library's own count", "FAILED on honest reboot"),
                    new Case("a harmless change is not judged where the unchanged library fails", Mutant.Kind.HARMLESS,
                            "failed:the deep check", "failed:the deep check", "NOT JUDGED"));
            for (Case c : cases) {
                Mutant row = new Mutant("row", c.kind, "f", "x", "y", "d", List.of(HONEST), List.of());
                MutantRun control = run(MutationMain.UNCHANGED, c.control);
                MutantRun run = run("row", c.run);
                MutationMain.Judged judged = MutationMain.judged(List.of(row), List.of(run), List.of(control));
                String line = judged.lines.get("row");
                check(line.startsWith(c.expected), c.name + "\n  expected: " + c.expected + "...\n  actual:   " + line);
                boolean good = c.expected.startsWith("caught") || c.expected.startsWith("passed");
                equal(good, judged.allGood, c.name + ": the table's exit status follows");
            }
            texts();
            outcomeClasses();
        });
    }

    /** A run with the outcome "passed", "none" (no summary), or "failed:CAUSE,CAUSE". */
    private static MutantRun run(String mutant, String outcome) {
        MutantRun run = new MutantRun(mutant, HONEST, Paths.get("/nonexistent"));
        if (outcome.equals("none")) {
            run.exitStatus = 2;
            return run;
        }
        run.verdict = outcome.equals("passed") ? "passed" : "failed";
        run.exitStatus = outcome.equals("passed") ? 0 : 1;
        if (outcome.startsWith("failed:")) run.causes.addAll(List.of(outcome.substring(7).split(",")));
        return run;
    }

    private static void texts() throws Exception {
        Mutant row = new Mutant("row", Mutant.Kind.FAULT, "f.cpp", "fsync(fd);\n", "", "d", List.of(), List.of());
        equal("a\nb\n", row.apply("a\nfsync(fd);\nb\n"), "the text is replaced");
        for (String source : List.of("a\nb\n", "fsync(fd);\nfsync(fd);\n")) {
            try {
                row.apply(source);
                check(false, "a text found " + (source.startsWith("a") ? "nowhere" : "twice") + " fails the row");
            } catch (MutantError e) {
                check(e.getMessage().startsWith("row: its text "), "the row is named: " + e.getMessage());
            }
        }
    }

    /**
     * The classes a run's records name: each failing outcome's own and those
     * named beside it; passed and explained trials, other records and a line
     * cut short add none.
     */
    private static void outcomeClasses() throws Exception {
        Path folder = Files.createTempDirectory("mutation-records");
        Path records = folder.resolve("series.jsonl");
        try {
            equal(Set.of(), MutantRun.outcomeClasses(records), "no records: no classes");
            Files.writeString(records, String.join("\n",
                    "{\"record\":\"trial\",\"trial\":1}",
                    "{\"record\":\"outcome\",\"trial\":1,\"outcome\":\"passed\",\"also\":[]}",
                    "{\"record\":\"outcome\",\"trial\":2,\"outcome\":\"explained\",\"also\":[]}",
                    "{\"record\":\"outcome\",\"trial\":3,\"outcome\":\"state-files-damaged\","
                            + "\"also\":[\"loss-not-reported: sync_files/A/0 missing\"]}",
                    "{\"record\":\"outcome\",\"trial\":4,\"outcome\":\"synced-by"), StandardCharsets.UTF_8);
            equal(Set.of("state-files-damaged", "loss-not-reported"), MutantRun.outcomeClasses(records),
                    "a failing outcome and the class beside it");
        } finally {
            Files.deleteIfExists(records);
            Files.delete(folder);
        }
    }
}

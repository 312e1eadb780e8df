package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The figures of earlier runs as compare reads them from summary.json: the
 * medians of whole runs, compare's ratios and its "outside" flag, a
 * close-time run's figures, and a folder that is no run. Each run is a small
 * summary.json made here. Plain Java, no sandbox. (The gate's own table is
 * GateCases.)
 */
public final class FigureCases {
    private FigureCases() {}

    public static void main(String[] args) {
        Checks.run("figures", () -> {
            Path dir = Files.createTempDirectory("figures");
            try {
                compare(dir);
                closeTime(dir);
            } finally {
                FileTree.delete(dir);
            }
        });
    }

    /** An api run whose create item took {@code create} us in its passes (and rename once, when given). */
    private static Path apiRun(Path dir, String name, double[] create, Double rename) throws Exception {
        StringBuilder rows = new StringBuilder();
        for (double time : create) {
            rows.append(rows.length() == 0 ? "" : ",").append(String.format(Locale.ROOT,
                    "{\"item\":\"create\",\"status\":\"ok\",\"time_us\":%s}", time));
        }
        rows.append(",{\"item\":\"create\",\"status\":\"failed\",\"time_us\":1}");
        if (rename != null) rows.append(String.format(Locale.ROOT, ",{\"item\":\"rename\",\"status\":\"ok\",\"time_us\":%s}",
                rename));
        return summary(dir, name, "api", "{\"item_runs\":[" + rows + "]}");
    }

    private static Path summary(Path dir, String name, String test, String details) throws Exception {
        Path run = Files.createDirectories(dir.resolve(name));
        Files.writeString(run.resolve("summary.json"), "{\"test\":\"" + test + "\",\"verdict\":\"passed\",\"kernel\":"
                + "\"Linux 6.1\",\"storage\":{\"kind\":\"tmpfs\",\"file_system\":\"tmpfs\"},\"tool_version\":\"abc\","
                + "\"details\":" + details + "}", StandardCharsets.UTF_8);
        return run;
    }

    private static List<Object[]> rows(ReportModel.Table table) {
        return new ArrayList<>(table.rows());
    }

    private static Object plain(Object cell) {
        return cell instanceof ReportModel.Flagged flagged ? flagged.value() : cell;
    }

    private static void compare(Path dir) throws Exception {
        RunFigures a = RunFigures.read(apiRun(dir, "a", new double[] {100, 110, 120}, 50.0));
        RunFigures slower = RunFigures.read(apiRun(dir, "slower", new double[] {200, 220, 210}, null));
        RunFigures within = RunFigures.read(apiRun(dir, "within", new double[] {119, 115, 118, 117}, 50.0));
        equal(110.0, a.figures.get("create").median(), "the median of three whole runs (a failed one left out)");
        equal(117.5, within.figures.get("create").median(), "the median of four: the mean of the middle two");
        ReportModel.Table table = Compare.figureTable(List.of(a, slower, within));
        // Per figure: name, unit, run 1's median, then per later run its median, ratio and outside flag.
        Object[][] expected = {
            {"create", "us", 110.0, 210.0, 210.0 / 110.0, true, 117.5, 117.5 / 110.0, false},
            {"rename", "us", 50.0, null, null, false, 50.0, 1.0, false},
        };
        List<Object[]> rows = rows(table);
        List<String> names = new ArrayList<>();
        for (Object[] row : rows) names.add((String) row[0]);
        for (Object[] want : expected) {
            int at = names.indexOf((String) want[0]);
            if (!check(at >= 0, "compare has a row for " + want[0])) continue;
            Object[] row = rows.get(at);
            for (int c = 1; c < want.length; c++) {
                Object got = plain(row[c]);
                boolean same = want[c] instanceof Double w && got instanceof Double g ? Math.abs(w - g) < 1e-9
                        : java.util.Objects.equals(want[c], got);
                check(same, "compare " + want[0] + " column " + c + ": " + got + ", not " + want[c]);
            }
        }
        check(!names.contains("create MiB/s"), "an item that moves no bytes has no rate");
        check(!(rows.get(names.indexOf("create"))[8] instanceof ReportModel.Flagged), "a change inside the spread is not"
                + " marked");
        check(rows.get(names.indexOf("create"))[5] instanceof ReportModel.Flagged, "a change outside it is");
    }

    /** The figures of a close-time run, and a folder that is no run. */
    private static void closeTime(Path dir) throws Exception {
        Path close = summary(dir, "close", "sync-close", "{\"thread_times\":[{\"close_us\":300,\"mib_per_s\":20.5},"
                + "{\"close_us\":0,\"mib_per_s\":19.5}]}");
        RunFigures closeRun = RunFigures.read(close);
        equal(List.of(300.0), closeRun.figures.get("close time").values(), "a close time of 0 is no measured time");
        equal(20.0, closeRun.figures.get("writing rate").median(), "the writing rate's median");
        try {
            RunFigures.read(dir.resolve("none"));
            check(false, "a folder without summary.json is refused");
        } catch (RunError e) {
            check(e.getMessage().contains("holds no summary.json"), "no summary.json: " + e.getMessage());
        }
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The baseline gate as a table: a baseline's figures, the new run's
 * medians, the rules (direction, tolerances, figures left out), and the
 * verdict of each figure.
 */
public final class GateCases {
    private GateCases() {}

    public static void main(String[] args) {
        Checks.run("gate", GateCases::verdicts);
    }

    /** A figure whose values are the given ones. */
    private static RunFigures.Figure figure(String name, String unit, double... values) {
        List<Double> list = new ArrayList<>();
        for (double value : values) list.add(value);
        return new RunFigures.Figure(name, unit, list);
    }

    /** The baseline: a time (sync, 100 to 120 us) and a rate (write MiB/s, 400 to 500), as a file API run has them. */
    private static Map<String, RunFigures.Figure> base() {
        Map<String, RunFigures.Figure> figures = new LinkedHashMap<>();
        figures.put("sync", figure("sync", "us", 100, 110, 120));
        figures.put("write MiB/s", figure("write MiB/s", "MiB/s", 400, 450, 500));
        return figures;
    }

    private static GateRules rules(String direction, double all, Map<String, Double> own, List<String> ignored) {
        List<GateRules.Tolerance> tolerances = new ArrayList<>();
        tolerances.add(new GateRules.Tolerance(null, all));
        own.forEach((name, percent) -> tolerances.add(new GateRules.Tolerance(name, percent)));
        return GateRules.of(GateRules.Direction.parse(direction), tolerances, ignored, "api",
                RunFigures.names(RunOptions.Test.API));
    }

    private static void verdicts() {
        Object[][] cases = {
            // sync median, write MiB/s median, direction, tolerance %, own tolerances, ignored,
            //   expected "side/fails" of sync and of write MiB/s
            {110.0, 450.0, "slower", 0.0, Map.of(), List.of(), "within/false", "within/false"},
            {120.0, 400.0, "both", 0.0, Map.of(), List.of(), "within/false", "within/false"},
            // A longer time and a lower rate are slower; only slower fails by default.
            {121.0, 399.0, "slower", 0.0, Map.of(), List.of(), "slower/true", "slower/true"},
            {99.0, 501.0, "slower", 0.0, Map.of(), List.of(), "faster/false", "faster/false"},
            {99.0, 501.0, "faster", 0.0, Map.of(), List.of(), "faster/true", "faster/true"},
            {121.0, 399.0, "faster", 0.0, Map.of(), List.of(), "slower/false", "slower/false"},
            {99.0, 399.0, "both", 0.0, Map.of(), List.of(), "faster/true", "slower/true"},
            // The tolerance widens both edges of the band.
            {131.0, 361.0, "slower", 10.0, Map.of(), List.of(), "within/false", "within/false"},
            {133.0, 359.0, "slower", 10.0, Map.of(), List.of(), "slower/true", "slower/true"},
            {91.0, 549.0, "both", 10.0, Map.of(), List.of(), "within/false", "within/false"},
            {89.0, 551.0, "both", 10.0, Map.of(), List.of(), "faster/true", "faster/true"},
            {89.0, 551.0, "slower", 0.0, Map.of(), List.of(), "faster/false", "faster/false"},
            // A figure's own tolerance over every figure's; an item's covers its rate, unless the rate has its own.
            {133.0, 359.0, "slower", 10.0, Map.of("sync", 25.0), List.of(), "within/false", "slower/true"},
            {133.0, 359.0, "slower", 0.0, Map.of("write", 25.0), List.of(), "slower/true", "within/false"},
            {133.0, 359.0, "slower", 0.0, Map.of("write", 25.0, "write MiB/s", 5.0), List.of(), "slower/true",
                "slower/true"},
            // Left out: still named where it lies, never failing.
            {200.0, 100.0, "both", 0.0, Map.of(), List.of("sync"), "slower/false", "slower/true"},
            {200.0, 100.0, "both", 0.0, Map.of(), List.of("write"), "slower/true", "slower/false"},
            {200.0, 100.0, "both", 0.0, Map.of(), List.of("sync", "write MiB/s"), "slower/false", "slower/false"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Map<String, Double> own = (Map<String, Double>) c[4];
            @SuppressWarnings("unchecked")
            List<String> ignored = (List<String>) c[5];
            Baseline baseline = new Baseline(Paths.get("/baseline"), base(), rules((String) c[2], (Double) c[3], own,
                    ignored));
            Map<String, RunFigures.Figure> now = new LinkedHashMap<>();
            now.put("sync", figure("sync", "us", (Double) c[0]));
            now.put("write MiB/s", figure("write MiB/s", "MiB/s", (Double) c[1]));
            List<Baseline.Check> checks = baseline.check(now);
            String what = "sync " + c[0] + ", write " + c[1] + " MiB/s, " + c[2] + ", " + c[3] + "% " + own + " ignoring "
                    + ignored;
            equal(c[6], checks.get(0).side().word + "/" + checks.get(0).fails(), what + ": sync");
            equal(c[7], checks.get(1).side().word + "/" + checks.get(1).fails(), what + ": write MiB/s");
        }

        // A figure the new run has no whole run of lies nowhere, and fails nothing.
        Baseline baseline = new Baseline(Paths.get("/b"), base(), rules("both", 0, Map.of(), List.of()));
        Baseline.Check missing = baseline.check(Map.of()).get(0);
        equal("within/false/null", missing.side().word + "/" + missing.fails() + "/" + missing.median(),
                "no whole run in the new run");

        // The band's edges as the verdict and summary.json show them.
        Baseline.Check widened = new Baseline(Paths.get("/b"), base(), rules("slower", 10, Map.of("sync", 50.0),
                List.of())).check(Map.of()).get(0);
        equal(List.of(50.0, 50.0, 180.0), List.of(widened.tolerancePercent(), widened.low(), widened.high()),
                "sync=50: the band 100 x 0.5 to 120 x 1.5");
    }
}

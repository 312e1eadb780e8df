package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import java.util.List;

/**
 * Words of the reports that depend on what a run holds: the note on the
 * library's clock texts appears only where a quoted line carries one, and
 * compare's note on how to read the figures speaks of the test compared
 * (and of a series' latency figures, or of their absence).
 */
public final class ReportWordsCases {
    private ReportWordsCases() {}

    public static void main(String[] args) {
        Checks.run("report-words", () -> {
            Object[][] quoted = {
                {List.of(), false},
                {List.of("access: ### ERROR: access /sdcard/Kalvoro/filesys_api/api_Files/file_5 failed, INFO:No such file"
                        + " or directory."), false},
                {List.of("[syncTest]: ERROR: open file /sdcard/x failed. INFO:Permission denied"), false},
                {List.of("[syncTest]: ERROR: open file /sdcard/x failed. INFO:Permission denied",
                        "[syncTest]: ERROR -- Failed to check write files... before!, Time:Mon Feb  5 01:05:09 2024"), true},
                {List.of("[syncTest]: ERROR -- Failed to check write files... before!, Time:Wed Jan 31 16:00:00 2025 x"),
                        true},
                {List.of("[syncTest]: ERROR -- Failed to check write files... before!, Time:"), false},
            };
            for (Object[] c : quoted) {
                @SuppressWarnings("unchecked")
                List<String> lines = (List<String>) c[0];
                equal(c[1], ApiReport.quotesClock(lines), "the clock note for the quoted lines " + lines);
            }
            String syncClose = Compare.how("sync-close", true);
            check(!syncClose.contains("chmod") && !syncClose.contains("cached") && syncClose.contains("close time")
                    && syncClose.contains("pauses"), "compare of sync-close runs speaks of its own figures: " + syncClose);
            String api = Compare.how("api", false);
            check(api.contains("chmod") && api.contains("cached read") && api.contains("system-wide sync()"),
                    "compare of api runs names chmod's launches, write's sync() and the cached read: " + api);
            // A series' only timed figures are its calls' latencies: without them only the environment is compared.
            for (boolean latency : new boolean[] {true, false}) {
                String series = Compare.how("sync-reboot", latency);
                check(!series.contains("chmod") && !series.contains("cached") && !series.contains("pass-to-pass")
                        && series.contains("boot-to-boot") && series.contains("--latency"),
                        "compare of sync-reboot runs speaks of a series' latency figures: " + series);
                equal(!latency, series.contains("only their environment is compared"),
                        "compare of sync-reboot runs " + (latency ? "with" : "without") + " latency figures: " + series);
            }
        });
    }
}

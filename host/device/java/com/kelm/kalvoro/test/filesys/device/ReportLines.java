package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.io.PrintStream;

/**
 * The series' report as text lines, one per trial, boot, power cut, file of
 * a deep check and series end:
 *
 * <pre>
 * FILESYS-TRIAL 1 device=honest cut=reboot seed=1
 * FILESYS-BOOT 1 exit=64 reboot=yes result=- state=- sync=- flag=1 counters=1,0 folders=A
 * RUN-BOOT-LOG 1 0 10234
 * FILESYS-CUT 1 moment=reboot dropped-bytes=0 dropped-files=0 vanished-names=0
 * FILESYS-DURABILITY 1 file=... durable=N logged=N cycles=D/C found=N shape=1\x20run verdict=passed why=passed
 * FILESYS-SERIES boots=3 state=1 complete
 * </pre>
 */
public final class ReportLines implements Series.Output {
    public static final String TRIAL_LINE = "FILESYS-TRIAL ";
    public static final String BOOT_LINE = "FILESYS-BOOT ";
    public static final String BOOT_LOG_LINE = "RUN-BOOT-LOG ";
    public static final String CUT_LINE = "FILESYS-CUT ";
    public static final String DURABILITY_LINE = "FILESYS-DURABILITY ";
    public static final String SERIES_LINE = "FILESYS-SERIES ";
    /** The characters that a state file's bytes have escaped as "\xHH" in the boot line, besides the usual ones. */
    static final String SHOWN_EXTRA = " !";

    private final PrintStream report;
    private final PrintStream console;
    private final DeviceChoice device;

    ReportLines(PrintStream report, PrintStream console, DeviceChoice device) {
        this.report = report;
        this.console = console;
        this.device = device;
    }

    @Override
    public void trial(Series.Trial trial) {
        // The plain storage cut at rebootCallback reports no trials.
        if (!device.cutsPower() && !CutRules.parse(trial.cut).seriesCuts()) return;
        report.println(TRIAL_LINE + trial.number + " device=" + trial.device + " cut=" + trial.cut + " seed=" + trial.seed);
        report.flush();
    }

    @Override
    public void boot(Series.Trial trial, Series.Boot boot) {
        BootEnd end = boot.end;
        SyncState state = boot.found.state;
        if (state != null && console != null) {
            for (String damage : state.damage) console.println("SimulatedDevice: after boot " + end.boot + ": " + damage);
        }
        FileSysEvent sync = end.lastSyncCallback();
        report.println(BOOT_LINE + end.boot + " exit=" + end.exitStatus + " reboot=" + (end.rebootRequested() ? "yes" : "no")
                + " result=" + orDash(end.events.result) + " state=" + orDash(end.stateCode())
                + " sync=" + (sync == null ? "-" : sync.arg(0) + "," + sync.arg(1))
                + " flag=" + (state == null ? "-" : shown(state.flag, state.flagDamaged))
                + " counters=" + (state == null ? "-" : shown(state.counters, state.countersDamaged))
                + " folders=" + (state == null || state.folders.isEmpty() ? "-" : state.folders)
                + (end.cutShort() ? " killed=yes" : ""));
        report.println(BOOT_LOG_LINE + end.boot + " " + end.logFrom + " " + end.logTo);
        if (end.powerLoss != null) {
            report.println(CUT_LINE + end.boot + " moment=" + end.moment() + " " + end.powerLoss.describe()
                    + (boot.found.surveyed() ? "" : " not-surveyed"));
        }
        if (boot.check != null) {
            for (DurabilityCheck.Row row : boot.check.rows) report.println(durabilityLine(end.boot, row));
        }
        report.flush();
    }

    @Override
    public void end(Series.Trial trial) {
        Integer state = trial.finalState();
        report.println(SERIES_LINE + "boots=" + trial.boots.size() + " state=" + (state == null ? "-" : state) + " "
                + trial.end.word);
        report.flush();
    }

    /**
     * A state file's bytes as the boot line shows them: escaped (a blank as
     * "\x20", a "!" as "\x21", and a file holding just "-" as "\x2d"), "-" when
     * missing, "!what" when {@code damaged}.
     */
    public static String shown(String bytes, boolean damaged) {
        if (bytes == null) return "-";
        if (damaged) return bytes;
        String escaped = TextEscape.escape(bytes, SHOWN_EXTRA);
        return escaped.equals("-") ? "\\x2d" : escaped;
    }

    static String durabilityLine(int boot, DurabilityCheck.Row row) {
        return DURABILITY_LINE + boot + " file=" + TextEscape.escape(row.file, " ") + " durable=" + row.durableBytes
                + " logged=" + row.loggedBytes + " cycles=" + row.durableCycles + "/" + row.cycles
                + " found=" + (row.foundBytes < 0 ? "missing" : row.foundBytes)
                + " shape=" + TextEscape.escape(row.shape, " ") + " verdict=" + (row.passed ? "passed" : "FAILED")
                + " why=" + TextEscape.escape(row.verdict, " ");
    }

    private static String orDash(Object value) {
        return value == null ? "-" : value.toString();
    }
}

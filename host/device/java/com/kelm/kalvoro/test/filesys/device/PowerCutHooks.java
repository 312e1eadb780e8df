package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import com.kelm.kalvoro.test.filesys.host.TextEscape;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * The hooks of one series on a chosen device: after every boot the report
 * line (and, for the runner, the byte range of the logcat file that the boot
 * wrote); on the forgetful storage, once the boot's process has ended, the
 * power cut and the remount, then the deep check of the round's files from
 * the boot's own log lines; with the random cut, a boot ended by SIGKILL at
 * a seeded moment inside its round.
 *
 * The random moment of boot N (from 2) is drawn from the trial's seed, in
 * 0 to 5/4 of the first boot's length (from its process start to its
 * rebootCallback): most moments fall inside the round, some after it, where
 * the boot has already ended by itself at its rebootCallback. The first
 * boot is never cut early: it measures the round.
 */
public final class PowerCutHooks implements SimulatedDevice.Hooks {
    /** The lines this writes to the report, beside FILESYS-BOOT and FILESYS-SERIES. */
    public static final String CUT_LINE = "FILESYS-CUT ";
    public static final String DURABILITY_LINE = "FILESYS-DURABILITY ";
    public static final String BOOT_LOG_LINE = "RUN-BOOT-LOG ";

    /** One boot and what followed it: the power cut and the deep check (both null when none was made). */
    public static final class AfterBoot {
        public final BootOutcome outcome;
        public final ForgetfulStorage.Cut cut;
        public final DurabilityCheck.Result check;

        AfterBoot(BootOutcome outcome, ForgetfulStorage.Cut cut, DurabilityCheck.Result check) {
            this.outcome = outcome;
            this.cut = cut;
            this.check = check;
        }
    }

    private final List<AfterBoot> boots = new ArrayList<>();
    private final ForgetfulStorage storage;
    private final CutMoment moment;
    private final Random random;
    private final Path logcat;
    private final PrintStream report;
    private final boolean logRanges;
    private long bootStartNanos;
    private long firstBootMillis = -1;
    private long killAfter = NO_KILL;

    /**
     * Hooks that report on {@code report}; {@code storage} is the forgetful
     * storage at /sdcard (null: the plain storage, nothing is cut), whose
     * deep check reads the boots' lines from {@code logcat}.
     */
    public PowerCutHooks(ForgetfulStorage storage, CutMoment moment, long seed, Path logcat, PrintStream report,
            boolean logRanges) {
        if (storage != null && logcat == null) throw new IllegalArgumentException("the deep check needs a logcat file");
        this.storage = storage;
        this.moment = moment;
        this.random = new Random(seed);
        this.logcat = logcat;
        this.report = report;
        this.logRanges = logRanges;
    }

    @Override
    public long killAfterMillis(int boot) {
        bootStartNanos = System.nanoTime();
        killAfter = NO_KILL;
        if (moment == CutMoment.RANDOM && boot > 1 && firstBootMillis > 0) {
            killAfter = (long) (random.nextDouble() * firstBootMillis * 5 / 4);
        }
        return killAfter;
    }

    @Override
    public void afterBoot(BootOutcome outcome) throws IOException {
        if (outcome.boot == 1) firstBootMillis = (System.nanoTime() - bootStartNanos) / 1_000_000;
        report.println(outcome.reportLine());
        if (logRanges) report.println(BOOT_LOG_LINE + outcome.boot + " " + outcome.logFrom + " " + outcome.logTo);
        ForgetfulStorage.Cut cut = null;
        DurabilityCheck.Result check = null;
        if (storage != null && (outcome.rebootRequested() || outcome.killed)) {
            // The boot's process has ended: only now does the power go.
            cut = storage.powerCycle();
            report.println(CUT_LINE + outcome.boot + " moment=" + (outcome.killed ? "random:" + killAfter + "ms"
                    : killAfter >= 0 ? "reboot(random:" + killAfter + "ms)" : "reboot")
                    + " dropped-bytes=" + cut.droppedBytes + " dropped-files=" + cut.droppedFiles
                    + " vanished-names=" + cut.vanishedNames);
            check = DurabilityCheck.check(records(outcome), Paths.get(DurabilityCheck.DEVICE_ROOT));
            for (DurabilityCheck.Row row : check.rows) report.println(durabilityLine(outcome.boot, row));
        }
        report.flush();
        synchronized (boots) {
            boots.add(new AfterBoot(outcome, cut, check));
        }
    }

    /** Every boot so far, with its cut and deep check. */
    public List<AfterBoot> boots() {
        synchronized (boots) {
            return List.copyOf(boots);
        }
    }

    @Override
    public void seriesEnded(SimulatedDevice.Series series) {
        report.println(series.reportLine());
        report.flush();
    }

    /**
     * {@code FILESYS-DURABILITY BOOT file=F durable=N logged=N cycles=D/C
     * found=N|missing shape=S verdict=passed|FAILED why=TEXT}, the shape and
     * the verdict's text escaped with blanks as "\x20".
     */
    static String durabilityLine(int boot, DurabilityCheck.Row row) {
        return DURABILITY_LINE + boot + " file=" + TextEscape.escape(row.file, " ") + " durable=" + row.durableBytes
                + " logged=" + row.loggedBytes + " cycles=" + row.durableCycles + "/" + row.cycles
                + " found=" + (row.foundBytes < 0 ? "missing" : row.foundBytes)
                + " shape=" + TextEscape.escape(row.shape, " ") + " verdict=" + (row.passed ? "passed" : "FAILED")
                + " why=" + TextEscape.escape(row.verdict, " ");
    }

    /** The records that the boot wrote to the logcat file; a line cut short when its process was killed is left out. */
    private List<LogcatRecord> records(BootOutcome outcome) throws IOException {
        List<LogcatRecord> records = new ArrayList<>();
        if (!Files.exists(logcat)) return records;
        byte[] all = Files.readAllBytes(logcat);
        int from = (int) Math.min(all.length, outcome.logFrom);
        int to = (int) Math.min(all.length, outcome.logTo);
        String text = new String(all, from, Math.max(0, to - from), StandardCharsets.UTF_8);
        int start = 0;
        for (int end; (end = text.indexOf('\n', start)) >= 0; start = end + 1) {
            try {
                records.add(LogcatRecord.parse(text.substring(start, end)));
            } catch (IllegalArgumentException e) {
                // not a whole record
            }
        }
        return records;
    }
}

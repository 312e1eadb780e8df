package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A sync-reboot series, the one loop over boots for every device: the power
 * comes on, the device boots the plan until its power goes (at the boot's
 * restart request, or at the cut rule's point), the next power-on hands
 * over what the storage holds, and on a device that drops unsynced data the
 * round's files are deep-checked against the boot's own log before the next
 * boot runs. The series ends with the first boot that ends by itself, at
 * the boot limit, or at a stop. Trials repeat the series, each on a fresh
 * device with the next seed.
 *
 * Everything the series finds goes to its {@link Output} as it happens.
 */
public final class Series {
    /** How a series ended. */
    public enum End {
        /** A boot ended by itself (no restart request, no cut, no stop). */
        COMPLETE("complete"),
        /** The boot limit was reached. */
        BOOT_LIMIT("boot-limit"),
        /** A stop ended it. */
        STOPPED("stopped");

        public final String word;

        End(String word) {
            this.word = word;
        }
    }

    /** What a series finds, as it finds it; every method has a default that does nothing. */
    public interface Output {
        /** A trial begins. */
        default void trial(Trial trial) {}

        /** A boot has ended and the power-on after it has looked (what it found, the cut, the deep check). */
        default void boot(Trial trial, Boot boot) {}

        /** A cut trial has its outcome: a boot's power cut, judged with the boot after it. */
        default void outcome(Trial trial, SeriesRecords.Outcome outcome) {}
        /** A crash state of the recorded boot has been checked (--cut every). */
        default void crashState(Trial trial, CrashStates.Result state) {}

        /** A recorded boot's boundaries have been explored (--cut every): what it cost. */
        default void exploration(Trial trial, SeriesRecords.Exploration exploration) {}

        /** The trial has ended. */
        default void end(Trial trial) {}
    }

    /**
     * One boot: how it ended, what the power-on after it found, what its log
     * shows, and the deep check of its round (or null).
     */
    public static final class Boot {
        public final BootEnd end;
        public final Found found;
        public final SeriesRecords.Reading log;
        public final DurabilityCheck.Result check;

        Boot(BootEnd end, Found found, SeriesRecords.Reading log, DurabilityCheck.Result check) {
            this.end = end;
            this.found = found;
            this.log = log;
            this.check = check;
        }

        public int number() {
            return end.boot;
        }

        /** True when the device dropped unsynced data at the boot's end (its round was to be deep-checked). */
        public boolean powerCut() {
            return end.powerLoss != null;
        }
    }

    /** One series of the run, on a device of its own. */
    public static final class Trial {
        public final int number;
        public final String device;
        public final String cut;
        public final long seed;
        public final long bootLimit;
        public final List<Boot> boots = new ArrayList<>();
        /** The outcome of each cut trial, in order. */
        public final List<SeriesRecords.Outcome> outcomes = new ArrayList<>();
        /** The checked crash states of the recorded boot (--cut every), in order. */
        public final List<CrashStates.Result> crashStates = new ArrayList<>();
        /** How the series ended, null while it runs. */
        public End end;
        /** The boot in progress when a stop came (0: the stop came between two boots), null without a stop. */
        public Integer stoppedDuring;

        Trial(int number, String device, String cut, long seed, long bootLimit) {
            this.number = number;
            this.device = device;
            this.cut = cut;
            this.seed = seed;
            this.bootLimit = bootLimit;
        }

        /** The last boot, or null. */
        public Boot last() {
            return boots.isEmpty() ? null : boots.get(boots.size() - 1);
        }

        /** The state code that the series ended with: that of its last boot, or null. */
        public Integer finalState() {
            return boots.isEmpty() ? null : last().end.stateCode();
        }

        /**
         * True when the series ended by itself, every deep check passed and no
         * cut trial failed, in state_finished or (on a device whose power is
         * cut) in a state_error that the cuts' windows explain.
         */
        public boolean passed() {
            boolean explained = !outcomes.isEmpty() && outcomes.stream().noneMatch(o -> o.kind().fails);
            return end == End.COMPLETE && (Integer.valueOf(FileSysEvent.STATE_FINISHED).equals(finalState()) || explained)
                    && boots.stream().allMatch(boot -> boot.check == null || boot.check.passed())
                    && outcomes.stream().noneMatch(o -> o.kind().fails);
        }
    }

    /** How long a boot that failed waits for a stop that may have caused it (a terminal's Ctrl-C reaches all). */
    private static final long STOP_RACE_MILLIS = 2_000;

    private final DeviceChoice device;
    private final BootPlan plan;
    private final CutRules.Row cut;
    private final Path work;
    private final Path logcat;
    private final Path build;
    private final Path source;
    private final SeriesProcesses processes;
    private final Output output;
    private final PrintStream console;
    private long seed = 1;
    private int trials = 1;
    private Long maxBoots;
    private String accel = VmDevice.AUTO_ACCEL;
    private int stride = 1;
    private int jobs = 1;
    private Path startFrom;
    private String crashCheck = CrashStates.SURVEY;
    private LatencyRecording latency;

    /**
     * A series of {@code plan} on {@code device} with cuts by {@code cut}:
     * the boots' files go below {@code work} ("trial-K/" with several
     * trials), their log to {@code logcat}; {@code build} and {@code source}
     * are where the devices find their programs; the boots' consoles are
     * copied to {@code console} (null: kept in the work folder only).
     */
    public Series(DeviceChoice device, BootPlan plan, CutRules.Row cut, Path work, Path logcat, Path build, Path source,
            SeriesProcesses processes, Output output, PrintStream console) {
        this.device = device;
        this.plan = plan;
        this.cut = cut;
        this.work = work;
        this.logcat = logcat;
        this.build = build;
        this.source = source;
        this.processes = processes;
        this.output = output;
        this.console = console;
    }

    /** The first trial's seed (trial K has seed + K - 1). */
    public Series seed(long first) {
        seed = first;
        return this;
    }

    public Series trials(int count) {
        trials = count;
        return this;
    }

    /** The virtual machine's accelerator: "auto" (KVM where a probe boot works), "tcg" or "kvm". */
    public Series accel(String name) {
        accel = name;
        return this;
    }

    /** With --cut every: explore every {@code stride}-th boundary of each boot (and its last), {@code jobs} at once. */
    public Series explore(int stride, int jobs) {
        this.stride = stride;
        this.jobs = jobs;
        return this;
    }

    /** The state that the device's storage holds at its first power-on (SeriesMain --start-from), or null. */
    public Series startFrom(Path state) {
        startFrom = state;
        return this;
    }

    /**
     * How the crash states of a recorded boot are checked: every {@code
     * stride}-th, {@code jobs} at once, with the check {@code check}
     * (CrashStates.SURVEY or CrashStates.BOOT).
     */
    public Series crashStates(int stride, int jobs, String check) {
        this.crashCheck = check;
        return explore(stride, jobs);
    }

    /** Every boot records its calls' latencies there (--latency); null: no boot does. */
    public Series latency(LatencyRecording recording) {
        latency = recording;
        return this;
    }

    /** The most boots of each trial, instead of the cut rule's limit. */
    public Series maxBoots(long boots) {
        maxBoots = boots;
        return this;
    }

    /** Runs the trials one after the other; a stop ends the run after the trial in progress. */
    public List<Trial> run() throws IOException, InterruptedException {
        List<Trial> done = new ArrayList<>();
        for (int number = 1; number <= trials && !processes.stopped(); number++) {
            long trialSeed = seed + number - 1;
            CutRule rule = cut.make().apply(trialSeed);
            Trial trial = new Trial(number, device.name, cut.name(), trialSeed,
                    maxBoots != null ? maxBoots : rule.bootLimit(plan.roundLimit()));
            done.add(trial);
            Path trialWork = trials == 1 ? work : work.resolve("trial-" + number);
            output.trial(trial);
            Device on = device.make(new DeviceContext(number, trialWork, logcat, processes, build, source, accel, plan,
                    console, startFrom, latency == null ? null : latency.trial(number, trials)));
            try {
                run(trial, on, rule, trialWork);
            } finally {
                // A series that failed to go on (an exception of the device) has no end to report.
                try {
                    on.release(trial.passed());
                } finally {
                    if (trial.end != null) output.end(trial);
                }
            }
        }
        return done;
    }

    private void run(Trial trial, Device device, CutRule rule, Path trialWork) throws IOException, InterruptedException {
        // --cut every: the forgetful storage records every boot and rebuilds the state after each boundary
        // (BoundaryRecorder); a machine records one boot's writes and replays its crash states (CrashStates).
        BoundaryRecorder recorder = null;
        BoundaryExploration exploration = null;
        CrashStates.Explorer explorer = null;
        int recorded = 0;
        if (rule.explores()) {
            if (device instanceof BoundaryRecorder r) {
                recorder = r;
                exploration = new BoundaryExploration(this.device, plan, build, source, processes,
                        RecordTime.hostZones(), stride, jobs);
            } else if (device instanceof CrashStates.Explorer e) {
                explorer = e;
                recorded = rule.recordedBoot();
            } else {
                throw new IOException("--cut " + CrashStates.WORD + " needs a device that records its boots (honest,"
                        + " strict-names, vm-ext4, vm-f2fs), not " + trial.device);
            }
        }
        if (recorded == 1) explorer.recordNextBoot();
        Found before = device.powerOn();
        PendingCut pending = null;
        for (int number = 1; trial.end == null; number++) {
            if (processes.stopped()) {
                trial.end = End.STOPPED;
                trial.stoppedDuring = 0;
                break;
            }
            if (recorder != null) recorder.recordNextBoot();
            CutPoint point = rule.pointFor(number);
            BootEnd end = device.boot(number, plan.cutAt(point), point);
            // A machine that failed, or a host ended by a signal, at the moment of a stop: the stop ended it, not the
            // storage (a terminal's Ctrl-C reaches every process of the run).
            boolean abnormal = end.how == BootEnd.How.TIMEOUT || end.how == BootEnd.How.ERROR
                    || (end.how == BootEnd.How.EXIT && end.exitStatus > 128);
            if (abnormal && processes.awaitStop(STOP_RACE_MILLIS)) end = end.stopped(end.exitStatus);
            rule.ended(number, end);
            showConsole(end);
            if (processes.stopped()) {
                trial.end = End.STOPPED;
                trial.stoppedDuring = number;
            } else if (!end.lostPower()) {
                trial.end = End.COMPLETE;
            } else if (number >= trial.bootLimit) {
                trial.end = End.BOOT_LIMIT;
            }
            // The recorded boot's crash states are checked before the next power-on, whose machine would wait.
            List<CrashStates.Result> states = List.of();
            if (number == recorded && !processes.stopped()) {
                states = explorer.explore(new CrashStates.Request(trial.number, number, plan, records(end, new int[1]),
                        before, stride, jobs, crashCheck));
            }
            if (trial.end == null && recorded == number + 1) explorer.recordNextBoot();
            Found found = trial.end == null ? device.powerOn() : device.survey();
            int[] unreadable = new int[1];
            List<LogcatRecord> bootRecords = records(end, unreadable);
            SyncLog log = SyncLog.of(bootRecords);
            DurabilityCheck.Result check = null;
            if (end.powerLoss != null && found.surveyed()) {
                check = DurabilityCheck.check(log, found.storage, RecordTime.hostZones());
            }
            // The round's files are looked for before a copy's test files are dropped.
            List<String> missing = end.powerLoss == null ? List.of() : found.missingRoundFiles(plan.threads);
            if (check != null && check.passed()) found.dropCopiedTestFiles();
            Boot boot = new Boot(end, found, log.reading(unreadable[0]), check);
            trial.boots.add(boot);
            output.boot(trial, boot);
            if (pending != null) {
                judge(trial, pending, new CutOutcome.NextBoot(log.failureLines(), end.how.word, end.exitStatus));
            }
            pending = end.powerLoss == null ? null : new PendingCut(end, log.steps(), check, before, found, missing);
            BoundaryRecord record = recorder == null ? null : recorder.recordedBoot();
            if (record != null && !processes.stopped()) {
                BoundaryExploration.Cost[] cost = new BoundaryExploration.Cost[1];
                for (SeriesRecords.Outcome explored : exploration.explore(trial.number, end, bootRecords, before, record,
                        trialWork, cost)) {
                    trial.outcomes.add(explored);
                    output.outcome(trial, explored);
                }
                output.exploration(trial, new SeriesRecords.Exploration(trial.number, end.boot, cost[0].boundaries(),
                        cost[0].points(), stride, jobs, cost[0].seconds(), cost[0].pointSeconds()));
            }
            before = found;
            for (CrashStates.Result state : states) {
                trial.crashStates.add(state);
                output.crashState(trial, state);
                SeriesRecords.Outcome outcome = SeriesRecords.Outcome.of(trial.number, number, (long) state.state(),
                        state.moment(), state.outcome());
                trial.outcomes.add(outcome);
                output.outcome(trial, outcome);
            }
        }
        if (pending != null) judge(trial, pending, null);
    }

    /** A boot's power cut, waiting for the boot after it. */
    private record PendingCut(BootEnd end, ProtocolSteps steps, DurabilityCheck.Result check, Found before,
            Found after, List<String> missing) {}

    private void judge(Trial trial, PendingCut cut, CutOutcome.NextBoot next) {
        List<String> lost = new ArrayList<>();
        if (cut.check != null) {
            for (String failure : cut.check.failures()) lost.add(failure.replaceFirst("^FAILED: ", ""));
        }
        CutOutcome.Outcome outcome = CutOutcome.classify(new CutOutcome.Facts(cut.steps, lost,
                CutOutcome.StateFiles.of(SeriesRecords.State.of(cut.before.state)),
                CutOutcome.StateFiles.of(SeriesRecords.State.of(cut.after.state)), cut.missing, next, null));
        SeriesRecords.Outcome record = SeriesRecords.Outcome.of(trial.number, cut.end.boot, null, cut.end.moment(),
                outcome);
        trial.outcomes.add(record);
        output.outcome(trial, record);
    }

    /**
     * The records that the boot wrote to the series' logcat file; a line cut
     * short when its power went is left out, and counted in {@code unreadable}.
     */
    private List<LogcatRecord> records(BootEnd end, int[] unreadable) throws IOException {
        return records(logcat, end.logFrom, end.logTo, unreadable);
    }

    /**
     * The records of the bytes {@code logFrom} to {@code logTo} of the logcat
     * file {@code logcat} (a missing file holds none); a line cut short is
     * left out and counted in {@code unreadable}.
     */
    static List<LogcatRecord> records(Path logcat, long logFrom, long logTo, int[] unreadable) throws IOException {
        List<LogcatRecord> records = new ArrayList<>();
        if (!Files.isRegularFile(logcat, LinkOption.NOFOLLOW_LINKS)) return records;
        byte[] range;
        try (FileChannel channel = FileChannel.open(logcat, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            long to = Math.min(channel.size(), logTo);
            long from = Math.min(to, logFrom);
            ByteBuffer buffer = ByteBuffer.allocate((int) Math.min(Integer.MAX_VALUE - 8, to - from));
            while (buffer.hasRemaining() && channel.read(buffer, from + buffer.position()) > 0) {
                // read the boot's range only
            }
            range = Arrays.copyOf(buffer.array(), buffer.position());
        }
        String text = new String(range, StandardCharsets.UTF_8);
        int start = 0;
        for (int stop; (stop = text.indexOf('\n', start)) >= 0; start = stop + 1) {
            if (stop == start) continue;
            try {
                records.add(LogcatRecord.parse(text.substring(start, stop)));
            } catch (IllegalArgumentException e) {
                unreadable[0]++;
            }
        }
        return records;
    }

    /** Copies the boot's console to the series' console, between two lines that name the boot. */
    private void showConsole(BootEnd end) throws IOException {
        if (console == null) return;
        String text = end.console != null && Files.isRegularFile(end.console, LinkOption.NOFOLLOW_LINKS)
                ? new String(Files.readAllBytes(end.console), StandardCharsets.UTF_8) : "";
        console.println("---- boot " + end.boot + ": " + end.how.word + ", exit status " + end.exitStatus + ", console:");
        console.print(text);
        if (!text.isEmpty() && !text.endsWith("\n")) console.println();
        console.println("---- end of boot " + end.boot);
        console.flush();
    }
}

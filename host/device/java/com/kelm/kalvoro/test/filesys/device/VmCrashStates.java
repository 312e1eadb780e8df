package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * The crash states of a machine's record boot, checked: for each chosen
 * state, its disk replayed from the write log (crash-states/state-N/disk.img
 * of the trial's folder), a machine of its own on that disk, and the check
 * (CrashStates): a power-on that looks (the file system's own recovery, then
 * the copy) and the deep check with the records logged before the state;
 * with the check "boot", the library's next boot on it instead, cut as its
 * first worker starts (its check of the round before and its clean-up
 * done). Up to {@code jobs} machines run at once. A state that passed leaves
 * only its folder's small files; one that did not keeps its disk image and
 * copy for a look.
 */
final class VmCrashStates {
    /** The most machines at once on one host (each an emulator of 2 processors and 1 GiB). */
    static final int MOST_JOBS = 6;

    private final VmDevice device;
    private final DeviceContext context;
    private final String fs;
    private final String accel;

    VmCrashStates(VmDevice device, DeviceContext context, String fs, String accel) {
        this.device = device;
        this.context = context;
        this.fs = fs;
        this.accel = accel;
    }

    List<CrashStates.Result> explore(CrashStates.Request request) throws IOException, InterruptedException {
        VmDevice.Recording recording = device.recordedBoot();
        if (recording == null) throw new IOException("no record boot to explore");
        List<WriteLog.State> states = recording.log.bootStates();
        List<Integer> chosen = CrashStates.chosen(states.size(), request.stride());
        ExecutorService pool = Executors.newFixedThreadPool(Math.max(1, Math.min(request.jobs(), MOST_JOBS)));
        List<Future<CrashStates.Result>> futures = new ArrayList<>();
        try {
            for (int index : chosen) {
                futures.add(pool.submit(() -> check(request, recording, states.get(index), index + 1, states.size())));
            }
            List<CrashStates.Result> results = new ArrayList<>();
            for (Future<CrashStates.Result> future : futures) {
                try {
                    CrashStates.Result result = future.get();
                    if (result != null) results.add(result);
                } catch (ExecutionException e) {
                    Throwable cause = e.getCause();
                    if (cause instanceof IOException) throw (IOException) cause;
                    if (cause instanceof InterruptedException) throw (InterruptedException) cause;
                    throw new IOException("a crash state's check failed: " + cause, cause);
                }
            }
            return results;
        } finally {
            pool.shutdownNow();
        }
    }

    /** Checks one crash state; null once a stop came. */
    private CrashStates.Result check(CrashStates.Request request, VmDevice.Recording recording, WriteLog.State state,
            int number, int count) throws IOException, InterruptedException {
        if (context.processes().stopped()) return null;
        long started = System.nanoTime();
        Path dir = context.work().toAbsolutePath().resolve("crash-states").resolve(String.format("state-%05d", number));
        if (Files.exists(dir, LinkOption.NOFOLLOW_LINKS)) FileTree.delete(dir);
        Files.createDirectories(dir);
        Path image = dir.resolve("disk.img");
        device.replay(recording, state, image);
        List<LogcatRecord> before = request.records().subList(0, Math.min(state.records(), request.records().size()));
        DeviceContext own = new DeviceContext(request.trial(), dir, dir.resolve("logcat.txt"), context.processes(),
                context.build(), context.source(), accel, request.plan(), null, null, null);
        VmDevice machine = VmDevice.onImage(own, fs, image);
        boolean passed = false;
        try {
            Found found;
            BootEnd next = null;
            SyncLog nextLog = null;
            if (request.check().equals(CrashStates.BOOT)) {
                found = machine.powerOn();
                if (found.surveyed()) {
                    next = machine.boot(1, request.plan(), AFTER_CHECK);
                    nextLog = SyncLog.of(records(own.logcat()));
                }
            } else {
                found = machine.look();
            }
            DurabilityCheck.Result deep = found.surveyed()
                    ? DurabilityCheck.check(SyncLog.of(before), found.storage, RecordTime.hostZones()) : null;
            CutOutcome.Outcome outcome = CutOutcome.classify(CrashStates.facts(before, deep, request.before(), found,
                    request.plan().threads, next, nextLog));
            passed = !outcome.fails();
            if (passed && found.surveyed()) found.dropCopiedTestFiles();
            double seconds = (System.nanoTime() - started) / 1e9;
            return new CrashStates.Result(number, count, state.applied(), state.kind(), state.records(), request.check(),
                    Math.round(seconds * 10) / 10.0, outcome);
        } finally {
            machine.release(passed);
        }
    }

    /** The cut of a crash state's next boot: as its first worker starts writing, after its check and clean-up. */
    private static final CutPoint AFTER_CHECK = new CutPoint() {
        @Override
        public boolean dueAt(LogcatRecord record) {
            return LibraryContract.SYNC_WORKER_RUNNING.matches(record.message);
        }

        @Override
        public String word() {
            return "after-check";
        }
    };

    /** The log records of a file, in order; lines that are none are left out. */
    static List<LogcatRecord> records(Path logcat) throws IOException {
        List<LogcatRecord> records = new ArrayList<>();
        if (!Files.isRegularFile(logcat, LinkOption.NOFOLLOW_LINKS)) return records;
        for (String line : Files.readAllLines(logcat, StandardCharsets.UTF_8)) {
            if (line.isEmpty()) continue;
            try {
                records.add(LogcatRecord.parse(line));
            } catch (IllegalArgumentException e) {
                // a line cut short at the reset
            }
        }
        return records;
    }
}

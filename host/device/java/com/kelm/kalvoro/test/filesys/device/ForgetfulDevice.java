package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The forgetful storage (host/forgetful/) in one of its modes, mounted over
 * /sdcard for one series: a daemon of its own on a fresh backing folder
 * below the sandbox's /sdcard ("forgetful-trial-K", refused when it is there
 * already). Boots run as on the plain storage; when a boot's power goes (its
 * restart request, a cut), the storage drops every byte that was not synced
 * the moment the boot's host has ended, and the next power-on remounts it,
 * so the kernel forgets every handle and name it held.
 */
public final class ForgetfulDevice extends PlainDevice implements BoundaryRecorder {
    /** The daemon in the build folder. */
    public static final String DAEMON = "host/forgetful/forgetful_storage";

    private final ForgetfulStorage storage;
    private final ForgetfulStorage.Mode mode;
    private final Path backing;
    /** True when the backing is the state that the series started from (the caller's), not a folder of the device's. */
    private final boolean givenBacking;
    private final Path controlDir;
    private boolean remountPending;
    private boolean recording;
    /** The boundaries of the boot that ended last, when it was recorded. */
    private List<Boundary> recorded;

    /**
     * The modes whose boots a record can be rebuilt after (the daemon's
     * rebuild follows honest's rules or strict-names'; a lying mode's data
     * reached its backing by rules that no rebuild follows, and keep-size's,
     * lose-round's and torn-writes' cuts keep what a rebuild would not).
     */
    private static final List<ForgetfulStorage.Mode> REBUILT = List.of(ForgetfulStorage.Mode.HONEST,
            ForgetfulStorage.Mode.STRICT_NAMES);

    /** The row of the device table for {@code mode}. */
    static DeviceChoice choice(ForgetfulStorage.Mode mode) {
        DeviceChoice row = new DeviceChoice(mode.text, "the forgetful storage in that mode, whose power is cut after each"
                + " boot before the round's files are checked against the boot's log", true, null,
                new DeviceChoice.Layer("the forgetful storage (" + mode.text + "), a FUSE file system that keeps unsynced"
                        + " bytes in memory", "forgetful storage (" + mode.text + ")"),
                new DeviceChoice.Needs(null, List.of(DAEMON), List.of(), List.of(), null),
                "on the forgetful storage (" + mode.text + "), power cut", "by SIGKILL ",
                context -> new ForgetfulDevice(context, mode));
        return REBUILT.contains(mode) ? row.exploring() : row;
    }

    private ForgetfulDevice(DeviceContext context, ForgetfulStorage.Mode mode) throws IOException, InterruptedException {
        super(context);
        this.mode = mode;
        Path sdcard = DeviceStorage.SDCARD;
        givenBacking = context.startFrom() != null;
        if (givenBacking) {
            // A rebuilt state: the storage serves it as it is, and the caller keeps it.
            backing = context.startFrom();
            if (!Files.isDirectory(backing, LinkOption.NOFOLLOW_LINKS)) {
                throw new IOException(backing + " is not a folder to start the storage from");
            }
        } else {
            backing = sdcard.resolve("forgetful-trial-" + context.trial());
            if (Files.exists(backing, LinkOption.NOFOLLOW_LINKS)) {
                throw new IOException(backing + " is there already (left by an earlier run?); remove it or name another"
                        + " storage");
            }
            Files.createDirectory(backing);
        }
        controlDir = Files.createTempDirectory("forgetful-control");
        try {
            storage = ForgetfulStorage.start(context.processes(), context.build().resolve(DAEMON), mode, backing, sdcard,
                    controlDir.resolve("control"));
        } catch (IOException | InterruptedException | RuntimeException e) {
            FileTree.delete(controlDir);
            if (!givenBacking) FileTree.delete(backing);
            throw e;
        }
    }

    @Override
    public void recordNextBoot() throws IOException {
        storage.recordStart();
        recording = true;
        recorded = null;
    }

    @Override
    public BoundaryRecord recordedBoot() {
        if (recorded == null) return null;
        List<Boundary> boundaries = recorded;
        return new BoundaryRecord() {
            @Override
            public List<Boundary> boundaries() {
                return boundaries;
            }

            @Override
            public CrashState rebuild(long k, Path target) throws IOException {
                storage.rebuild(k, mode, target);
                return new CrashState(target, target);
            }
        };
    }

    /** Ends the boot's record, once the boot's host has ended. */
    private void stopRecord() throws IOException {
        if (!recording) return;
        recording = false;
        List<Boundary> boundaries = new ArrayList<>();
        for (String line : storage.recordStop()) boundaries.add(Boundary.parse(line));
        recorded = List.copyOf(boundaries);
    }

    @Override
    public BootEnd boot(int boot, BootPlan plan, CutPoint cut) throws IOException, InterruptedException {
        BootEnd end = super.boot(boot, plan, cut);
        stopRecord();  // a boot that ended by itself: its power stays on
        return end;
    }

    @Override
    public boolean losesUnsyncedData() {
        return true;
    }

    /**
     * The daemon is watched while a boot runs: a storage that stops ends the
     * boot (the host, then the daemon, whose end frees what the host waits
     * for on the mount), and the series, with its name.
     */
    @Override
    protected StorageWatch watchStorage(Process host) {
        return new StorageWatch(storage, () -> {
            context.processes().kill(host);
            storage.killStopped();
        });
    }

    /** The boot's host has ended: the power goes now, and every byte that no sync made durable with it. */
    @Override
    protected PowerLoss powerGoes() throws IOException {
        stopRecord();
        ForgetfulStorage.Cut cut = storage.cut();
        remountPending = true;
        return new PowerLoss(null, cut.droppedBytes, cut.droppedFiles, cut.vanishedNames, cut.restoredNames, cut.files,
                null);
    }

    @Override
    public Found powerOn() throws IOException, InterruptedException {
        if (remountPending) {
            storage.remount();
            remountPending = false;
        }
        return super.powerOn();
    }

    @Override
    public void release(boolean passed) throws IOException, InterruptedException {
        try {
            storage.stop();
        } finally {
            FileTree.delete(controlDir);
            if (!givenBacking) FileTree.delete(backing);
        }
    }
}

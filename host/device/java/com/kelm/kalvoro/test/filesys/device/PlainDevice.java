package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.DeviceStorage;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.HostCommand;
import com.kelm.kalvoro.test.filesys.host.OwnedCommand;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The sandbox's /sdcard as it is (a tmpfs or a folder): every boot is a new
 * host JVM (HostMain) on it, started as the application starts the test
 * after each boot, and its restart request ends the process at once, like a
 * power switch, while the other workers still write. The page cache keeps
 * every byte when a boot's process ends, so nothing is lost between two
 * boots; a cut point ends the host by SIGKILL.
 *
 * Run it inside the sandbox, so that every boot works on the same /sdcard.
 */
public class PlainDevice implements Device {
    /** The device's name on command lines, the default. */
    static final String NAME = "plain";
    /** How often a running boot's log is looked at for its cut point. */
    private static final long TICK_MILLIS = 10;

    protected final DeviceContext context;

    /** The plain storage's row of the device table. */
    static DeviceChoice choice() {
        return new DeviceChoice(NAME, "the storage as it is (its cache keeps every byte when a boot's process ends)",
                false, null, null, DeviceChoice.Needs.NOTHING, null, "by SIGKILL ", PlainDevice::new);
    }

    public PlainDevice(DeviceContext context) throws IOException {
        this.context = context;
        Files.createDirectories(context.work());
    }

    @Override
    public boolean losesUnsyncedData() {
        return false;
    }

    @Override
    public Found powerOn() throws IOException, InterruptedException {
        return Found.at(DeviceStorage.SDCARD);
    }

    @Override
    public Found survey() throws IOException, InterruptedException {
        return powerOn();
    }

    @Override
    public BootEnd boot(int boot, BootPlan plan, CutPoint cut) throws IOException, InterruptedException {
        Path events = context.work().resolve("boot-" + boot + ".events");
        Path console = context.work().resolve("boot-" + boot + ".out");
        Files.deleteIfExists(events);
        long logFrom = logSize();
        HostCommand command = new HostCommand();
        if (context.latency() != null) {
            command.latency(context.latency().wrapper().toString(), context.latency().bootFolder(boot).toString());
        }
        ProcessBuilder host = new ProcessBuilder(plan.hostCommand(command, context.logcat(), events,
                plan.copyResults)).redirectErrorStream(true).redirectOutput(console.toFile());
        SeriesProcesses processes = context.processes();
        Process process = processes.start(host, SeriesProcesses.Role.BOOT, OwnedCommand.DeathSignal.KILL);
        StorageWatch storage = watchStorage(process);
        BootWatch watch;
        try {
            watch = BootWatch.watch(process, new LogFollower(context.logcat(), logFrom), cut, TICK_MILLIS, null,
                    () -> processes.kill(process));
        } finally {
            if (storage != null) storage.close();
        }
        if (storage != null) storage.check(boot);
        int status = process.exitValue();
        BootEnd.How how = BootEnd.ofHostStatus(status);
        if (how != BootEnd.How.RESTART && watch.cutFired) how = BootEnd.How.CUT;
        else if (how != BootEnd.How.RESTART && processes.stopped()) how = BootEnd.How.STOPPED;
        boolean lost = how == BootEnd.How.RESTART || how == BootEnd.How.CUT;
        return new BootEnd(boot, how, status, cut, EventLine.read(events), logFrom, logSize(), watch.roundMillis(),
                console, lost ? powerGoes() : null);
    }

    /**
     * What watches the storage while {@code host} runs a boot on it, ending
     * the boot when the storage fails; null: nothing (the storage as it is
     * fails only with the machine).
     */
    protected StorageWatch watchStorage(Process host) {
        return null;
    }

    /** What the power's going does to the storage, right after the boot's host has ended: here nothing. */
    protected PowerLoss powerGoes() throws IOException {
        return null;
    }

    private long logSize() throws IOException {
        return Files.exists(context.logcat()) ? Files.size(context.logcat()) : 0;
    }

    @Override
    public void release(boolean passed) throws IOException, InterruptedException {}
}

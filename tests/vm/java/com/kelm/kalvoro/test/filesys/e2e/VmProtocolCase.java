package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.BootPlan;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.Device;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.DeviceContext;
import com.kelm.kalvoro.test.filesys.device.Found;
import com.kelm.kalvoro.test.filesys.device.LatencyRecording;
import com.kelm.kalvoro.test.filesys.device.SeriesProcesses;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;

/**
 * The virtual machine's protocol as VmDevice keeps it, against a stand-in
 * machine (tests/vm/fake-machine: a boot-vm without an emulator): a copy
 * of the disk is taken only once the guest has marked it complete, so a
 * stop during a power-on's copy surveys nothing, whatever the copy already
 * holds; a marked copy hands over the state files; a cut point resets the
 * machine through boot-vm (SIGUSR1) and counts as a cut, a restart request
 * as a restart; with --latency the guest's JVM preloads the wrapper and
 * the host copies only the wrapper's regular files out of the guest's
 * records. Needs mkfs.ext4 (the disk image is made for real); no root, no
 * emulator.
 *
 * <pre>VmProtocolCase FAKE_MACHINE WORK_DIR</pre>
 */
public final class VmProtocolCase {
    private VmProtocolCase() {}

    public static void main(String[] args) {
        Checks.run("vm-protocol", () -> {
            Path fake = Paths.get(args[0]).toAbsolutePath();
            Path work = Paths.get(args[1]).toAbsolutePath();
            if (!onPath("mkfs.ext4")) {
                System.out.println("SKIPPED: mkfs.ext4 is not installed (host/setup/install-deps installs it as root)");
                System.exit(77);
            }
            FileTree.delete(work);
            Path source = Files.createDirectories(work.resolve("source/host"));
            Files.createSymbolicLink(source.resolve("vm"), fake);
            run(work);
        });
    }

    private static boolean onPath(String program) {
        for (String dir : System.getenv().getOrDefault("PATH", "/usr/bin:/bin").split(":")) {
            if (Files.isExecutable(Paths.get(dir, program))) return true;
        }
        return Files.isExecutable(Paths.get("/sbin", program)) || Files.isExecutable(Paths.get("/usr/sbin", program));
    }

    private static void run(Path work) throws Exception {
        Path boots = work.resolve("boots");
        SeriesProcesses processes = new SeriesProcesses();
        BootPlan plan = new BootPlan("fake", 1, 1, 0, List.of(), null);
        Device machine = DeviceChoice.parse("vm-ext4").make(new DeviceContext(1, boots, work.resolve("series.logcat"),
                processes, work.resolve("build"), work.resolve("source"), "tcg", plan, null, null, null));

        mode(boots, 1, "restart");
        check(!machine.powerOn().surveyed(), "the power-on before boot 1 hands over no round");
        BootEnd first = machine.boot(1, plan, CutPoint.AT_RESTART);
        equal(List.of(BootEnd.How.RESTART, 64), List.of(first.how, first.exitStatus), "boot 1 ended at its restart"
                + " request");
        check(first.powerLoss != null && "ext4-machine-reset".equals(first.powerLoss.reset())
                && "1.25".equals(first.powerLoss.resetSeconds()), "the reset, as boot-vm timed it: " + first.powerLoss);

        // A marked copy hands over what the disk held.
        Files.createDirectories(boots.resolve("boot-2"));
        Files.writeString(boots.resolve("boot-2/fake.counters"), "1,0");
        Found found = machine.powerOn();
        check(found.surveyed() && found.copy, "a copy marked complete is taken");
        equal("1,0", found.surveyed() ? found.state.counters : null, "and its state files read");

        // A cut point resets the machine through boot-vm.
        BootEnd second = machine.boot(2, plan, CutPoint.after(100, "random"));
        equal(List.of(BootEnd.How.CUT, BootEnd.CUT_STATUS), List.of(second.how, second.exitStatus),
                "boot 2 was cut at its moment");
        equal("random:100ms", second.moment(), "where its power went");

        // A stop while the power-on copies: the copy already has a counters file, but no mark.
        mode(boots, 3, "nomark");
        Files.writeString(boots.resolve("boot-3/fake.counters"), "2,0");
        CompletableFuture<Found> copying = CompletableFuture.supplyAsync(() -> {
            try {
                return machine.powerOn();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        });
        Thread.sleep(1500);
        check(!copying.isDone(), "the power-on waits for the mark");
        CompletableFuture<Void> stop = CompletableFuture.runAsync(processes::stop);
        Found stopped = copying.get(20, TimeUnit.SECONDS);
        processes.ended();
        stop.get(20, TimeUnit.SECONDS);
        check(!stopped.surveyed(), "a copy that the guest did not mark complete is no survey");
        check(Files.isDirectory(boots.resolve("boot-2/found")), "what the power-on had copied stays for a look");
        BootEnd after = machine.boot(3, plan, CutPoint.AT_RESTART);
        equal(BootEnd.How.STOPPED, after.how, "a boot after the stop is the stop's");
        machine.release(false);
        check(Files.exists(boots.resolve("disk.img")), "the disk stays after a series that did not pass");
        latencyRecords(work);
        if (Checks.failures() == 0) FileTree.delete(work);
    }

    /**
     * A boot with --latency: its command preloads the wrapper and records
     * into the guest's output folder; afterwards the wrapper's records are
     * copied into the boot's own records folder, a record left half written
     * too, but not a link with a record's name nor a file of another name.
     */
    private static void latencyRecords(Path work) throws Exception {
        Path boots = work.resolve("latency-boots");
        Path records = work.resolve("records");
        Path wrapper = work.resolve("build/host/latency/libfilesys_latency.so");
        BootPlan plan = new BootPlan("fake", 1, 1, 0, List.of(), null);
        Device machine = DeviceChoice.parse("vm-ext4").make(new DeviceContext(1, boots, work.resolve("latency.logcat"),
                new SeriesProcesses(), work.resolve("build"), work.resolve("source"), "tcg", plan, null, null,
                new LatencyRecording(wrapper, records)));
        mode(boots, 1, "restart");
        machine.powerOn();
        BootEnd boot = machine.boot(1, plan, CutPoint.AT_RESTART);
        equal(BootEnd.How.RESTART, boot.how, "the boot with --latency ended at its restart request");
        List<String> command = Files.readAllLines(boots.resolve("boot-1/boot.args"));
        equal(List.of("/usr/bin/env", "LD_PRELOAD=" + wrapper, "FILESYS_LATENCY_DIR=/run/filesys-vm/out/latency"),
                command.subList(0, Math.min(3, command.size())), "the guest's JVM preloads the build folder's wrapper");
        List<String> copied;
        try (var files = Files.list(records.resolve("boot-1"))) {
            copied = files.map(file -> file.getFileName() + (Files.isSymbolicLink(file) ? " (link)" : "")).sorted()
                    .toList();
        }
        equal(List.of("latency-7-1.csv.part", "latency-7-end.csv"), copied,
                "the wrapper's regular files copied into the boot's records folder, nothing else");
        equal(Files.readString(boots.resolve("boot-1/latency/latency-7-end.csv")),
                Files.readString(records.resolve("boot-1/latency-7-end.csv")), "the record's bytes");
        machine.release(true);
    }

    /** What the stand-in machine does at the power-on for boot {@code boot}. */
    private static void mode(Path boots, int boot, String mode) throws Exception {
        Files.createDirectories(boots.resolve("boot-" + boot));
        Files.writeString(boots.resolve("boot-" + boot + "/fake.mode"), mode);
    }
}

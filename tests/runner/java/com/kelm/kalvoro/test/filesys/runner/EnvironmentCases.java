package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The reader of the machine under a run (Environment, BlockDevices) on
 * prepared /proc and /sys trees: the device stacks that /sys describes
 * (a partition of a disk, a loop device over a file on an NVMe disk, a
 * device-mapper device over two disks, file systems without a device), the
 * CPUs, memory and dirty-page settings, the load note's rule, and the rows
 * that compare sets side by side.
 *
 * System property filesys.runner.work: the scratch folder.
 */
public final class EnvironmentCases {
    private static final Path WORK = Paths.get(System.getProperty("filesys.runner.work", "environment-work"));

    private EnvironmentCases() {}

    public static void main(String[] args) {
        Checks.run("environment", () -> {
            FileTree.delete(WORK);
            Files.createDirectories(WORK);
            deviceStacks();
            machine();
            loadRule();
            compareRows();
        });
    }

    /** A fake root: files written, links made (a link's text starts with "->"). */
    private static Path tree(String name, String... entries) throws IOException {
        Path root = WORK.resolve(name);
        for (int i = 0; i < entries.length; i += 2) {
            Path path = root.resolve(entries[i]);
            Files.createDirectories(path.getParent());
            if (entries[i + 1].startsWith("->")) {
                Files.createSymbolicLink(path, Paths.get(entries[i + 1].substring(2)));
            } else if (entries[i + 1].equals("/")) {
                Files.createDirectories(path);
            } else {
                Files.write(path, (entries[i + 1] + "\n").getBytes(StandardCharsets.UTF_8));
            }
        }
        return root;
    }

    private static String mount(String id, String device, String point, String type, String source) {
        return id + " 1 " + device + " / " + point + " rw,relatime shared:1 - " + type + " " + source + " rw";
    }

    /** A disk's queue files in /sys: rotational, scheduler, write cache, nr_requests. */
    private static List<String> queue(String disk, String rotational, String scheduler, String cache, String requests) {
        return List.of(disk + "/queue/rotational", rotational, disk + "/queue/scheduler", scheduler,
                disk + "/queue/write_cache", cache, disk + "/queue/nr_requests", requests);
    }

    private static String[] join(List<String> first, String... more) {
        List<String> all = new ArrayList<>(first);
        all.addAll(List.of(more));
        return all.toArray(new String[0]);
    }

    private static void deviceStacks() throws IOException {
        // A partition of a SATA disk: the queue is the disk's, the size each one's own.
        String sda = "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
        Path sata = tree("sata", join(queue(sda, "0", "[mq-deadline] kyber bfq none", "write back", "64"),
                "proc/self/mountinfo", mount("20", "8:1", "/", "ext4", "/dev/sda1") + "\n"
                        + mount("21", "0:22", "/dev/shm", "tmpfs", "tmpfs"),
                "sys/dev/block/8:1", "->../../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1",
                sda + "/sda1/partition", "1", sda + "/sda1/size", "1000000",
                sda + "/size", "1953525168", sda + "/device/model", "Samsung SSD 860 EVO 1TB",
                sda + "/device/vendor", "ATA", sda + "/device/queue_depth", "32"));
        BlockDevices disk = BlockDevices.under(sata, "/home/me/storage");
        equal("ext4 on sda1 (partition, 488 MiB) on sda (ATA Samsung SSD 860 EVO 1TB, 932 GiB, not rotational,"
                + " scheduler mq-deadline, write cache write back, queue depth 32, nr_requests 64)", disk.text(),
                "a partition of a SATA disk");
        equal(List.of("sda1", "sda"), names(disk), "the partition, then its disk");
        Map<String, Object> sataDisk = disk.devices.get(1);
        equal(List.of("sda1", 1953525168L * 512, false, "device/queue_depth"), List.of(sataDisk.get("used_by"),
                sataDisk.get("size_bytes"), sataDisk.get("rotational"), sataDisk.get("queue_depth_from")),
                "the disk's facts, its size in bytes");
        equal("tmpfs: memory, no block device", BlockDevices.under(sata, "/dev/shm/x").text(), "a tmpfs has no device");

        // A loop device over an image that was removed, on an NVMe disk: the queue depth of its hardware queues.
        String nvme = "sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
        Path loop = tree("loop", join(queue(nvme, "0", "[none] mq-deadline", "write through", "1023"),
                "proc/self/mountinfo", mount("20", "259:0", "/", "xfs", "/dev/nvme0n1") + "\n"
                        + mount("30", "7:0", "/mnt/my\\040image", "ext4", "/dev/loop0"),
                "sys/dev/block/259:0", "->../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                "sys/dev/block/7:0", "->../../devices/virtual/block/loop0",
                "sys/devices/virtual/block/loop0/loop/backing_file", "/var/images/ext4.img (deleted)",
                "sys/devices/virtual/block/loop0/size", "2097152",
                "sys/devices/virtual/block/loop0/queue/scheduler", "none",
                nvme + "/size", "1000215216", nvme + "/device/model", "KIOXIA KXG60ZNV1T02",
                nvme + "/mq/0/nr_tags", "1023", nvme + "/mq/1/nr_tags", "1023", nvme + "/mq/2/cpu_list", "2"));
        BlockDevices image = BlockDevices.under(loop, "/mnt/my image/storage");
        equal("ext4 on loop0 (loop device, backing file /var/images/ext4.img on xfs, 1.00 GiB, scheduler none) on nvme0n1"
                + " (KIOXIA KXG60ZNV1T02, 477 GiB, not rotational, scheduler none, write cache write through, queue depth"
                + " 1023 x 3 hardware queues, nr_requests 1023)", image.text(), "a loop device over a file on NVMe");
        equal(List.of("mq/0/nr_tags", 3), List.of(image.devices.get(1).get("queue_depth_from"),
                image.devices.get(1).get("hardware_queues")), "the NVMe disk's depth is its hardware queues' tags");

        // A device-mapper device over two rotating disks, named in the mount table by its mapper name (btrfs style).
        String sdb = "sys/devices/pci0000:00/0000:00:1f.2/host1/target1:0:0/1:0:0:0/block/sdb";
        String sdc = "sys/devices/pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0/block/sdc";
        Path mapper = tree("mapper", join(queue(sdb, "1", "mq-deadline [bfq] none", "write back", "64"),
                "proc/self/mountinfo", mount("20", "0:45", "/data", "btrfs", "/dev/mapper/vg-data"),
                "sys/block/dm-0", "->../devices/virtual/block/dm-0",
                "sys/block/sdb", "->../" + sdb.substring(4), "sys/block/sdc", "->../" + sdc.substring(4),
                "sys/class/block/sdb", "->../../" + sdb.substring(4), "sys/class/block/sdc", "->../../" + sdc.substring(4),
                "sys/devices/virtual/block/dm-0/dm/name", "vg-data",
                "sys/devices/virtual/block/dm-0/slaves/sdb", "->../../../../../" + sdb.substring(4),
                "sys/devices/virtual/block/dm-0/slaves/sdc", "->../../../../../" + sdc.substring(4),
                sdb + "/device/model", "WDC WD40EFRX", sdc + "/device/model", "ST4000VN008", sdc + "/queue/rotational", "1"));
        BlockDevices striped = BlockDevices.under(mapper, "/data/run");
        equal("btrfs on dm-0 (device-mapper, \"vg-data\") on sdb (WDC WD40EFRX, rotational, scheduler bfq, write cache"
                + " write back, nr_requests 64) and sdc (ST4000VN008, rotational)", striped.text(),
                "a device-mapper device over two disks");
        equal("btrfs on dm-0 on sdb and sdc", striped.names(), "the same by names, as compare shows it");

        // File systems without a device, a path in no mount, and a loop device over a file on itself.
        Path odd = tree("odd", "proc/self/mountinfo", mount("20", "0:50", "/mnt/remote", "fuse.sshfs", "me@host:")
                + "\n" + mount("21", "7:1", "/mnt/self", "ext4", "/dev/loop1"),
                "sys/dev/block/7:1", "->../../devices/virtual/block/loop1",
                "sys/devices/virtual/block/loop1/loop/backing_file", "/mnt/self/image");
        equal("fuse.sshfs: a FUSE file system, served by a process; its storage is that process's",
                BlockDevices.under(odd, "/mnt/remote/x").text(), "a FUSE file system");
        equal("not in the mount table", BlockDevices.under(odd, "/srv").text(), "a path outside every mount");
        equal(List.of("loop1"), names(BlockDevices.under(odd, "/mnt/self/x")), "a loop over itself is read once");
        equal(null, BlockDevices.scheduler("none mq-deadline"), "no scheduler in brackets among several: none named");
    }

    private static List<Object> names(BlockDevices devices) {
        List<Object> names = new ArrayList<>();
        for (Map<String, Object> device : devices.devices) names.add(device.get("name"));
        return names;
    }

    private static Path machineTree(String name, String loadavg) throws IOException {
        return tree(name, "proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R)"
                + " Gold 6338 CPU @ 2.00GHz\n\nprocessor\t: 1\nmodel name\t: Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz\n\n"
                + "processor\t: 2\n\nprocessor\t: 3\n", "proc/meminfo", "MemTotal:       16384000 kB\nMemFree: 1 kB",
                "proc/sys/vm/dirty_ratio", "40", "proc/sys/vm/dirty_background_ratio", "10",
                "proc/sys/vm/dirty_expire_centisecs", "3000", "proc/sys/vm/dirty_writeback_centisecs", "500",
                "proc/sys/vm/dirty_bytes", "0", "proc/sys/vm/dirty_background_bytes", "268435456",
                "proc/loadavg", loadavg, "proc/self/mountinfo", "");
    }

    private static void machine() throws IOException {
        Environment environment = new Environment(machineTree("machine", "0.50 0.40 0.30 1/200 42"),
                List.<String[]>of(new String[] {"a tmpfs of 2g that the sandbox makes: memory, no block device",
                    "tmpfs of 2g"}), null, 1);
        environment.ended();
        equal("4 CPUs (Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz), 15.6 GiB of memory", environment.machineText(),
                "the CPUs and the memory");
        equal("vm.dirty_ratio 40 %, vm.dirty_background_ratio 10 %, vm.dirty_expire_centisecs 3000 cs (30 s),"
                + " vm.dirty_writeback_centisecs 500 cs (5 s), vm.dirty_background_bytes 268435456 bytes",
                environment.dirtyText(), "the dirty-page settings, a byte limit only where it is set");
        Map<String, Object> facts = environment.facts();
        equal(List.of(4, 16384000L * 1024, 40L, 268435456L, List.of()), List.of(facts.get("cpu_count"),
                facts.get("memory_total_bytes"), facts.get("vm_dirty_ratio_percent"), facts.get("vm_dirty_background_bytes"),
                facts.get("storage_devices")), "summary.json's facts with their units in the keys");
        equal("a tmpfs of 2g that the sandbox makes: memory, no block device", facts.get("storage_stack"),
                "a tmpfs of the sandbox has no device to follow");
        Environment bare = new Environment(tree("bare", "proc/cpuinfo", "processor : 0\nBogoMIPS : 50.00\n"),
                List.of(), "/", 1);
        equal(List.of("1 CPU (model unknown), memory size unknown", "1-minute load average unknown before the test,"
                + " unknown after it, on 1 CPU"), List.of(bare.machineText(), bare.loadText()), "what /proc does not tell");
        equal(null, bare.loadNote(), "no load note without a load average");
        equal(null, bare.facts().get("load_average_before"), "summary.json: an unknown load is null");
    }

    private static void loadRule() throws IOException {
        // before, after (1-minute load averages), the test's threads; the machine has 4 CPUs.
        Object[][] cases = {
            {0.5, 0.7, 1, null},
            {4.0, 4.0, 1, null},
            {4.5, 4.6, 1, "the 1-minute load average was 4.50 before the test, more than the 4 CPUs"},
            {1.0, 3.0, 1, null},
            {1.0, 3.5, 1, "it rose from 1.00 to 3.50 during the test, more than the test's own 1 thread and one"},
            {1.0, 9.0, 8, null},
            {5.0, 12.0, 2, "the 1-minute load average was 5.00 before the test, more than the 4 CPUs: every CPU had work"
                    + " waiting when the test started; it rose from 5.00 to 12.00 during the test, more than the test's"
                    + " own 2 threads and one"},
        };
        for (Object[] c : cases) {
            Path root = machineTree("load-" + c[0] + "-" + c[1] + "-" + c[2], c[0] + " 1.00 1.00 1/200 42");
            Environment environment = new Environment(root, List.of(), null, (Integer) c[2]);
            Files.write(root.resolve("proc/loadavg"), (c[1] + " 1.00 1.00 1/200 43\n").getBytes(StandardCharsets.UTF_8));
            environment.ended();
            String note = environment.loadNote();
            String what = "load " + c[0] + " before, " + c[1] + " after, " + c[2] + " threads: " + note;
            if (c[3] == null) {
                equal(null, note, what);
            } else {
                check(note != null && note.startsWith("Load: " + c[3]), what);
            }
            equal(c[3] != null, environment.facts().get("load_high"), what + ": load_high");
        }
    }

    private static void compareRows() throws IOException {
        Path root = tree("compare-rows", "proc/self/mountinfo", "");
        Environment environment = new Environment(root, List.of(), null, 1);
        Map<String, Object> facts = environment.facts();
        // Two disks under a device-mapper device: the lowest devices, joined.
        facts.put("storage_devices", List.of(Map.of("name", "dm-0", "kind", "device-mapper"),
                Map.of("name", "sdb", "used_by", "dm-0", "model", "WDC WD40EFRX", "rotational", true),
                Map.of("name", "sdc", "used_by", "dm-0", "model", "ST4000VN008", "rotational", true)));
        Map<String, String> rows = Environment.compareRows(JsonRenderer.MAPPER.valueToTree(facts));
        equal(List.of("sdb + sdc", "WDC WD40EFRX + ST4000VN008", "true + true", "- + -"), List.of(rows.get("device_name"),
                rows.get("device_model"), rows.get("device_rotational"), rows.get("device_scheduler")),
                "compare: the devices at the bottom of the stack");
        Map<String, String> none = Environment.compareRows(JsonRenderer.MAPPER.createObjectNode());
        check(none.values().stream().allMatch("-"::equals) && none.containsKey("load_high"),
                "compare: a run from before the environment block has \"-\" in every row: " + none);
    }
}

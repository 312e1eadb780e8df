package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;

/**
 * The memory a run may fill, read from fake /proc and /sys trees: the
 * machine's MemAvailable, or a memory cgroup's room (v2 memory.max, v1
 * memory.limit_in_bytes) where it is less, down to the smallest of the
 * groups above; and the tmpfs check that uses it.
 */
public final class MemoryLimitCases {
    private static final Path WORK = Paths.get(System.getProperty("filesys.runner.work", "memory-limit-work"));
    private static final long MIB = 1 << 20;
    private static final long GIB = 1L << 30;
    private static final String MEMINFO = "MemTotal:       24678056 kB\nMemFree:        20000000 kB\n"
            + "MemAvailable:   16777216 kB\n";
    private static final String V1_MOUNTS = "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
            + "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
            + "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    private static final String V2_MOUNTS = "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 -"
            + " cgroup2 cgroup2 rw,nsdelegate,memory_recursiveprot\n";

    private MemoryLimitCases() {}

    public static void main(String[] args) {
        Checks.run("memory limit", MemoryLimitCases::cases);
    }

    /** A fake root: the files at their paths below it. */
    private static Path tree(String name, Map<String, String> files) throws Exception {
        Path root = WORK.resolve(name);
        FileTree.delete(root);
        for (Map.Entry<String, String> file : files.entrySet()) {
            Path path = root.resolve(file.getKey());
            Files.createDirectories(path.getParent());
            Files.write(path, file.getValue().getBytes(StandardCharsets.UTF_8));
        }
        return root;
    }

    private static void cases() throws Exception {
        // No cgroup limit: the machine's MemAvailable (16 GiB).
        MemoryLimit.Room machine = MemoryLimit.room(tree("machine", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "0::/\n", "proc/self/mountinfo", V2_MOUNTS,
                "sys/fs/cgroup/memory.stat", "file 0\n")));
        equal(16 * GIB, machine.bytes(), "no limit: MemAvailable");
        equal(null, machine.limitedBy(), "no limit: the machine's memory");

        // cgroup v2: memory.max 1 GiB, 600 MiB in use of which 200 MiB page cache and 50 MiB of it tmpfs (held).
        MemoryLimit.Room v2 = MemoryLimit.room(tree("v2", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "0::/user.slice/run.scope\n", "proc/self/mountinfo", V2_MOUNTS,
                "sys/fs/cgroup/user.slice/run.scope/memory.max", GIB + "\n",
                "sys/fs/cgroup/user.slice/run.scope/memory.current", 600 * MIB + "\n",
                "sys/fs/cgroup/user.slice/run.scope/memory.stat", "anon 400\nfile " + 200 * MIB + "\nshmem " + 50 * MIB
                        + "\n",
                "sys/fs/cgroup/user.slice/memory.max", "max\n",
                "sys/fs/cgroup/user.slice/memory.current", 900 * MIB + "\n")));
        equal(GIB - (600 - 150) * MIB, v2.bytes(), "v2: the limit less what cannot be reclaimed");
        check(v2.limitedBy() != null && v2.limitedBy().startsWith("the memory cgroup user.slice/run.scope (memory.max"
                + " 1.00 GiB, 450 MiB of it in use)"), "v2: the group named: " + v2.limitedBy());

        // A tighter limit above the group: the smallest room counts.
        MemoryLimit.Room above = MemoryLimit.room(tree("v2-above", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "0::/a/b\n", "proc/self/mountinfo", V2_MOUNTS,
                "sys/fs/cgroup/a/b/memory.max", 4 * GIB + "\n", "sys/fs/cgroup/a/b/memory.current", "0\n",
                "sys/fs/cgroup/a/memory.max", 2 * GIB + "\n", "sys/fs/cgroup/a/memory.current", 512 * MIB + "\n")));
        equal(2 * GIB - 512 * MIB, above.bytes(), "v2: the parent's limit is the tighter");
        check(above.limitedBy() != null && above.limitedBy().startsWith("the memory cgroup a "), "v2: the parent named");

        // cgroup v1 (a hybrid machine: the memory controller on v1, v2 without it): memory.limit_in_bytes.
        MemoryLimit.Room v1 = MemoryLimit.room(tree("v1", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "4:memory:/job/42\n1:cpu:/\n0::/\n", "proc/self/mountinfo", V1_MOUNTS,
                "sys/fs/cgroup/memory/job/42/memory.limit_in_bytes", 3 * GIB + "\n",
                "sys/fs/cgroup/memory/job/42/memory.usage_in_bytes", GIB + "\n",
                "sys/fs/cgroup/memory/job/42/memory.stat", "cache 1\nrss 2\ntotal_cache " + 512 * MIB
                        + "\ntotal_shmem 0\n",
                "sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n",
                "sys/fs/cgroup/memory/memory.usage_in_bytes", 10 * GIB + "\n")));
        equal(3 * GIB - 512 * MIB, v1.bytes(), "v1: memory.limit_in_bytes less the unreclaimable use");
        check(v1.limitedBy() != null && v1.limitedBy().contains("memory.limit_in_bytes 3.00 GiB"), "v1: named");

        // v1's "no limit" (2^63 rounded to a page) is none: the machine's.
        equal(16 * GIB, MemoryLimit.room(tree("v1-none", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "4:memory:/\n", "proc/self/mountinfo", V1_MOUNTS,
                "sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n",
                "sys/fs/cgroup/memory/memory.usage_in_bytes", "1\n"))).bytes(), "v1 without a limit");

        // A limit larger than the machine's available memory: the machine's.
        equal(16 * GIB, MemoryLimit.room(tree("v2-large", Map.of("proc/meminfo", MEMINFO,
                "proc/self/cgroup", "0::/big\n", "proc/self/mountinfo", V2_MOUNTS,
                "sys/fs/cgroup/big/memory.max", 64 * GIB + "\n", "sys/fs/cgroup/big/memory.current", "0\n"))).bytes(),
                "a limit above the machine's memory");

        // Nothing readable: -1, and the check does not refuse on a guess.
        equal(-1L, MemoryLimit.room(tree("empty", Map.of("proc/version", "x\n"))).bytes(), "nothing to read");

        // The tmpfs check: a file API pass (1.89 GiB) in a 3 GiB tmpfs under the v1 limit of 2.5 GiB of room.
        Storage.Need pass = new Storage.Need(Storage.API_NEEDED_BYTES, "a file API pass needs (...)");
        try {
            Storage.checkTmpfsRoom("3g", pass, new MemoryLimit.Room(2 * GIB, "the memory cgroup job/42 (...)"), 24 * GIB);
            check(false, "a tmpfs whose pass and processes outgrow the cgroup's room is refused");
        } catch (RunError e) {
            equal(RunError.USAGE, e.status, "the cgroup's room: a usage error");
            equal("run: the memory cgroup job/42 (...) leaves this run only 2.00 GiB of memory, less than the 2.14 GiB"
                    + " that the test would put in the tmpfs (1.89 GiB) and its processes need (256 MiB); free memory,"
                    + " or run on a disk with --storage DIR", e.getMessage(), "the message names the group");
        }
        Storage.checkTmpfsRoom("3g", pass, new MemoryLimit.Room(3 * GIB, null), 24 * GIB);
        Storage.checkTmpfsRoom("3g", pass, new MemoryLimit.Room(-1, null), 24 * GIB);
    }
}

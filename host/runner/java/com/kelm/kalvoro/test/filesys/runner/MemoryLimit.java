package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The memory a run may still fill: the machine's available memory
 * (/proc/meminfo's MemAvailable), or less where the memory cgroup of this
 * process, or one above it, limits it: cgroup v2's memory.max, or v1's
 * memory.limit_in_bytes where the memory controller is a v1 hierarchy,
 * less what the group holds that cannot be reclaimed (its use without the
 * page cache of files; tmpfs pages count as held). A tmpfs's pages are
 * charged to the group of the process that writes them, so a tmpfs larger
 * than the group's room ends in the kernel's OOM killer, not in a full
 * storage. Everything is read below a root folder ("/" on a machine), so
 * that tests can give a tree of their own.
 */
final class MemoryLimit {
    /** A limit at or above this is none (v1 writes 2^63 rounded down to a page for "no limit"). */
    private static final long NO_LIMIT = 1L << 62;

    /** The room, in bytes, and what limits it: null for the machine, else the cgroup folder with its limit and use. */
    record Room(long bytes, String limitedBy) {}

    private MemoryLimit() {}

    /** The room of this process under {@code root}; -1 bytes when not even /proc/meminfo can be read. */
    static Room room(Path root) {
        long machine = meminfo(root, "MemAvailable:");
        Room group = cgroupRoom(root);
        if (group != null && (machine < 0 || group.bytes() < machine)) return group;
        return new Room(machine, null);
    }

    /** A line of /proc/meminfo in bytes, or -1. */
    static long meminfo(Path root, String key) {
        for (String line : lines(root.resolve("proc/meminfo"))) {
            if (line.startsWith(key)) {
                try {
                    return Long.parseLong(line.substring(key.length()).trim().split("\\s+")[0]) * 1024;
                } catch (NumberFormatException e) {
                    return -1;
                }
            }
        }
        return -1;
    }

    /** The smallest room of this process's memory cgroup and the groups above it that have a limit, or null. */
    private static Room cgroupRoom(Path root) {
        String v1Path = null;
        String v2Path = null;
        for (String line : lines(root.resolve("proc/self/cgroup"))) {
            String[] fields = line.split(":", 3);
            if (fields.length < 3) continue;
            if (fields[0].equals("0") && fields[1].isEmpty()) v2Path = fields[2];
            if (List.of(fields[1].split(",")).contains("memory")) v1Path = fields[2];
        }
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        for (String line : lines(root.resolve("proc/self/mountinfo"))) {
            List<String> fields = List.of(line.split(" "));
            int dash = fields.indexOf("-");
            if (dash < 6 || dash + 3 >= fields.size()) continue;
            String type = fields.get(dash + 1);
            boolean v1 = type.equals("cgroup") && List.of(fields.get(dash + 3).split(",")).contains("memory");
            String path = v1 ? v1Path : type.equals("cgroup2") && v1Path == null ? v2Path : null;
            if (path == null) continue;
            Path folder = groupFolder(root, fields.get(3), unescape(fields.get(4)), path);
            if (folder != null) return smallestRoom(folder, root.resolve(unescape(fields.get(4)).substring(1)), v1);
        }
        return null;
    }

    /** The folder of the group {@code path} in a hierarchy mounted at {@code point} with the root {@code mountRoot}. */
    private static Path groupFolder(Path root, String mountRoot, String point, String path) {
        Path group = Paths.get(path);
        Path base = Paths.get(mountRoot);
        if (!group.startsWith(base)) return null;
        return root.resolve(point.substring(1)).resolve(base.relativize(group).toString());
    }

    /** From the group's folder up to the hierarchy's top: the least room left under a limit, or null. */
    private static Room smallestRoom(Path folder, Path top, boolean v1) {
        Room least = null;
        for (Path level = folder; level != null && level.startsWith(top); level = level.getParent()) {
            long limit = number(level.resolve(v1 ? "memory.limit_in_bytes" : "memory.max"));
            long used = number(level.resolve(v1 ? "memory.usage_in_bytes" : "memory.current"));
            if (limit < 0 || limit >= NO_LIMIT || used < 0) continue;
            long file = stat(level, v1 ? "total_cache" : "file");
            long shmem = stat(level, v1 ? "total_shmem" : "shmem");
            long held = Math.max(0, used - Math.max(0, file - Math.max(0, shmem)));
            long room = Math.max(0, limit - held);
            if (least == null || room < least.bytes()) {
                least = new Room(room, "the memory cgroup " + top.relativize(level) + " (" + (v1 ? "memory.limit_in_bytes"
                        : "memory.max") + " " + Fmt.bytes(limit) + ", " + Fmt.bytes(held) + " of it in use)");
            }
            if (level.equals(top)) break;
        }
        return least;
    }

    /** A file of one number ("max" for none), or -1. */
    private static long number(Path file) {
        List<String> lines = lines(file);
        if (lines.isEmpty()) return -1;
        String text = lines.get(0).trim();
        if (text.equals("max")) return Long.MAX_VALUE;
        try {
            return Long.parseLong(text);
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** A line "key N" of the group's memory.stat, or 0. */
    private static long stat(Path level, String key) {
        for (String line : lines(level.resolve("memory.stat"))) {
            String[] fields = line.split(" ");
            if (fields.length == 2 && fields[0].equals(key)) {
                try {
                    return Long.parseLong(fields[1]);
                } catch (NumberFormatException e) {
                    return 0;
                }
            }
        }
        return 0;
    }

    private static List<String> lines(Path file) {
        try {
            return Files.readAllLines(file, StandardCharsets.UTF_8);
        } catch (IOException e) {
            return List.of();
        }
    }

    /** A mount point as mountinfo writes it: space, tab and backslash as octal escapes. */
    private static String unescape(String field) {
        return field.replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\");
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The block devices under a path, as the mount table and /sys tell, read
 * below a root folder ("/" on a machine, a prepared tree in the tests): the
 * mount that holds the path, the device of its file system, and below it,
 * as far as /sys can follow, what that device lies on: the disk of a
 * partition, a loop device's backing file and the device of that file's
 * file system, the devices of a device-mapper or md device. Per device its
 * model, size, whether it is rotational, its I/O scheduler, its write cache
 * setting and its queue depth, where /sys has them. A value that /sys does
 * not have is left out; nothing is guessed.
 */
final class BlockDevices {
    /** A line of the mount table: the mount point, the device's major:minor, the file system type and its source. */
    record Mount(String point, String device, String type, String source) {}

    /** At most this many devices are followed under one path, so that a cycle of links ends. */
    private static final int MOST_DEVICES = 32;

    private final Path root;
    private final List<Mount> mounts;
    /** The devices found, in the order found: the file system's first, then what each lies on. */
    final List<Map<String, Object>> devices = new ArrayList<>();
    /** The file system that holds the path, as the mount table names it, or null when no mount holds it. */
    Mount mount;

    private BlockDevices(Path root) {
        this.root = root;
        this.mounts = readMounts(root);
    }

    /** The devices under {@code path} (a real path, as the mount table names its folders) below {@code root}. */
    static BlockDevices under(Path root, String path) {
        BlockDevices found = new BlockDevices(root);
        found.mount = found.mountOf(path);
        if (found.mount != null) found.fileSystem(found.mount, null);
        return found;
    }

    /**
     * The stack as one line: "ext4 on vda1 (partition) on vda (virtio block
     * device, 256 GiB, ...)"; a file system without a block device says what
     * it is instead.
     */
    String text() {
        if (mount == null) return "not in the mount table";
        String what = withoutDevice(mount.type());
        if (devices.isEmpty()) return mount.type() + (what != null ? ": " + what : " (" + mount.source() + "; /sys"
                + " names no block device for it)");
        return mount.type() + " on " + stack(null);
    }

    /** The stack by names only: "ext4 on loop0 on vda"; a file system without a block device by its type. */
    String names() {
        if (mount == null) return "not in the mount table";
        return devices.isEmpty() ? mount.type() : mount.type() + " on " + stack(null, false);
    }

    private String stack(String usedBy) {
        return stack(usedBy, true);
    }

    /** The devices that {@code usedBy} lies on (null: the file system), each with what it lies on in turn. */
    private String stack(String usedBy, boolean described) {
        List<String> parts = new ArrayList<>();
        for (Map<String, Object> device : devices) {
            if (!java.util.Objects.equals(device.get("used_by"), usedBy)) continue;
            String name = (String) device.get("name");
            String below = stack(name, described);
            parts.add(name + (described ? " (" + describe(device) + ")" : "") + (below.isEmpty() ? "" : " on " + below));
        }
        return String.join(" and ", parts);
    }

    /** What a device is, in words: its kind and model, size, rotation, scheduler, write cache and queue depth. */
    static String describe(Map<String, Object> device) {
        List<String> words = new ArrayList<>();
        Object model = device.get("model");
        words.add(model != null ? model.toString() : device.get("kind").toString());
        if (device.get("dm_name") != null) words.add("\"" + device.get("dm_name") + "\"");
        if (device.get("raid_level") != null) words.add(device.get("raid_level").toString());
        if (device.get("backing_file") != null) {
            words.add("backing file " + device.get("backing_file") + (device.get("backing_file_system") != null
                    ? " on " + device.get("backing_file_system") : ""));
        }
        if (device.get("size_bytes") instanceof Long size) words.add(Fmt.bytes(size));
        if (device.get("rotational") instanceof Boolean rotational) words.add(rotational ? "rotational" : "not rotational");
        if (device.get("scheduler") != null) words.add("scheduler " + device.get("scheduler"));
        if (device.get("write_cache") != null) words.add("write cache " + device.get("write_cache"));
        if (device.get("queue_depth") != null) {
            words.add("queue depth " + device.get("queue_depth") + (device.get("hardware_queues") instanceof Integer queues
                    ? " x " + queues + (queues == 1 ? " hardware queue" : " hardware queues") : ""));
        }
        if (device.get("nr_requests") != null) words.add("nr_requests " + device.get("nr_requests"));
        return String.join(", ", words);
    }

    /** What a file system without a block device is, by its type, or null for one that should have a device. */
    static String withoutDevice(String type) {
        if (type.equals("tmpfs") || type.equals("ramfs")) return "memory, no block device";
        if (type.equals("fuse") || type.startsWith("fuse.")) return "a FUSE file system, served by a process; its"
                + " storage is that process's";
        if (type.equals("overlay")) return "an overlay of folders, no block device of its own";
        if (type.startsWith("nfs") || type.equals("cifs") || type.equals("smb3") || type.equals("9p")) {
            return "a network or shared file system, no block device here";
        }
        return null;
    }

    /** The devices of the file system of {@code mount}; {@code usedBy} is the device that lies on it, or null. */
    private void fileSystem(Mount mount, String usedBy) {
        Path sys = null;
        if (!mount.device().startsWith("0:")) {
            sys = link(root.resolve("sys/dev/block/" + mount.device()));
        } else if (mount.source().startsWith("/dev/mapper/")) {
            sys = mapped(mount.source().substring("/dev/mapper/".length()));
        } else if (mount.source().startsWith("/dev/")) {
            // A file system on several devices (btrfs) has a device number of its own; its source names one.
            sys = link(root.resolve("sys/class/block/" + mount.source().substring("/dev/".length())));
        }
        if (sys != null) device(sys, usedBy);
    }

    /** Adds the device whose folder in /sys is {@code sys}, then what it lies on. */
    private void device(Path sys, String usedBy) {
        if (devices.size() >= MOST_DEVICES || sys == null || !Files.isDirectory(sys)) return;
        String name = sys.getFileName().toString();
        for (Map<String, Object> known : devices) {
            if (known.get("name").equals(name)) return;
        }
        Map<String, Object> device = new LinkedHashMap<>();
        device.put("name", name);
        device.put("used_by", usedBy);
        devices.add(device);
        if (Files.exists(sys.resolve("partition"))) {
            device.put("kind", "partition");
            putSize(device, sys);
            device(sys.getParent(), name);
            return;
        }
        String kind = kind(name, sys);
        device.put("kind", kind);
        String model = model(sys, kind);
        if (model != null) device.put("model", model);
        putSize(device, sys);
        String rotational = read(sys.resolve("queue/rotational"));
        if (rotational != null) device.put("rotational", rotational.equals("1"));
        String scheduler = scheduler(read(sys.resolve("queue/scheduler")));
        if (scheduler != null) device.put("scheduler", scheduler);
        String cache = read(sys.resolve("queue/write_cache"));
        if (cache != null) device.put("write_cache", cache);
        Long depth = number(read(sys.resolve("device/queue_depth")));
        String depthFrom = "device/queue_depth";
        int queues = hardwareQueues(sys);
        if (depth == null && queues > 0) {
            depth = number(read(sys.resolve("mq/0/nr_tags")));
            depthFrom = "mq/0/nr_tags";
        }
        if (depth != null) {
            device.put("queue_depth", depth);
            device.put("queue_depth_from", depthFrom);
        }
        if (queues > 0) device.put("hardware_queues", queues);
        Long requests = number(read(sys.resolve("queue/nr_requests")));
        if (requests != null) device.put("nr_requests", requests);
        device.put("sysfs", "/" + root.relativize(sys));
        switch (kind) {
            case "loop device" -> loop(device, sys, name);
            case "device-mapper", "md RAID" -> {
                if (kind.equals("device-mapper")) putText(device, "dm_name", sys.resolve("dm/name"));
                if (kind.equals("md RAID")) putText(device, "raid_level", sys.resolve("md/level"));
                for (String slave : list(sys.resolve("slaves"))) device(link(root.resolve("sys/class/block/" + slave)), name);
            }
            default -> { }
        }
    }

    /** A loop device's backing file, and the devices of the file system that holds it. */
    private void loop(Map<String, Object> device, Path sys, String name) {
        String file = read(sys.resolve("loop/backing_file"));
        if (file == null) return;
        if (file.endsWith(" (deleted)")) file = file.substring(0, file.length() - " (deleted)".length());
        device.put("backing_file", file);
        Mount holder = mountOf(file);
        if (holder == null) return;
        device.put("backing_file_system", holder.type());
        fileSystem(holder, name);
    }

    private static String kind(String name, Path sys) {
        if (name.startsWith("loop")) return "loop device";
        if (Files.isDirectory(sys.resolve("dm"))) return "device-mapper";
        if (Files.isDirectory(sys.resolve("md"))) return "md RAID";
        if (name.startsWith("zram")) return "compressed RAM disk";
        if (name.startsWith("ram")) return "RAM disk";
        if (name.startsWith("nbd")) return "network block device";
        return "disk";
    }

    /** The device's model as /sys has it; a virtio disk has none and is named as such. */
    private static String model(Path sys, String kind) {
        String model = read(sys.resolve("device/model"));
        if (model != null && !model.isEmpty()) {
            String vendor = read(sys.resolve("device/vendor"));
            return vendor != null && !vendor.isEmpty() && !vendor.startsWith("0x") && !model.startsWith(vendor)
                    ? vendor + " " + model : model;
        }
        if (kind.equals("disk") && sys.toString().contains("/virtio")) return "virtio block device";
        return null;
    }

    /** The scheduler in use: the one in brackets ("none [mq-deadline] kyber"), or the only one named. */
    static String scheduler(String line) {
        if (line == null || line.isEmpty()) return null;
        int open = line.indexOf('[');
        int close = line.indexOf(']');
        if (open >= 0 && close > open) return line.substring(open + 1, close);
        return line.contains(" ") ? null : line;
    }

    private static int hardwareQueues(Path sys) {
        int queues = 0;
        for (String entry : list(sys.resolve("mq"))) queues += entry.matches("\\d+") ? 1 : 0;
        return queues;
    }

    private static void putSize(Map<String, Object> device, Path sys) {
        Long sectors = number(read(sys.resolve("size")));
        // /sys gives the size in 512-byte sectors, whatever the device's own sector size.
        if (sectors != null) device.put("size_bytes", sectors * 512);
    }

    private static void putText(Map<String, Object> device, String key, Path file) {
        String text = read(file);
        if (text != null && !text.isEmpty()) device.put(key, text);
    }

    /** The device-mapper device named {@code name} (dm/name), or null. */
    private Path mapped(String name) {
        for (String entry : list(root.resolve("sys/block"))) {
            Path sys = link(root.resolve("sys/block/" + entry));
            if (sys != null && name.equals(read(sys.resolve("dm/name")))) return sys;
        }
        return null;
    }

    /** The mount that holds {@code path}: the longest mount point above it, the later of two equal ones. */
    Mount mountOf(String path) {
        Mount best = null;
        for (Mount mount : mounts) {
            boolean above = mount.point().equals("/") || path.equals(mount.point()) || path.startsWith(mount.point() + "/");
            if (above && (best == null || mount.point().length() >= best.point().length())) best = mount;
        }
        return best;
    }

    /** The lines of root/proc/self/mountinfo that parse. */
    static List<Mount> readMounts(Path root) {
        List<Mount> mounts = new ArrayList<>();
        String text = read(root.resolve("proc/self/mountinfo"));
        if (text == null) return mounts;
        for (String line : text.split("\n")) {
            // id parent major:minor root mount-point options [optional fields...] - type source super-options
            List<String> fields = List.of(line.split(" "));
            int dash = fields.indexOf("-");
            if (dash < 6 || dash + 2 >= fields.size()) continue;
            mounts.add(new Mount(unescape(fields.get(4)), fields.get(2), fields.get(dash + 1), unescape(fields.get(dash + 2))));
        }
        return mounts;
    }

    /** A mount table field with its octal escapes of blank, tab, line feed and backslash undone. */
    static String unescape(String field) {
        return field.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
    }

    /**
     * Where the link {@code link} points, below the root: a relative target
     * from the link's folder, an absolute one from the root; null when it is
     * no link or its target is missing.
     */
    private Path link(Path link) {
        try {
            if (!Files.isSymbolicLink(link)) return Files.isDirectory(link) ? link : null;
            Path target = Files.readSymbolicLink(link);
            Path resolved = target.isAbsolute() ? root.resolve(target.toString().substring(1))
                    : link.getParent().resolve(target);
            resolved = resolved.normalize();
            return resolved.startsWith(root) && Files.isDirectory(resolved) ? resolved : null;
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
    }

    private static List<String> list(Path folder) {
        if (!Files.isDirectory(folder)) return List.of();
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.map(p -> p.getFileName().toString()).sorted().toList();
        } catch (IOException e) {
            return List.of();
        }
    }

    /** A small file of /proc or /sys, trimmed, or null when it cannot be read. */
    static String read(Path file) {
        try {
            if (!Files.isRegularFile(file)) return null;
            byte[] bytes;
            try (var in = Files.newInputStream(file)) {
                // The files read here are a line or a table; a bound keeps an odd one from filling the memory.
                bytes = in.readNBytes(1 << 20);
            }
            return new String(bytes, StandardCharsets.UTF_8).trim();
        } catch (IOException e) {
            return null;
        }
    }

    static Long number(String text) {
        if (text == null) return null;
        try {
            return Long.parseLong(text.trim().toLowerCase(Locale.ROOT));
        } catch (NumberFormatException e) {
            return null;
        }
    }
}

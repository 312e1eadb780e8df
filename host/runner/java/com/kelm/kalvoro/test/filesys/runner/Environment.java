package com.kelm.kalvoro.test.filesys.runner;

import com.fasterxml.jackson.databind.JsonNode;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * What a run's figures depend on besides the storage's file system: the
 * block devices under the storage (BlockDevices), the memory size (a read
 * is cached, a write buffered), the CPUs, the kernel's dirty-page settings
 * and the load average just before and just after the test. Read from
 * /proc and /sys below a root folder ("/" for a run; a prepared tree in the
 * tests), outside the sandbox, so the values are the machine's.
 *
 * The load note: the machine's load mattered when the 1-minute load
 * average before the test exceeded the CPU count (every CPU had work
 * waiting when the test started), or when it rose during the test by more
 * than the test's own share (its threads, and one for the host and the
 * runner): other work ran beside the test.
 */
final class Environment {
    /** The kernel's dirty-page settings, in /proc/sys/vm, with the unit of each in its key. */
    static final String[][] DIRTY = {
        {"dirty_ratio", "vm_dirty_ratio_percent"},
        {"dirty_background_ratio", "vm_dirty_background_ratio_percent"},
        {"dirty_expire_centisecs", "vm_dirty_expire_centisecs"},
        {"dirty_writeback_centisecs", "vm_dirty_writeback_centisecs"},
        {"dirty_bytes", "vm_dirty_bytes"},
        {"dirty_background_bytes", "vm_dirty_background_bytes"},
    };
    static final String LOAD_RULE = "the load note appears when the 1-minute load average before the test exceeded the"
            + " CPU count, or when it rose during the test by more than the test's own threads and one";

    private final Path root;
    /** What lies between the test's /sdcard and the devices, top first ("the forgetful storage over ..."). */
    private final List<String> layers;
    /** The same by short names: "forgetful storage (honest)", "tmpfs of 2g". */
    private final List<String> layerNames;
    /** The devices under the storage, or null when the storage is memory of the sandbox's own. */
    final BlockDevices devices;
    /** The threads of the test, which add to the load themselves. */
    final int ownThreads;
    final String cpuModel;
    final Integer cpuCount;
    final Long memoryBytes;
    final Map<String, Long> dirty = new LinkedHashMap<>();
    final double[] loadBefore;
    double[] loadAfter;

    /**
     * Reads the machine below {@code root}; {@code devicePath} is the real
     * path whose devices are followed (null: the storage is memory and has
     * none), {@code layers} what lies above that path, each in words and by a short name.
     */
    Environment(Path root, List<String[]> layers, String devicePath, int ownThreads) {
        this.root = root;
        this.layers = layers.stream().map(layer -> layer[0]).toList();
        this.layerNames = layers.stream().map(layer -> layer[1]).toList();
        this.devices = devicePath == null ? null : BlockDevices.under(root, devicePath);
        this.ownThreads = ownThreads;
        String[] cpu = cpu(BlockDevices.read(root.resolve("proc/cpuinfo")));
        this.cpuModel = cpu[0];
        this.cpuCount = cpu[1] == null ? null : Integer.valueOf(cpu[1]);
        this.memoryBytes = memTotal(BlockDevices.read(root.resolve("proc/meminfo")));
        for (String[] setting : DIRTY) {
            dirty.put(setting[1], BlockDevices.number(BlockDevices.read(root.resolve("proc/sys/vm/" + setting[0]))));
        }
        this.loadBefore = load();
    }

    /**
     * The environment of a run: the storage as the runner chose it, with the
     * forgetful storage or the virtual machine above it; the devices of a
     * folder (and of the output folder, which holds a virtual machine's disk
     * image), none for a tmpfs.
     */
    static Environment of(RunOptions options, Storage storage, Path out) {
        com.kelm.kalvoro.test.filesys.device.DeviceChoice device =
                com.kelm.kalvoro.test.filesys.device.DeviceChoice.parse(options.device);
        List<String[]> layers = new ArrayList<>();
        String path = null;
        if (storage.virtualDisk != null) {
            layers.add(new String[] {"the virtual machine's disk: " + storage.virtualDisk + " on a raw image"
                    + " (boots/disk.img in the output folder) that the emulator writes back to its file; the guest's"
                    + " CPUs, memory and dirty-page settings are its own, not the ones below",
                "virtual disk (" + storage.virtualDisk + ")"});
            path = realPath(out);
        } else {
            if (device.layer() != null) layers.add(new String[] {device.layer().what(), device.layer().shortName()});
            if (storage.tmpfs != null) {
                layers.add(new String[] {"a tmpfs of " + storage.tmpfs + " that the sandbox makes: memory, no block"
                        + " device", "tmpfs of " + storage.tmpfs});
            } else {
                path = realPath(storage.folder);
            }
        }
        int threads = options.test == RunOptions.Test.API ? 1 : options.threads;
        return new Environment(Path.of("/"), layers, path, threads);
    }

    private static String realPath(Path folder) {
        try {
            return folder.toRealPath().toString();
        } catch (java.io.IOException e) {
            return folder.toAbsolutePath().normalize().toString();
        }
    }

    /** Reads the load average again, after the test. */
    void ended() {
        loadAfter = load();
    }

    /** The 1, 5 and 15-minute load averages of root/proc/loadavg, or null. */
    private double[] load() {
        String text = BlockDevices.read(root.resolve("proc/loadavg"));
        if (text == null) return null;
        String[] fields = text.split("\\s+");
        if (fields.length < 3) return null;
        try {
            return new double[] {Double.parseDouble(fields[0]), Double.parseDouble(fields[1]), Double.parseDouble(fields[2])};
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** The first processor's model name and the count of processors in /proc/cpuinfo (null where it has none). */
    static String[] cpu(String cpuinfo) {
        if (cpuinfo == null) return new String[] {null, null};
        String model = null;
        int count = 0;
        for (String line : cpuinfo.split("\n")) {
            int colon = line.indexOf(':');
            if (colon < 0) continue;
            String key = line.substring(0, colon).trim();
            String value = line.substring(colon + 1).trim();
            if (key.equals("processor")) count++;
            // x86 names the model per processor; other processors name the machine once.
            if (model == null && (key.equals("model name") || key.equals("Hardware") || key.equals("cpu model"))
                    && !value.isEmpty()) {
                model = value;
            }
        }
        return new String[] {model, count > 0 ? Integer.toString(count) : null};
    }

    private static Long memTotal(String meminfo) {
        if (meminfo == null) return null;
        for (String line : meminfo.split("\n")) {
            if (!line.startsWith("MemTotal:")) continue;
            Long kib = BlockDevices.number(line.substring("MemTotal:".length()).trim().split("\\s+")[0]);
            return kib == null ? null : kib * 1024;
        }
        return null;
    }

    /** The load note, or null when the load did not matter by the rule above (or was not read). */
    String loadNote() {
        if (loadBefore == null || cpuCount == null) return null;
        String cpus = cpuCount + (cpuCount == 1 ? " CPU" : " CPUs");
        List<String> why = new ArrayList<>();
        if (loadBefore[0] > cpuCount) {
            why.add("the 1-minute load average was " + load(loadBefore[0]) + " before the test, more than the " + cpus
                    + ": every CPU had work waiting when the test started");
        }
        if (loadAfter != null && loadAfter[0] - loadBefore[0] > ownThreads + 1) {
            why.add("it rose from " + load(loadBefore[0]) + " to " + load(loadAfter[0]) + " during the test, more than"
                    + " the test's own " + ownThreads + (ownThreads == 1 ? " thread" : " threads") + " and one: other"
                    + " work ran beside it");
        }
        if (why.isEmpty()) return null;
        return "Load: " + String.join("; ", why) + ". Other processes competed with the test for the CPUs and"
                + " perhaps the storage, so its times may be longer than the storage's own.";
    }

    /** The storage under /sdcard, top first, as one line. */
    String storageText() {
        List<String> parts = new ArrayList<>(layers);
        if (devices != null) parts.add(devices.text());
        return String.join(", over ", parts);
    }

    /** The storage under /sdcard by short names: "forgetful storage (honest), over ext4 on vda". */
    String stackNames() {
        List<String> parts = new ArrayList<>(layerNames);
        if (devices != null) parts.add(devices.names());
        return String.join(", over ", parts);
    }

    /** The summary's lines: the storage's devices, the machine and its load, the dirty-page settings. */
    List<String[]> lines() {
        List<String[]> lines = new ArrayList<>();
        lines.add(new String[] {"Device", storageText()});
        lines.add(new String[] {"Machine", machineText()});
        lines.add(new String[] {"Load", loadText()});
        lines.add(new String[] {"Dirty", dirtyText()});
        return lines;
    }

    String machineText() {
        return (cpuCount == null ? "CPU count unknown" : cpuCount + (cpuCount == 1 ? " CPU" : " CPUs")) + " ("
                + (cpuModel == null ? "model unknown" : cpuModel) + "), " + (memoryBytes == null ? "memory size unknown"
                        : Fmt.bytes(memoryBytes) + " of memory");
    }

    String loadText() {
        return "1-minute load average " + (loadBefore == null ? "unknown" : load(loadBefore[0])) + " before the test, "
                + (loadAfter == null ? "unknown" : load(loadAfter[0])) + " after it"
                + (cpuCount == null ? "" : ", on " + cpuCount + (cpuCount == 1 ? " CPU" : " CPUs"));
    }

    String dirtyText() {
        List<String> parts = new ArrayList<>();
        for (String[] setting : DIRTY) {
            Long value = dirty.get(setting[1]);
            // The byte limits are 0 unless set, and then stand in for the ratios.
            if (setting[0].endsWith("_bytes") && (value == null || value == 0)) continue;
            String unit = setting[1].endsWith("_percent") ? " %" : setting[1].endsWith("_centisecs")
                    ? " cs" + (value == null ? "" : " (" + Fmt.figure(value / 100.0) + " s)") : " bytes";
            parts.add("vm." + setting[0] + " " + (value == null ? "unknown" : value + unit));
        }
        return String.join(", ", parts);
    }

    private static String load(double value) {
        return String.format(Locale.ROOT, "%.2f", value);
    }

    /** The environment for summary.json: values as /proc and /sys give them, units in the keys, null where unknown. */
    Map<String, Object> facts() {
        Map<String, Object> facts = new LinkedHashMap<>();
        facts.put("storage_stack", storageText());
        facts.put("storage_stack_names", stackNames());
        facts.put("storage_devices", devices == null ? List.of() : devices.devices);
        facts.put("cpu_model", cpuModel);
        facts.put("cpu_count", cpuCount);
        facts.put("memory_total_bytes", memoryBytes);
        facts.put("load_average_before", loadMap(loadBefore));
        facts.put("load_average_after", loadMap(loadAfter));
        String note = loadNote();
        facts.put("load_high", note != null);
        facts.put("load_note", note);
        facts.put("load_rule", LOAD_RULE);
        facts.put("test_threads", ownThreads);
        facts.putAll(dirty);
        return facts;
    }

    private static Map<String, Object> loadMap(double[] load) {
        if (load == null) return null;
        Map<String, Object> map = new LinkedHashMap<>();
        map.put("1min", load[0]);
        map.put("5min", load[1]);
        map.put("15min", load[2]);
        return map;
    }

    /**
     * The rows that compare sets side by side, from a summary.json's
     * "environment" (a run without one gives "-"): the storage stack, the
     * lowest devices' model, size, rotation, scheduler, write cache and
     * queue depth, the CPUs, memory, dirty-page settings and load.
     */
    static Map<String, String> compareRows(JsonNode environment) {
        Map<String, String> rows = new LinkedHashMap<>();
        rows.put("storage_stack", text(environment.path("storage_stack_names")));
        List<JsonNode> lowest = new ArrayList<>();
        for (JsonNode device : environment.path("storage_devices")) {
            boolean holdsOthers = false;
            for (JsonNode other : environment.path("storage_devices")) {
                holdsOthers |= other.path("used_by").asText("").equals(device.path("name").asText());
            }
            if (!holdsOthers) lowest.add(device);
        }
        for (String key : List.of("name", "model", "size_bytes", "rotational", "scheduler", "write_cache", "queue_depth",
                "nr_requests")) {
            List<String> values = new ArrayList<>();
            for (JsonNode device : lowest) values.add(text(device.path(key)));
            rows.put("device_" + key, values.isEmpty() ? "-" : String.join(" + ", values));
        }
        for (String key : List.of("cpu_model", "cpu_count", "memory_total_bytes")) rows.put(key, text(environment.path(key)));
        for (String[] setting : DIRTY) rows.put(setting[1], text(environment.path(setting[1])));
        rows.put("load_average_1min_before", text(environment.path("load_average_before").path("1min")));
        rows.put("load_average_1min_after", text(environment.path("load_average_after").path("1min")));
        rows.put("load_high", text(environment.path("load_high")));
        return rows;
    }

    /** The compare rows that are measurements, not settings: they differ from run to run and are not marked. */
    static final List<String> MEASURED = List.of("load_average_1min_before", "load_average_1min_after");

    private static String text(JsonNode node) {
        return node.isMissingNode() || node.isNull() ? "-" : node.asText();
    }
}

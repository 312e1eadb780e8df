package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.HostCommand;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Where the boots of a series record their calls' latencies (./run
 * --latency): the latency wrapper (host/latency) that every boot's host JVM
 * preloads, and the records' folder, in which each boot writes into a
 * folder of its own, "boot-N/" ("trial-K/boot-N/" with several trials). A
 * boot's records are thus told apart by its folder, not by its process id:
 * a later boot may get the id of an earlier one, and the guests of a
 * virtual machine start alike, often with the same one.
 */
public record LatencyRecording(Path wrapper, Path folder) {
    /**
     * What the runner gives the series' JVM (the system properties of
     * {@link HostCommand}), or null when it does not record latencies.
     */
    public static LatencyRecording fromProperties() {
        String wrapper = System.getProperty(HostCommand.LATENCY_WRAPPER_PROPERTY);
        String folder = System.getProperty(HostCommand.LATENCY_DIR_PROPERTY);
        if (wrapper == null || folder == null) return null;
        return new LatencyRecording(Paths.get(wrapper), Paths.get(folder));
    }

    /** The recording of trial {@code trial} of {@code trials}: its own folder when there are several. */
    LatencyRecording trial(int trial, int trials) {
        return trials == 1 ? this : new LatencyRecording(wrapper, folder.resolve("trial-" + trial));
    }

    /** The folder of boot {@code boot}'s records, made when missing. */
    Path bootFolder(int boot) throws IOException {
        return Files.createDirectories(folder.resolve("boot-" + boot));
    }
}

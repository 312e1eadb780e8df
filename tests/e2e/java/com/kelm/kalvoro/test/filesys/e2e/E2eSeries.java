package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.BootPlan;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.Device;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.device.Found;
import com.kelm.kalvoro.test.filesys.device.Series;
import com.kelm.kalvoro.test.filesys.device.SeriesProcesses;
import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * A sync-reboot series run by a test in its own JVM, through the engine's
 * one boot loop (Series) on this sandbox's /sdcard: every boot a host JVM
 * with -Xcheck:jni, its files in the case's scratch folder.
 */
public final class E2eSeries {
    public static final List<String> CHECKED_JVM = List.of("-Xcheck:jni", "-XX:+DisplayVMOutputToStderr");

    /**
     * What a case does to the storage after each power-on, before the boot
     * that follows: {@code after(0)} before boot 1, {@code after(N)} after
     * boot N's power-on has looked.
     */
    public interface Between {
        void after(int boot) throws IOException;
    }

    private E2eSeries() {}

    /**
     * The virtual machine's device {@code name}; on a machine that lacks
     * what it needs (its packages, or root for its 9p export of the host's
     * root) the case ends as skipped (exit status 77), naming what is missing.
     */
    public static DeviceChoice machineOrSkip(String name) {
        DeviceChoice device = DeviceChoice.parse(name);
        List<String> missing = device.missing(build().getParent(), build());
        if (!missing.isEmpty() || !"root".equals(System.getProperty("user.name"))) {
            System.out.println("SKIPPED: " + (missing.isEmpty() ? "the machine's 9p export of the host's root needs"
                    + " root" : missing.get(0)));
            System.exit(77);
        }
        return device;
    }

    /** The build folder, the one that holds the library this JVM loads. */
    public static Path build() {
        return Paths.get(System.getProperty("filesys.library")).toAbsolutePath().getParent();
    }

    /**
     * Runs one series of {@code threads} workers, round limit {@code times}
     * and write volume {@code sizeMB} on {@code device}, the boots' files in
     * {@code work} and their log in {@code logcat}; {@code maxBoots} null
     * for the cut rule's limit.
     */
    public static Series.Trial run(DeviceChoice device, String name, int threads, int times, int sizeMB, CutRules.Row cut,
            Path work, Path logcat, Long maxBoots, Series.Output output) throws IOException, InterruptedException {
        BootPlan plan = new BootPlan(name, threads, times, sizeMB, CHECKED_JVM, null);
        Series series = new Series(device, plan, cut, work, logcat, build(), build().getParent(), new SeriesProcesses(),
                output, System.err);
        if (maxBoots != null) series.maxBoots(maxBoots);
        return series.run().get(0);
    }

    /** The series on the plain storage, cut at the restart requests, its files in {@code dir} (boots/, series.logcat). */
    public static Series.Trial plain(Path dir, String name, int threads, int times, int sizeMB, Between between)
            throws IOException, InterruptedException {
        return run(plainWith(between), name, threads, times, sizeMB, CutRules.parse(CutRules.DEFAULT),
                dir.resolve("boots"), dir.resolve("series.logcat"), null, new Series.Output() {});
    }

    /** The plain storage, with {@code between} run after each power-on (there the storage may be changed). */
    public static DeviceChoice plainWith(Between between) {
        return changed(DeviceChoice.plain(), between);
    }

    /** {@code device}, with {@code between} run after each power-on (there its storage may be changed). */
    public static DeviceChoice changed(DeviceChoice device, Between between) {
        return device.withMaker(context -> {
            Device made = device.make(context);
            return new Device() {
                private int booted;

                @Override
                public boolean losesUnsyncedData() {
                    return made.losesUnsyncedData();
                }

                @Override
                public Found powerOn() throws IOException, InterruptedException {
                    Found found = made.powerOn();
                    between.after(booted);
                    return found;
                }

                @Override
                public BootEnd boot(int boot, BootPlan plan, CutPoint cut) throws IOException, InterruptedException {
                    booted = boot;
                    return made.boot(boot, plan, cut);
                }

                @Override
                public Found survey() throws IOException, InterruptedException {
                    return made.survey();
                }

                @Override
                public void release(boolean passed) throws IOException, InterruptedException {
                    made.release(passed);
                }
            };
        });
    }
}

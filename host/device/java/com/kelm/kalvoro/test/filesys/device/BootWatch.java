package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.concurrent.TimeUnit;

/**
 * Watches a running boot until it ends: its log records as they come, and
 * its cut point, which {@code cutNow} carries out once (the device's way of
 * taking the power: SIGKILL of the host, a reset of the machine). Every
 * device watches its boots this way, so a cut point means the same on each.
 */
final class BootWatch {
    /** When the watch saw the boot's first log record (System.nanoTime, -1: none), its end, and whether it cut. */
    long firstRecordNanos = -1;
    long endNanos;
    boolean cutFired;

    private BootWatch() {}

    /** From the boot's first log record to its end, or -1 when it logged nothing. */
    long roundMillis() {
        return firstRecordNanos < 0 ? -1 : TimeUnit.NANOSECONDS.toMillis(endNanos - firstRecordNanos);
    }

    /**
     * Watches {@code boot} with the log {@code log} (the boot's records from
     * its first on), looking every {@code tickMillis} ms (and exactly at a
     * cut's moment); {@code eachTick} runs before each look (null: nothing).
     */
    static BootWatch watch(Process boot, LogFollower log, CutPoint cut, long tickMillis, Runnable eachTick,
            Runnable cutNow) throws InterruptedException {
        BootWatch watch = new BootWatch();
        boolean done = false;
        while (!done) {
            long wait = tickMillis;
            if (!watch.cutFired && watch.firstRecordNanos >= 0 && cut.dueAfter() >= 0) {
                long due = watch.firstRecordNanos + TimeUnit.MILLISECONDS.toNanos(cut.dueAfter()) - System.nanoTime();
                wait = Math.max(0, Math.min(wait, TimeUnit.NANOSECONDS.toMillis(due)));
            }
            done = boot.waitFor(wait, TimeUnit.MILLISECONDS);
            long now = System.nanoTime();
            if (done) watch.endNanos = now;
            if (eachTick != null) eachTick.run();
            for (String line : log.poll()) {
                if (watch.firstRecordNanos < 0) watch.firstRecordNanos = now;
                if (watch.cutFired) continue;
                LogcatRecord record;
                try {
                    record = LogcatRecord.parse(line);
                } catch (IllegalArgumentException e) {
                    continue;  // not a whole record
                }
                if (!cut.dueAt(record)) continue;
                // A host that ended itself at the line (a cut point's host line) was cut there all the same.
                if (done) watch.cutFired = true;
                else watch.fire(cutNow);
            }
            if (!done && !watch.cutFired && watch.firstRecordNanos >= 0 && cut.dueAfter() >= 0
                    && now - watch.firstRecordNanos >= TimeUnit.MILLISECONDS.toNanos(cut.dueAfter())) {
                watch.fire(cutNow);
            }
        }
        return watch;
    }

    private void fire(Runnable cutNow) {
        cutFired = true;
        cutNow.run();
    }
}

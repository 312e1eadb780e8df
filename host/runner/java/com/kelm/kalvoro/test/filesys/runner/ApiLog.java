package com.kelm.kalvoro.test.filesys.runner;

import com.kelm.kalvoro.test.filesys.host.LogLines;
import java.util.ArrayList;
import java.util.List;

/**
 * The file API test's log read line by line: the one reader of its lines,
 * for the progress line while the test runs and for the report after it.
 * Feed it the messages of the test's tag in order; it keeps the passes and
 * each item's run (logged time, failures, whether a stop cut it), the item
 * in progress, the failures counted (every item failure line except the
 * flush item's open failure), the folder checks that failed, the start
 * banner, the stop and the finish.
 */
final class ApiLog {
    static final int ITEM_COUNT = LogLines.ITEMS.size();

    /** One item's run in one pass. */
    static final class ItemRun {
        Long logTimeUs;
        long timeUs;
        int failures;
        boolean cut;
        boolean timed;

        /** ok, failed (counted a failure), cut (a stop ended it early) or not-run. */
        String status() {
            if (!timed) return "not-run";
            if (cut) return "cut";
            return failures > 0 ? "failed" : "ok";
        }

        boolean counts() {
            return timed && !cut && failures == 0;
        }
    }

    /** One timing pass. */
    static final class Pass {
        final long index;
        final ItemRun[] items = new ItemRun[ITEM_COUNT];
        Long passTimeUs;
        boolean stopped;
        boolean ended;

        Pass(long index) {
            this.index = index;
            for (int i = 0; i < ITEM_COUNT; i++) items[i] = new ItemRun();
        }

        boolean complete() {
            for (ItemRun run : items) {
                if (!run.timed || run.cut) return false;
            }
            return true;
        }

        long itemTotalUs() {
            long total = 0;
            for (ItemRun run : items) total += run.timed ? run.timeUs : 0;
            return total;
        }

        int failures() {
            int total = 0;
            for (ItemRun run : items) total += run.failures;
            return total;
        }
    }

    final List<Pass> passes = new ArrayList<>();
    boolean started;
    boolean finished;
    boolean stopSeen;
    int onceFlag = -1;
    int testMinutes;
    long failures;
    long failuresOutsideItems;
    final List<String> failureLines = new ArrayList<>();
    final List<String> folderLines = new ArrayList<>();
    /** Items the log names that the table does not have. */
    final List<String> unknownItems = new ArrayList<>();
    private Pass pass;
    private ItemRun open;
    private String openItem;
    /** The item that the progress line shows: the last one named in the pass, until the next pass or the finish. */
    private String shownItem;

    /** Reads the next message of the test. */
    void add(String message) {
        int[] banner = LogLines.startBanner(message);
        long index = LogLines.passIndex(message);
        String item = LogLines.item(message);
        Long time = LogLines.itemTime(message);
        Long passTime = LogLines.passTime(message);
        if (LogLines.isStart(message)) {
            started = true;
        } else if (banner != null) {
            onceFlag = banner[0];
            testMinutes = banner[1];
        } else if (LogLines.isOncePass(message) || index >= 0) {
            if (pass != null) pass.ended = true;
            pass = new Pass(index >= 0 ? index : 1);
            passes.add(pass);
            open = null;
            shownItem = null;
        } else if (item != null) {
            int at = LogLines.ITEMS.indexOf(item);
            if (pass == null) {
                pass = new Pass(passes.size() + 1);
                passes.add(pass);
            }
            shownItem = item;
            if (at < 0) {
                unknownItems.add(item);
                open = null;
            } else {
                open = pass.items[at];
                openItem = item;
            }
        } else if (time != null) {
            if (open != null) {
                open.logTimeUs = time;
                open.timeUs = time;
                open.timed = true;
                if (open == pass.items[ITEM_COUNT - 1]) pass.ended = true;
            }
            open = null;
            openItem = null;
        } else if (passTime != null) {
            if (pass != null) {
                pass.passTimeUs = passTime;
                pass.ended = true;
            }
        } else if (message.equals(LogLines.API_STOP)) {
            stopSeen = true;
            if (pass != null && !pass.ended) pass.stopped = true;
            if (open != null) open.cut = true;
        } else if (LogLines.isFolderCheck(message)) {
            folderLines.add(LogLines.oneLine(message));
        } else if (LogLines.isFinish(message)) {
            finished = true;
            shownItem = null;
            if (pass != null) pass.ended = true;
        } else if (LogLines.isApiFailure(message, openItem)) {
            failures++;
            if (open != null) {
                open.failures++;
            } else {
                failuresOutsideItems++;
            }
            if (failureLines.size() < 20) {
                failureLines.add((openItem != null ? openItem + ": " : "") + LogLines.oneLine(message));
            }
        }
    }

    /** The pass in progress (from 1), or 0 before the first. */
    long passIndex() {
        return pass == null ? 0 : pass.index;
    }

    /** The item the progress line shows, or null between passes. */
    String shownItem() {
        return shownItem;
    }
}

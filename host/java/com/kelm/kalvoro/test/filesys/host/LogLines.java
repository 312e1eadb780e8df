package com.kelm.kalvoro.test.filesys.host;

import java.util.List;
import java.util.regex.Matcher;

/**
 * What the host reads from the library's log lines: which line starts a
 * pass, an item or a round, which lines are counted failures, and the values
 * they carry. Messages are those of the logcat records, line feeds included.
 * The lines and their patterns are the {@link LibraryContract}'s; numbers are
 * read as the unsigned values the library wrote (show them with
 * {@link LibraryContract#show}).
 */
public final class LogLines {
    public static final String API_TAG = LibraryContract.API_TAG;
    public static final String SYNC_TAG = LibraryContract.SYNC_TAG;
    public static final List<String> ITEMS = LibraryContract.ITEMS;
    public static final List<String> BYTE_ITEMS = LibraryContract.BYTE_ITEMS;
    public static final String API_STOP = LibraryContract.API_STOP.format;
    public static final String SYNC_STOP = LibraryContract.SYNC_STOP.format;

    private LogLines() {}

    /** Group {@code group} of {@code m} as an unsigned number, or {@code orElse} when there is no match. */
    private static long number(Matcher m, int group, long orElse) {
        if (m == null) return orElse;
        Long value = LibraryContract.unsigned(m.group(group));
        return value == null ? orElse : value;
    }

    private static long[] pair(Matcher m) {
        if (m == null) return null;
        Long first = LibraryContract.unsigned(m.group(1));
        Long second = LibraryContract.unsigned(m.group(2));
        return first == null || second == null ? null : new long[] {first, second};
    }

    /** The once flag and minutes of the file API test's start banner, or null. */
    public static int[] startBanner(String message) {
        Matcher m = LibraryContract.API_START_BANNER.match(message);
        try {
            return m == null ? null : new int[] {Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2))};
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** The start line of either test (its entry point's first line). */
    public static boolean isStart(String message) {
        return LibraryContract.API_START.matches(message) || LibraryContract.SYNC_START.matches(message);
    }

    public static boolean isOncePass(String message) {
        return LibraryContract.API_ONCE_BANNER.matches(message);
    }

    /** The index of a repeating-mode pass banner (a 32-bit count), or -1. */
    public static long passIndex(String message) {
        return number(LibraryContract.API_PASS_BANNER.match(message), 1, -1);
    }

    /** The item name of a "test item:" line, or null. */
    public static String item(String message) {
        Matcher m = LibraryContract.API_ITEM.match(message);
        return m == null ? null : m.group(1);
    }

    /** The time of a "test time:" line (signed: a failed clock reads as negative), or null. */
    public static Long itemTime(String message) {
        Matcher m = LibraryContract.API_ITEM_TIME.match(message);
        if (m == null) return null;
        try {
            return Long.valueOf(m.group(1));
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** The pass time of a "#####date time:" line, or null. */
    public static Long passTime(String message) {
        Matcher m = LibraryContract.API_PASS_TIME.match(message);
        return m == null ? null : LibraryContract.unsigned(m.group(1));
    }

    public static boolean isFinish(String message) {
        return LibraryContract.API_FINISH.matches(message);
    }

    /** A failed folder check of either test: the folder was not made, or not removed. */
    public static boolean isFolderCheck(String message) {
        return LibraryContract.API_MKDIR_CHECK.matches(message) || LibraryContract.API_RMDIR_CHECK.matches(message);
    }

    /**
     * Whether a file API line is a counted failure, given the item that logged
     * it: every item failure line counts, except the flush item's open
     * failure and the rename item's failed existence check, which are only
     * logged.
     */
    public static boolean isApiFailure(String message, String item) {
        if (LibraryContract.API_MALLOC_FAILURE.matches(message)) return true;
        if (!LibraryContract.API_ITEM_FAILURE.matches(message)) return false;
        return !("flush".equals(item) && LibraryContract.API_OPEN_FAILURE.matches(message));
    }

    /**
     * Whether a sync test line is a counted failure: a worker's open, write,
     * flush, sync or close failure (the write failure has a second line,
     * "write Index", which is not counted again), a thread or an array that a
     * test case could not get, a state file that the once-step could not
     * store or that a sync-reboot start found damaged, or a sync-reboot round
     * whose check of the round before failed.
     */
    public static boolean isSyncFailure(String message) {
        return LibraryContract.SYNC_COUNTED_FAILURES.stream().anyMatch(line -> line.matches(message));
    }

    /** Lines of the sync test that say something went wrong, counted or not. */
    public static boolean isSyncError(String message) {
        return message.contains("ERROR") || isFolderCheck(message)
                || LibraryContract.SYNC_RESULT_OPEN_FAILURE.matches(message);
    }

    /** The round of a close-time "Loop:" line (a 32-bit count), or -1. */
    public static long loop(String message) {
        return number(LibraryContract.SYNC_LOOP.match(message), 1, -1);
    }

    /**
     * The round number of a sync-reboot "cur_times:" line, or -1 (a round
     * number is at most the 32-bit round limit plus one).
     */
    public static long curTimes(String message) {
        return number(LibraryContract.SYNC_CUR_TIMES.match(message), 1, -1);
    }

    /** Total and failures of the sync driver's "total times:" line, or null. */
    public static long[] totals(String message) {
        return pair(LibraryContract.SYNC_TOTALS.match(message));
    }

    /** Total and failures loaded from the counters file ("Read last test res"), or null. */
    public static long[] readCounters(String message) {
        return pair(LibraryContract.SYNC_READ_COUNTERS.match(message));
    }

    /** The folder (A or B) of a worker's "create Dir:" line, or null. */
    public static String createdFolder(String message) {
        Matcher m = LibraryContract.SYNC_CREATE_DIR.match(message);
        return m == null ? null : m.group(2);
    }

    /** The folder's path (/sdcard/.../sync_files/A) of a worker's "create Dir:" line, or null. */
    public static String createdFolderPath(String message) {
        Matcher m = LibraryContract.SYNC_CREATE_DIR.match(message);
        return m == null ? null : m.group(1);
    }

    /** The index of a sync-reboot worker's "pthread sync_running... index:" line, or -1. */
    public static int workerIndex(String message) {
        Matcher m = LibraryContract.SYNC_WORKER_RUNNING.match(message);
        try {
            return m == null ? -1 : Integer.parseInt(m.group(1));
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** True for a line that says a cycle's flush or sync failed, or any other worker error line. */
    public static boolean isWorkerError(String message) {
        return message.startsWith(LibraryContract.SYNC_ERROR_PREFIX);
    }

    /** The last type of a "delete_old_files TYPE:" line, or -1. */
    public static int deleteType(String message) {
        Matcher m = LibraryContract.SYNC_DELETE_TYPE.match(message);
        try {
            return m == null ? -1 : Integer.parseInt(m.group(1));
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** Thread index and close time of a worker's "close time:" line, or null. */
    public static long[] closeTime(String message) {
        return pair(LibraryContract.SYNC_CLOSE_TIME.match(message));
    }

    /** The printed average, the closed and the started threads of a close-time round's log line, or null. */
    public static String[] closeAverage(String message) {
        Matcher m = LibraryContract.SYNC_CLOSE_AVERAGE.match(message);
        return m == null ? null : new String[] {m.group(1), m.group(2), m.group(3)};
    }

    public static boolean isFirstRun(String message) {
        return LibraryContract.SYNC_FIRST_RUN.matches(message);
    }

    public static boolean isException(String message) {
        return LibraryContract.SYNC_EXCEPTION.matches(message);
    }

    public static boolean isJoin(String message) {
        return LibraryContract.SYNC_JOIN.matches(message);
    }

    /** The once-step's restart request of a sync-reboot worker. */
    public static boolean isReboot(String message) {
        return LibraryContract.SYNC_REBOOT.matches(message);
    }

    public static boolean isWriting(String message) {
        return LibraryContract.SYNC_WRITING.matches(message);
    }

    /** Thread index and the cycle's length in kB (units of 1024 bytes) of a "write_file ... len:" line, or null. */
    public static long[] writingLength(String message) {
        Matcher m = LibraryContract.SYNC_WRITING.match(message);
        Long kb = m == null ? null : LibraryContract.unsigned(m.group(2));
        return kb == null || m.group(1).length() > 9 ? null : new long[] {Long.parseLong(m.group(1)), kb};
    }

    /** A message without its trailing line feeds, for showing it on one line. */
    public static String oneLine(String message) {
        return message.strip().replace("\n", " ");
    }
}

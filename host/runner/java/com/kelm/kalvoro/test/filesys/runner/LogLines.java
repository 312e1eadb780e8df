package com.kelm.kalvoro.test.filesys.runner;

import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * What the runner reads from the library's log lines: which line starts a
 * pass, an item or a round, which lines are counted failures, and the values
 * they carry. Messages are those of the logcat records, line feeds included.
 */
final class LogLines {
    static final String API_TAG = "Kalvoro_filesys_api";
    static final String SYNC_TAG = "Kalvoro_filesys_sync";

    /** The fourteen items of a file API pass, in table order. */
    static final List<String> ITEMS = List.of("create", "access", "stat", "chmod", "rename", "flush", "utime", "sync",
            "write", "read", "remove", "unlink", "mkdir", "rmdir");
    /** The items that measure bytes (the seven large files) rather than 100 operations. */
    static final List<String> BYTE_ITEMS = List.of("write", "read");

    static final String API_STOP = "Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop start!";
    static final String SYNC_STOP = "Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!";

    private static final Pattern START_BANNER = Pattern.compile(" Start Test once_flag:(\\d+), test_minutes:(-?\\d+),");
    private static final Pattern PASS_BANNER = Pattern.compile("^#{46} Do Test:index:(\\d+) ");
    private static final Pattern ITEM = Pattern.compile("^test item:(.*)\n$");
    private static final Pattern ITEM_TIME = Pattern.compile("^test time:(-?\\d+)\n$");
    private static final Pattern PASS_TIME = Pattern.compile("^#####date time:(\\d+)\n$");
    private static final Pattern LOOP = Pattern.compile("^\\[syncTest\\]: #{20}: Loop: (\\d+)\n$");
    private static final Pattern CUR_TIMES = Pattern.compile("^\\[syncTest\\]: #{20}: cur_times: (\\d+)\n$");
    private static final Pattern TOTALS = Pattern.compile("^total times:(\\d+), fail times:(\\d+)\n$");
    private static final Pattern READ_COUNTERS = Pattern.compile("^#{8} Read last test res: toal=(\\d+), fail=(\\d+) \n$");
    private static final Pattern CREATE_DIR = Pattern.compile("^\\[syncTest\\]: INFO -- create Dir:.*/sync_files/([AB])\n$");
    private static final Pattern DELETE_TYPE = Pattern.compile("^\\[syncTest\\]: INFO: delete_old_files TYPE:(-?\\d+)\\. \n$");
    private static final Pattern CLOSE_TIME = Pattern.compile(
            "^\\[syncTest\\]: INFO -- file .*/sync_TestFile_(\\d+)\\.txt close time:(\\d+)\\.\n$");
    private static final Pattern CLOSE_AVERAGE = Pattern.compile(
            "^\\[syncTest\\]: #+ INFO: Do close function \\[avg time\\] : \\[([^\\]]*)\\], Test threads:\\[(\\d+)/(\\d+)\\]");

    private LogLines() {}

    /** The once flag and minutes of the file API test's start banner, or null. */
    static int[] startBanner(String message) {
        Matcher m = START_BANNER.matcher(message);
        return m.find() ? new int[] {Integer.parseInt(m.group(1)), Integer.parseInt(m.group(2))} : null;
    }

    static boolean isOncePass(String message) {
        return message.startsWith("#".repeat(46) + " Do once Test ");
    }

    /** The index of a repeating-mode pass banner, or -1. */
    static long passIndex(String message) {
        Matcher m = PASS_BANNER.matcher(message);
        return m.find() ? Long.parseLong(m.group(1)) : -1;
    }

    /** The item name of a "test item:" line, or null. */
    static String item(String message) {
        Matcher m = ITEM.matcher(message);
        return m.matches() ? m.group(1) : null;
    }

    /** The time of a "test time:" line, or null. */
    static Long itemTime(String message) {
        Matcher m = ITEM_TIME.matcher(message);
        return m.matches() ? Long.parseLong(m.group(1)) : null;
    }

    /** The pass time of a "#####date time:" line, or null. */
    static Long passTime(String message) {
        Matcher m = PASS_TIME.matcher(message);
        return m.matches() ? Long.parseLong(m.group(1)) : null;
    }

    static boolean isFinish(String message) {
        return message.startsWith("\n\n" + "#".repeat(40) + "    Finish Test ");
    }

    /** A failed folder check of either test: the folder was not made, or not removed. */
    static boolean isFolderCheck(String message) {
        return message.endsWith(" not exists, mkdir failed!") || message.endsWith(" exists, rmdir failed!");
    }

    /**
     * Whether a file API line is a counted failure, given the item that logged
     * it: every item failure line counts, except the flush item's open
     * failure and the rename item's failed existence check, which are only
     * logged.
     */
    static boolean isApiFailure(String message, String item) {
        if (message.equals("malloc failed...\n")) return true;
        if (!message.startsWith("### ERROR: ") && !message.startsWith("######## ERROR: ")) return false;
        if (!message.contains(", INFO:")) return false;  // "### ERROR: %s not exists"
        return !("flush".equals(item) && message.startsWith("### ERROR: open "));
    }

    /**
     * Whether a sync test line is a counted failure: a worker's open, write,
     * flush, sync or close failure (the write failure has a second line,
     * "write Index", which is not counted again), a thread or an array that a
     * test case could not get, a state file that the once-step could not
     * store or that a sync-reboot start found damaged, or a sync-reboot round
     * whose check of the round before failed.
     */
    static boolean isSyncFailure(String message) {
        return message.startsWith("[syncTest]: ERROR: open file ") || message.startsWith("[syncTest]: ERROR: write file ")
                || message.startsWith("[syncTest]: ERROR: flush file ")
                || message.startsWith("[syncTest]: ERROR: fsync file ")
                || message.startsWith("[syncTest]: ERROR: close file ")
                || message.startsWith("[syncTest]: ERROR: create thread ")
                || message.startsWith("[syncTest]: ERROR: malloc [")
                || message.startsWith("[syncTest]: ERROR: save state file ")
                || (message.startsWith("[syncTest]: ERROR: state file ") && message.contains(" damaged. INFO:"))
                || message.startsWith("[syncTest]: ERROR -- Failed to check write files");
    }

    /** Lines of the sync test that say something went wrong, counted or not. */
    static boolean isSyncError(String message) {
        return message.contains("ERROR") || isFolderCheck(message) || message.contains(" open fail ");
    }

    /** The round of a close-time "Loop:" line, or -1. */
    static long loop(String message) {
        Matcher m = LOOP.matcher(message);
        return m.matches() ? Long.parseLong(m.group(1)) : -1;
    }

    /** The round number of a sync-reboot "cur_times:" line, or -1. */
    static long curTimes(String message) {
        Matcher m = CUR_TIMES.matcher(message);
        return m.matches() ? Long.parseLong(m.group(1)) : -1;
    }

    /** Total and failures of the sync driver's "total times:" line, or null. */
    static long[] totals(String message) {
        Matcher m = TOTALS.matcher(message);
        return m.matches() ? new long[] {Long.parseLong(m.group(1)), Long.parseLong(m.group(2))} : null;
    }

    /** Total and failures loaded from the counters file ("Read last test res"), or null. */
    static long[] readCounters(String message) {
        Matcher m = READ_COUNTERS.matcher(message);
        return m.matches() ? new long[] {Long.parseLong(m.group(1)), Long.parseLong(m.group(2))} : null;
    }

    /** The folder (A or B) of a worker's "create Dir:" line, or null. */
    static String createdFolder(String message) {
        Matcher m = CREATE_DIR.matcher(message);
        return m.matches() ? m.group(1) : null;
    }

    /** The last type of a "delete_old_files TYPE:" line, or -1. */
    static int deleteType(String message) {
        Matcher m = DELETE_TYPE.matcher(message);
        return m.matches() ? Integer.parseInt(m.group(1)) : -1;
    }

    /** Thread index and close time of a worker's "close time:" line, or null. */
    static long[] closeTime(String message) {
        Matcher m = CLOSE_TIME.matcher(message);
        return m.matches() ? new long[] {Long.parseLong(m.group(1)), Long.parseLong(m.group(2))} : null;
    }

    /** The printed average, the closed and the started threads of a close-time round's log line, or null. */
    static String[] closeAverage(String message) {
        Matcher m = CLOSE_AVERAGE.matcher(message);
        return m.find() ? new String[] {m.group(1), m.group(2), m.group(3)} : null;
    }

    static boolean isFirstRun(String message) {
        return message.equals("[syncTest]INFO --- first sync_running...\n");
    }

    static boolean isException(String message) {
        return message.startsWith("[syncTest]: ERROR -- file exception Dir");
    }

    static boolean isWriting(String message) {
        return message.startsWith("[syncTest]: INFO write_file thread id:");
    }

    /** A message without its trailing line feeds, for showing it on one line. */
    static String oneLine(String message) {
        return message.strip().replace("\n", " ");
    }
}

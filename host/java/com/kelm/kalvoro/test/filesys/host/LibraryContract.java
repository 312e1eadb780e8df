package com.kelm.kalvoro.test.filesys.host;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * What the host relies on from the library, in one place: the log tags, the
 * fourteen items of a file API pass, the bytes a pass writes, the state
 * files' formats and letters, and the log lines that the host reads (the
 * library's format string beside the host's pattern for the message it
 * produces). Where the files lie is {@link DeviceStorage}'s.
 *
 * The library's side is its own source (base/log.h, the item table, the write
 * sizes, the log calls): the e2e case ContractCase compares every value here
 * with what a program linked with the library prints, checks that every
 * format below is a format the library logs, and that every pattern matches
 * the line its format produces. A change on either side fails that case.
 *
 * Every number the library writes into a log line or a state file is an
 * unsigned 64-bit value at most: read it with {@link #unsigned} and show it
 * with {@link #show}, so that a counter of 2^64 - 1 (what a stored -1 becomes)
 * is read and shown as written.
 */
public final class LibraryContract {
    public static final String API_TAG = "Kalvoro_filesys_api";
    public static final String SYNC_TAG = "Kalvoro_filesys_sync";

    /** The fourteen items of a file API pass, in table order. */
    public static final List<String> ITEMS = List.of("create", "access", "stat", "chmod", "rename", "flush", "utime",
            "sync", "write", "read", "remove", "unlink", "mkdir", "rmdir");
    /** The items that measure bytes (the seven large files) rather than {@link #FILES_PER_ITEM} operations. */
    public static final List<String> BYTE_ITEMS = List.of("write", "read");
    /** Files or folders per item. */
    public static final int FILES_PER_ITEM = 100;
    /** The sizes of the seven large files that every pass writes and reads, 4 B to 1 GiB. */
    public static final List<Long> WRITE_SIZES = List.of(4L, 4096L, 1048576L, 16777216L, 268435456L, 536870912L,
            1073741824L);
    /** Their sum, 1,896,878,084 bytes. */
    public static final long PASS_BYTES = WRITE_SIZES.stream().mapToLong(Long::longValue).sum();

    /** A worker's file name, formatted with its index. */
    public static final String TEST_FILE_NAME = "sync_TestFile_%d.txt";
    /** The flag file's one character: the last round wrote folder A, or folder B. */
    public static final String FLAG_WROTE_A = "1";
    public static final String FLAG_WROTE_B = "0";
    /**
     * The last type that a sync-reboot round reads from the flag file's first
     * byte (and logs in its "delete_old_files TYPE:" line): B was written
     * last, A was, or a first run.
     */
    public static final int LAST_TYPE_WROTE_B = 0;
    public static final int LAST_TYPE_WROTE_A = 1;
    public static final int LAST_TYPE_FIRST_RUN = 2;
    /** The counters file: "TOTAL,FAILURES", two unsigned decimal numbers and nothing else. */
    public static final String COUNTERS_FORMAT = "%lu,%lu";

    /**
     * The clock text that stamps some of the library's lines ("Time:%s"):
     * weekday, month, the day padded to three, hh:mm:ss with the local hour
     * plus eight, the year and a blank (which a line cut at its end may have lost).
     */
    public static final Pattern CLOCK_TEXT = Pattern.compile("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun"
            + "|Jul|Aug|Sep|Oct|Nov|Dec)[ \\d]{3} \\d{2}:\\d{2}:\\d{2} \\d{4}(?!\\d)");

    private static final List<LogLine> LINES = new ArrayList<>();
    /** A printf conversion of a log format. */
    private static final Pattern CONVERSION = Pattern.compile("%[-+ 0#]*\\d*(?:\\.\\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXcsfeEgG%]");

    /** One log line that the host reads. */
    public static final class LogLine {
        public final String tag;
        /** The format the library logs it with, line feeds included. */
        public final String format;
        /** Matches the message (by find: anchor it where the whole message counts). */
        public final Pattern pattern;
        /** Values for the format's %s conversions when the contract case builds a sample line. */
        public final List<String> sampleTexts;

        LogLine(String tag, String format, String pattern, String... sampleTexts) {
            this.tag = tag;
            this.format = format;
            this.pattern = Pattern.compile(pattern);
            this.sampleTexts = List.of(sampleTexts);
            LINES.add(this);
        }

        /** The matcher of {@code message} after a successful find, or null. */
        public Matcher match(String message) {
            Matcher m = pattern.matcher(message);
            return m.find() ? m : null;
        }

        public boolean matches(String message) {
            return pattern.matcher(message).find();
        }

        /**
         * The line's fixed head: its format with the first conversions
         * filled in by {@code values}, up to the next conversion ("[syncTest]:
         * INFO write_file thread id:0, len:" for 0). Every line the format
         * makes with those values contains it.
         */
        public String head(Object... values) {
            StringBuilder head = new StringBuilder();
            Matcher conversion = CONVERSION.matcher(format);
            int from = 0;
            int used = 0;
            while (conversion.find()) {
                head.append(format, from, conversion.start());
                from = conversion.end();
                if (conversion.group().equals("%%")) {
                    head.append('%');
                    continue;
                }
                if (used == values.length) return head.toString();
                head.append(values[used++]);
            }
            head.append(format.substring(from));
            return head.toString();
        }
    }

    private static final String FOLDER_A = "/sdcard/Kalvoro/filesys_sync/sync_files/A";

    private static LogLine api(String format, String pattern, String... sampleTexts) {
        return new LogLine(API_TAG, format, pattern, sampleTexts);
    }

    private static LogLine sync(String format, String pattern, String... sampleTexts) {
        return new LogLine(SYNC_TAG, format, pattern, sampleTexts);
    }

    // The file API test.
    public static final LogLine API_START = api("native %s start! test_mins=%d", "^native .* start! test_mins=(-?\\d+)\\z");
    public static final LogLine API_START_BANNER = api(
            "########################################    Start Test once_flag:%d, test_minutes:%d,%s   "
                    + "########################################\n\n\n",
            " Start Test once_flag:(\\d+), test_minutes:(-?\\d+),");
    public static final LogLine API_ONCE_BANNER = api(
            "############################################## Do once Test %s ######################################\n\n\n",
            "^#{46} Do once Test ");
    public static final LogLine API_PASS_BANNER = api(
            "############################################## Do Test:index:%u %s ######################################\n",
            "^#{46} Do Test:index:(\\d+) ");
    public static final LogLine API_ITEM = api("test item:%s\n", "^test item:(.*)\n$");
    public static final LogLine API_ITEM_TIME = api("test time:%lld\n", "^test time:(-?\\d+)\n$");
    public static final LogLine API_PASS_TIME = api("#####date time:%llu\n", "^#####date time:(\\d+)\n$");
    public static final LogLine API_FINISH = api(
            "\n\n########################################    Finish Test %s   ########################################\n\n\n",
            "^\n\n#{40}    Finish Test ");
    public static final LogLine API_STOP = api("Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop start!",
            "^Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop start!\\z");
    public static final LogLine API_MKDIR_CHECK = api("%s not exists, mkdir failed!", " not exists, mkdir failed!\\z");
    public static final LogLine API_RMDIR_CHECK = api("%s exists, rmdir failed!", " exists, rmdir failed!\\z");
    /** The failure line of most items (one of several formats with this head, "### " or "######## ", and tail). */
    public static final LogLine API_ITEM_FAILURE = api(
            "### ERROR: rename from %s to %s failed, INFO:%s.\n", "^#{3}(#{5})? ERROR: .*, INFO:");
    /** An item's open failure (only logged by the flush item). */
    public static final LogLine API_OPEN_FAILURE = api("### ERROR: open %s failed, INFO:%s.\n", "^### ERROR: open ");
    /** The rename item's existence check, only logged. */
    public static final LogLine API_NOT_EXISTS = api("### ERROR: %s not exists", "^### ERROR: [^,]* not exists\\z");
    public static final LogLine API_MALLOC_FAILURE = api("malloc failed...\n", "^malloc failed\\.\\.\\.\n$");

    // The sync test.
    public static final LogLine SYNC_START = sync(
            "native %s start! test_case=%d test_threads=%d test_times=%d test_size_MB=%d",
            "^native .* start! test_case=(-?\\d+) test_threads=(-?\\d+) test_times=(-?\\d+) test_size_MB=(-?\\d+)\\z");
    public static final LogLine SYNC_JOIN = sync("[syncTest]: thread join id:%d, Time :%s \n",
            "^\\[syncTest\\]: thread join id:");
    public static final LogLine SYNC_REBOOT = sync("[syncTest] INFO --- do_reboot . Time:%s\n",
            "^\\[syncTest\\] INFO --- do_reboot ");
    public static final LogLine SYNC_STOP = sync("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!",
            "^Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!\\z");
    public static final LogLine SYNC_MKDIR_CHECK = sync("%s not exists, mkdir failed!",
            " not exists, mkdir failed!\\z");
    public static final LogLine SYNC_TOTALS = sync("total times:%lu, fail times:%lu\n",
            "^total times:(\\d+), fail times:(\\d+)\n$");
    public static final LogLine SYNC_LOOP = sync("[syncTest]: ####################: Loop: %u\n",
            "^\\[syncTest\\]: #{20}: Loop: (\\d+)\n$");
    public static final LogLine SYNC_CUR_TIMES = sync(
            "[syncTest]: ####################: cur_times: %lu\n", "^\\[syncTest\\]: #{20}: cur_times: (\\d+)\n$");
    public static final LogLine SYNC_READ_COUNTERS = sync(
            "######## Read last test res: toal=%lu, fail=%lu \n", "^#{8} Read last test res: toal=(\\d+), fail=(\\d+) \n$");
    /** A worker's folder: group 1 the folder's path, group 2 its letter. */
    public static final LogLine SYNC_CREATE_DIR = sync("[syncTest]: INFO -- create Dir:%s\n",
            "^\\[syncTest\\]: INFO -- create Dir:(.*/sync_files/([AB]))\n$", FOLDER_A);
    /** A sync-reboot worker starts writing: group 1 its index (its file's number). */
    public static final LogLine SYNC_WORKER_RUNNING = sync(
            "[syncTest]: INFO -- pthread sync_running... index:%d. Time:%s\n",
            "^\\[syncTest\\]: INFO -- pthread sync_running\\.\\.\\. index:(\\d+)\\. Time:");
    public static final LogLine SYNC_DELETE_TYPE = sync("[syncTest]: INFO: delete_old_files TYPE:%d. \n",
            "^\\[syncTest\\]: INFO: delete_old_files TYPE:(-?\\d+)\\. \n$");
    public static final LogLine SYNC_CLOSE_TIME = sync("[syncTest]: INFO -- file %s close time:%llu.\n",
            "^\\[syncTest\\]: INFO -- file .*/sync_TestFile_(\\d+)\\.txt close time:(\\d+)\\.\n$",
            FOLDER_A + "/sync_TestFile_1.txt");
    public static final LogLine SYNC_CLOSE_AVERAGE = sync(
            "[syncTest]: ###################################### INFO: Do close function [avg time] : [%f], Test threads:"
                    + "[%u/%u] #############################################\n",
            "^\\[syncTest\\]: #+ INFO: Do close function \\[avg time\\] : \\[([^\\]]*)\\], Test threads:\\[(\\d+)/(\\d+)\\]");
    public static final LogLine SYNC_FIRST_RUN = sync("[syncTest]INFO --- first sync_running...\n",
            "^\\[syncTest\\]INFO --- first sync_running\\.\\.\\.\n$");
    public static final LogLine SYNC_EXCEPTION = sync(
            "[syncTest]: ERROR -- file exception Dir, Last Type:%d\n", "^\\[syncTest\\]: ERROR -- file exception Dir");
    /**
     * A worker's cycle has been written, right before its flush and fsync:
     * group 1 the worker's index, group 2 the cycle's length in units of 1024
     * bytes, group 3 its writing time in microseconds. The worker's next line
     * comes after the sync returned.
     */
    public static final LogLine SYNC_WRITING = sync(
            "[syncTest]: INFO write_file thread id:%d, len:%lu(kB), Deta:%llu(us) Time:%s\n",
            "^\\[syncTest\\]: INFO write_file thread id:(\\d+), len:(\\d+)\\(kB\\), Deta:(\\d+)\\(us\\) ");
    /** The once-step begins: the first worker to end its cycles stores the counters, then the flag. */
    public static final LogLine SYNC_ONCE_START = sync(
            "[syncTest]: INFO -- sync 100 times finish! thread num:%d, Time:%s\n",
            "^\\[syncTest\\]: INFO -- sync 100 times finish! thread num:(\\d+), ");
    /** The counters file is stored (its synced rename and the folder's fsync returned): group 1, 2 what it holds. */
    public static final LogLine SYNC_COUNTERS_STORED = sync("######## Write test res: toal=%lu, fail=%lu \n",
            "^#{8} Write test res: toal=(\\d+), fail=(\\d+) \n$");
    /** The flag file is stored, naming the folder the round wrote: group 1 its letter. */
    public static final LogLine SYNC_FLAG_STORED = sync("[syncTest]: INFO -- set type flag:%c, Time:%s\n",
            "^\\[syncTest\\]: INFO -- set type flag:([AB]), Time:");
    public static final LogLine SYNC_OPEN_FAILURE = sync("[syncTest]: ERROR: open file %s failed. INFO:%s \n",
            "^\\[syncTest\\]: ERROR: open file ");
    public static final LogLine SYNC_WRITE_FAILURE = sync(
            "[syncTest]: ERROR: write file %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: write file ");
    public static final LogLine SYNC_FSYNC_FAILURE = sync(
            "[syncTest]: ERROR: fsync file %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: fsync file ");
    public static final LogLine SYNC_CLOSE_FAILURE = sync(
            "[syncTest]: ERROR: close file %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: close file ");
    public static final LogLine SYNC_FLUSH_FAILURE = sync(
            "[syncTest]: ERROR: flush file %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: flush file ");
    public static final LogLine SYNC_CREATE_THREAD_FAILURE = sync(
            "[syncTest]: ERROR: create thread %d failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: create thread ");
    public static final LogLine SYNC_MALLOC_FAILURE = sync(
            "[syncTest]: ERROR: malloc [%lu] Bytes failed. \n", "^\\[syncTest\\]: ERROR: malloc \\[");
    public static final LogLine SYNC_SAVE_STATE_FAILURE = sync(
            "[syncTest]: ERROR: save state file %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: save state file ");
    public static final LogLine SYNC_FOLDER_FSYNC_FAILURE = sync(
            "[syncTest]: ERROR: fsync folder %s failed. INFO:%s \n", "^\\[syncTest\\]: ERROR: fsync folder ");
    public static final LogLine SYNC_STATE_DAMAGED = sync(
            "[syncTest]: ERROR: state file %s damaged. INFO:%s \n",
            "^\\[syncTest\\]: ERROR: state file .* damaged\\. INFO:");
    public static final LogLine SYNC_CHECK_FAILED = sync(
            "[syncTest]: ERROR -- Failed to check write files... before!, Time:%s\n",
            "^\\[syncTest\\]: ERROR -- Failed to check write files");
    public static final LogLine SYNC_RESULT_OPEN_FAILURE = sync(
            "--------------------------------filename %s open fail %s--------------------------------\n",
            " open fail ");

    /**
     * How every error line of a worker begins: the line that a worker logs
     * after a cycle instead of its next one when the cycle's flush or sync
     * failed is one ({@link #SYNC_SYNC_FAILURES}).
     */
    public static final String SYNC_ERROR_PREFIX = "[syncTest]: ERROR";
    /** The lines that say a cycle's flush or sync failed. */
    public static final List<LogLine> SYNC_SYNC_FAILURES = List.of(SYNC_FLUSH_FAILURE, SYNC_FSYNC_FAILURE);
    /** The unit of a cycle's length in a "write_file" line, and of every chunk: 1024 bytes. */
    public static final long CHUNK_UNIT = 1024;

    /** The sync test's lines that each stand for one counted failure. */
    public static final List<LogLine> SYNC_COUNTED_FAILURES = List.of(SYNC_OPEN_FAILURE, SYNC_WRITE_FAILURE,
            SYNC_FLUSH_FAILURE, SYNC_FSYNC_FAILURE, SYNC_CLOSE_FAILURE, SYNC_CREATE_THREAD_FAILURE, SYNC_MALLOC_FAILURE,
            SYNC_SAVE_STATE_FAILURE, SYNC_FOLDER_FSYNC_FAILURE, SYNC_STATE_DAMAGED, SYNC_CHECK_FAILED);

    /** Every line above, for the contract case. */
    public static final List<LogLine> LOG_LINES = Collections.unmodifiableList(LINES);

    /**
     * The texts on whose log call the host copies the result files (see
     * ResultCopies): the file API test's finish banner, the sync driver's
     * totals line and the close-time test's average line. Each is a fixed
     * piece of its line's format.
     */
    public static final String API_FINISH_TEXT = "    Finish Test ";
    public static final String SYNC_TOTALS_TEXT = "total times:";
    public static final String SYNC_CLOSE_AVERAGE_TEXT = "INFO: Do close function [avg time]";

    private LibraryContract() {}

    /**
     * A decimal number that the library wrote as an unsigned 64-bit value (its
     * bits in a long); null when {@code digits} is not one (empty, not digits,
     * or beyond 2^64 - 1).
     */
    public static Long unsigned(String digits) {
        if (digits == null || digits.isEmpty() || digits.length() > 20 || !digits.chars().allMatch(Character::isDigit)) {
            return null;
        }
        try {
            return Long.parseUnsignedLong(digits);
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** The last type of a flag file's content (null: no file). */
    public static int lastType(String flag) {
        if (flag != null && flag.startsWith(FLAG_WROTE_B)) return LAST_TYPE_WROTE_B;
        if (flag != null && flag.startsWith(FLAG_WROTE_A)) return LAST_TYPE_WROTE_A;
        return LAST_TYPE_FIRST_RUN;
    }

    /** An unsigned 64-bit value as the library writes it. */
    public static String show(long value) {
        return Long.toUnsignedString(value);
    }

    /**
     * The counters file's two numbers, read as the library reads them when the
     * whole content is in the format; null for any other content (the library
     * itself scans a prefix, so a damaged file is the caller's to report).
     */
    public static long[] counters(String content) {
        if (content == null) return null;
        int comma = content.indexOf(',');
        if (comma < 0) return null;
        Long total = unsigned(content.substring(0, comma));
        Long failures = unsigned(content.substring(comma + 1));
        return total == null || failures == null ? null : new long[] {total, failures};
    }
}

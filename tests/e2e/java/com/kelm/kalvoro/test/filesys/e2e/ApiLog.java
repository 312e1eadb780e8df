package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;

/** The file API test's log lines as the cases expect them. */
final class ApiLog {
    /** The thread on which the cases run apiTest (and syncTest). */
    static final String TEST_THREAD = "filesys-test";

    static final String[] ITEM_NAMES = LibraryContract.ITEMS.toArray(new String[0]);

    static final String STOP_LINE = LibraryContract.API_STOP.format;

    /** The clock text: weekday, month, day padded to three, hour:minute:second, year and a blank. */
    private static final String CLOCK = "[A-Z][a-z]{2} [A-Z][a-z]{2}[ 0-9][ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} ";

    private static final Pattern FINISH = banner("\n\n", 40, "    Finish Test ", CLOCK, "   ", 40, "\n\n\n");
    private static final Pattern ONCE = banner("", 46, " Do once Test ", CLOCK, " ", 38, "\n\n\n");
    private static final Pattern DATE_TIME = Pattern.compile(Pattern.quote("#####date time:") + "[0-9]+\n");

    private ApiLog() {}

    private static Pattern banner(String head, int before, String text, String variable, String tail, int after,
                                  String end) {
        return Pattern.compile(Pattern.quote(head + "#".repeat(before) + text) + variable
                + Pattern.quote(tail + "#".repeat(after) + end));
    }

    static String startLine(String name, int testMins) {
        return "native " + name + " start! test_mins=" + testMins;
    }

    static boolean isStartBanner(String line, int onceFlag, int minutes) {
        return banner("", 40, "    Start Test once_flag:" + onceFlag + ", test_minutes:" + minutes + ",", CLOCK,
                "   ", 40, "\n\n\n").matcher(line).matches();
    }

    static boolean isPassBanner(String line, int index) {
        return banner("", 46, " Do Test:index:" + index + " ", CLOCK, " ", 38, "\n").matcher(line).matches();
    }

    static boolean isOnceBanner(String line) {
        return ONCE.matcher(line).matches();
    }

    static boolean isFinishBanner(String line) {
        return FINISH.matcher(line).matches();
    }

    static boolean isDateTime(String line) {
        return DATE_TIME.matcher(line).matches();
    }

    /**
     * Checks that {@code lines} from {@code from} on hold one whole timing pass:
     * "test item:NAME\n" and "test time:N\n" for the fourteen items in table
     * order. Returns the fourteen times, or null when the lines are not a pass.
     */
    static long[] pass(List<String> lines, int from, String what) {
        long[] times = new long[ITEM_NAMES.length];
        for (int i = 0; i < ITEM_NAMES.length; i++) {
            int at = from + 2 * i;
            if (at + 1 >= lines.size()) {
                Checks.check(false, what + ": the log ends inside the pass, at item " + ITEM_NAMES[i]);
                return null;
            }
            if (!Checks.equal("test item:" + ITEM_NAMES[i] + "\n", lines.get(at), what + ": line " + at)) return null;
            Matcher time = LibraryContract.API_ITEM_TIME.match(lines.get(at + 1));
            if (!Checks.check(time != null, what + ": line " + (at + 1) + " is a time: " + lines.get(at + 1))) {
                return null;
            }
            times[i] = Long.parseLong(time.group(1));
        }
        return times;
    }

    /** The lines that begin with "test item:" or "test time:", in order. */
    static List<String> itemLines(List<String> lines) {
        return lines.stream().filter(l -> l.startsWith("test item:") || l.startsWith("test time:"))
                .collect(Collectors.toList());
    }
}

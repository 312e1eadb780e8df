package com.kelm.kalvoro.test.filesys.runner;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The summary of one run of a test, in every form the output folder holds,
 * with what the run counted and what else went wrong.
 */
abstract class TestReport {
    /** What else makes the run a failure: a failed folder check, an error state, a result that cannot be read. */
    final List<String> errors = new ArrayList<>();
    /** What the reader should know and is no failure: a stop, results taken from the log instead of a file. */
    final List<String> notes = new ArrayList<>();

    /** The test's name, as the first word of the summary ("File API test"). */
    abstract String title();

    /** One line on what ran: mode, passes or rounds, how it ended. */
    abstract String headline();

    /** The summary's text body (tables and notes), without the common head and verdict. */
    abstract String text();

    /** The CSV tables by file name; the first is summary.csv. */
    abstract Map<String, Csv> tables();

    /** The test's part of summary.json. */
    abstract Json.Obj json();

    /** The test's sections of report.html, charts included. */
    abstract String html();

    /** The failures the test counted. */
    long failures;
    /** True when the test started at all (its start line was logged). */
    boolean started;

    long failures() {
        return failures;
    }

    boolean ran() {
        return started;
    }
}

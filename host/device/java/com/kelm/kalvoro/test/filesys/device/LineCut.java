package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LibraryContract;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * --cut line:LINE or line:LINE@B: the first boot (from boot B on, by default 1, for the
 * clean-up's lines 2) that logs
 * the line loses its power right at it: the boot's host ends itself inside
 * that line's log call (HostMain --end-at-line), so the line is the boot's
 * last record and nothing of the thread that logged it comes after. Every
 * other boot loses its power at its restart request. The lines are points
 * of the protocol where unsynced or half-made state exists: a worker's n-th
 * "write_file" line (its cycle written, not yet synced; the cycles before it
 * claimed synced), each line of the once-step, and the steps of the round's
 * clean-up. A boot cut so repeats its round, so a series may have one boot
 * more than one cut at its restart requests.
 */
final class LineCut implements CutRule {
    static final String WORD = "line";

    /**
     * A line a cut can name: its text in the sync test's messages, which of
     * them in a boot (from 1), and the first boot it is looked for in by
     * default (2 for the clean-up's lines: a series' first boot has none).
     */
    record Line(String help, String text, long occurrence, int fromBoot) {}

    /** The named lines, in the order of the protocol. */
    static final Map<String, Line> LINES = lines();

    private static Map<String, Line> lines() {
        Map<String, Line> lines = new LinkedHashMap<>();
        String curTimes = LibraryContract.SYNC_CUR_TIMES.head();
        lines.put("round-start", new Line("the round's first \"cur_times\" line, before its check of the round before",
                curTimes, 1, 2));
        lines.put("clean-up-start", new Line("the \"delete_old_files TYPE\" line: the check done, the removals next",
                LibraryContract.SYNC_DELETE_TYPE.head(), 1, 2));
        lines.put("clean-up-end", new Line("the round's second \"cur_times\" line: the previous round removed, no"
                + " worker started, the flag not yet stored", curTimes, 2, 2));
        lines.put("once-start", new Line("the once-step's \"sync 100 times finish!\" line: a worker done, nothing"
                + " stored", LibraryContract.SYNC_ONCE_START.head(), 1, 1));
        lines.put("counters-stored", new Line("the \"Write test res\" line: the counters stored, the flag not",
                LibraryContract.SYNC_COUNTERS_STORED.head(), 1, 1));
        lines.put("flag-stored", new Line("the \"set type flag\" line: both state files stored",
                LibraryContract.SYNC_FLAG_STORED.head(), 1, 1));
        lines.put("restart-asked", new Line("the \"do_reboot\" line, right before the restart request",
                LibraryContract.SYNC_REBOOT.head(), 1, 1));
        return lines;
    }

    /** "write_file:W:N": worker W's N-th "write_file" line (its cycle N written, cycles 1 to N - 1 claimed synced). */
    static final String WRITE_FILE = "write_file";

    private final String word;
    private final CutPoint.HostLine line;
    private final int fromBoot;
    private boolean cut;

    private LineCut(String word, CutPoint.HostLine line, int fromBoot) {
        this.word = word;
        this.line = line;
        this.fromBoot = fromBoot;
    }

    /** What the rule's help says of its argument. */
    static String help() {
        return "the first boot (from boot B on with line:LINE@B; by default 1, for the clean-up's lines 2) that logs the"
                + " line LINE loses its power right at it, its host ending itself inside that line's log call; LINE is " + WRITE_FILE
                + ":W:N (worker W's N-th \"write_file\" line), " + String.join(", ", LINES.keySet())
                + " (README.md says where each is)";
    }

    /** The rule of the argument {@code spec} ("write_file:0:4", "clean-up-end@2"), or IllegalArgumentException. */
    static LineCut parse(String spec) {
        String word = WORD + ":" + spec;
        int at = spec.lastIndexOf('@');
        Integer fromBoot = at < 0 ? null : count(spec.substring(at + 1), 1, word);
        String name = at < 0 ? spec : spec.substring(0, at);
        if (name.startsWith(WRITE_FILE + ":")) {
            String[] parts = name.split(":", -1);
            if (parts.length != 3) throw usage(word);
            int worker = count(parts[1], 0, word);
            int occurrence = count(parts[2], 1, word);
            return new LineCut(word, new CutPoint.HostLine(LibraryContract.SYNC_WRITING.head(worker), occurrence),
                    fromBoot == null ? 1 : fromBoot);
        }
        Line line = LINES.get(name);
        if (line == null) throw usage(word);
        return new LineCut(word, new CutPoint.HostLine(line.text, line.occurrence), fromBoot == null ? line.fromBoot
                : fromBoot);
    }

    /** A decimal count from {@code least} (at most 9 digits), or the usage error of {@code word}. */
    private static int count(String text, int least, String word) {
        if (!text.matches("\\d{1,9}") || Integer.parseInt(text) < least) throw usage(word);
        return Integer.parseInt(text);
    }

    private static IllegalArgumentException usage(String word) {
        return new IllegalArgumentException("--cut line: takes " + WRITE_FILE + ":W:N (W a worker from 0, N from 1) or "
                + String.join(", ", LINES.keySet()) + ", with @B (a boot from 1) after it or not (got '" + word + "')");
    }

    @Override
    public CutPoint pointFor(int boot) {
        if (cut || boot < fromBoot) return CutPoint.AT_RESTART;
        return new CutPoint() {
            private long seen;

            @Override
            public boolean dueAt(LogcatRecord record) {
                return record.tag.equals(LibraryContract.SYNC_TAG) && record.message.contains(line.text())
                        && ++seen == line.occurrence();
            }

            @Override
            public HostLine hostLine() {
                return line;
            }

            @Override
            public String word() {
                return word;
            }
        };
    }

    @Override
    public void ended(int boot, BootEnd end) {
        if (end.cutShort()) cut = true;
    }

    @Override
    public long bootLimit(long times) {
        long boots = CutRules.seriesBoots(times);
        return boots == Long.MAX_VALUE ? boots : boots + 1;
    }
}

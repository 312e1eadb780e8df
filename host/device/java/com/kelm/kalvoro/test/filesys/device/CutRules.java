package com.kelm.kalvoro.test.filesys.device;

import java.util.ArrayList;
import java.util.List;
import java.util.function.LongFunction;

/**
 * The cut rules by their names on command lines (--cut NAME): one row each,
 * with the help line and the rule's maker (given the trial's seed). A new
 * rule is its class and a row here.
 */
public final class CutRules {
    /**
     * One rule: its name, what it does, where the series' headline says the
     * power goes, whether the series itself takes the power (at a moment or
     * a line of its choice, not only at the boots' restart requests), and how
     * a trial with a seed gets one.
     */
    public record Row(String name, String help, String headline, boolean seriesCuts, LongFunction<CutRule> make) {}

    public static final List<Row> ROWS = List.of(
            new Row("reboot", "at its rebootCallback, while the other workers still write", "at rebootCallback", false,
                    seed -> new RebootCut()),
            new Row(RandomCut.WORD, "boots 2 on at a seeded moment, 0 to 5/4 of boot 1's round after their first log"
                    + " line (SIGKILL of the host; on vm-FS a reset)", "at seeded random moments", true, RandomCut::new),
            new Row(CrashStates.WORD, "every boot at its rebootCallback; boot " + EveryCut.RECORDED_BOOT + " recorded"
                    + " (on vm-FS the guest's write log) and each of its crash states checked as the next power-on finds"
                    + " it (--stride N, --jobs N, --crash-check survey|boot)", "at every crash state of boot "
                    + EveryCut.RECORDED_BOOT, false, seed -> new EveryCut()));

    /** The name of the default rule. */
    public static final String DEFAULT = ROWS.get(0).name();

    private CutRules() {}

    /** The names, in the order of the table. */
    public static List<String> names() {
        List<String> names = new ArrayList<>();
        for (Row row : ROWS) names.add(row.name());
        return names;
    }

    /** Every rule for the help: "reboot, at its rebootCallback ...; random, boots 2 on ...". */
    public static String describeAll() {
        List<String> rules = new ArrayList<>();
        for (Row row : ROWS) rules.add(row.name() + ", " + row.help());
        return String.join("; ", rules);
    }

    /** The row named {@code name}, or IllegalArgumentException naming the choices. */
    public static Row parse(String name) {
        for (Row row : ROWS) {
            if (row.name().equals(name)) return row;
        }
        throw new IllegalArgumentException("--cut takes " + String.join(" or ", names()) + " (got '" + name + "')");
    }

    /** The boots of a series with the round limit {@code times}: test_times + 1 rounds and the end, at most Long.MAX_VALUE. */
    static long seriesBoots(long times) {
        return times > Long.MAX_VALUE - 2 ? Long.MAX_VALUE : times + 2;
    }

    /** {@code count} times {@code factor}, at most Long.MAX_VALUE: a boot limit that cannot wrap. */
    static long saturatedTimes(long count, long factor) {
        return count > Long.MAX_VALUE / factor ? Long.MAX_VALUE : count * factor;
    }
}

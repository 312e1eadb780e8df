package com.kelm.kalvoro.test.filesys.device;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;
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

    /**
     * A rule that takes an argument after its name and a colon
     * ("line:write_file:0:4"): its name, how the help shows it, its help, and
     * the row it makes of an argument (IllegalArgumentException naming what
     * it takes).
     */
    public record Family(String name, String shown, String help, Function<String, Row> row) {}

    public static final List<Row> ROWS = List.of(
            new Row("reboot", "at its rebootCallback, while the other workers still write", "at rebootCallback", false,
                    seed -> new RebootCut()),
            new Row(RandomCut.WORD, "boots 2 on at a seeded moment, 0 to 5/4 of boot 1's round after their first log"
                    + " line (SIGKILL of the host; on vm-FS a reset)", "at seeded random moments", true, RandomCut::new),
            new Row(EveryCut.WORD, "at its rebootCallback, and each boot's crash states as cut points of their own:"
                    + " on the forgetful storage (honest or strict-names) after each durability boundary of every boot"
                    + " (each fsync, rename, unlink, rmdir, create and folder fsync the storage sees), the state there"
                    + " rebuilt from the boot's record, deep-checked, and a next boot run on it; on vm-FS boot "
                    + EveryCut.RECORDED_BOOT + " recorded (the guest's write log) and each of its crash states checked"
                    + " as the next power-on finds it (--crash-check survey|boot); with --stride N every N-th and the"
                    + " last, --jobs N at once", "at rebootCallback and at every crash state", false,
                    seed -> new EveryCut()));

    public static final List<Family> FAMILIES = List.of(
            new Family(LineCut.WORD, LineCut.WORD + ":LINE[@B]", LineCut.help(), spec -> {
                LineCut.parse(spec);
                return new Row(LineCut.WORD + ":" + spec, LineCut.help(), "at the line " + spec, true,
                        seed -> LineCut.parse(spec));
            }));

    /** The name of the default rule. */
    public static final String DEFAULT = ROWS.get(0).name();

    private CutRules() {}

    /** The names, in the order of the table, those with an argument as the help shows them ("line:LINE[@B]"). */
    public static List<String> names() {
        List<String> names = new ArrayList<>();
        for (Row row : ROWS) names.add(row.name());
        for (Family family : FAMILIES) names.add(family.shown());
        return names;
    }

    /** Every rule for the help: "reboot, at its rebootCallback ...; random, boots 2 on ...". */
    public static String describeAll() {
        List<String> rules = new ArrayList<>();
        for (Row row : ROWS) rules.add(row.name() + ", " + row.help());
        for (Family family : FAMILIES) rules.add(family.shown() + ", " + family.help());
        return String.join("; ", rules);
    }

    /** The row named {@code name} ("line:..." made of its argument), or IllegalArgumentException naming the choices. */
    public static Row parse(String name) {
        for (Row row : ROWS) {
            if (row.name().equals(name)) return row;
        }
        for (Family family : FAMILIES) {
            if (name.startsWith(family.name() + ":")) return family.row().apply(name.substring(family.name().length() + 1));
        }
        List<String> names = names();
        throw new IllegalArgumentException("--cut takes " + String.join(", ", names.subList(0, names.size() - 1))
                + " or " + names.get(names.size() - 1) + " (got '" + name + "')");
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

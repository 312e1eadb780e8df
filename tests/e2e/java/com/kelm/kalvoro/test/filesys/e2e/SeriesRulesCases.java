package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.BootEnd;
import com.kelm.kalvoro.test.filesys.device.CutPoint;
import com.kelm.kalvoro.test.filesys.device.CutRule;
import com.kelm.kalvoro.test.filesys.device.CutRules;
import com.kelm.kalvoro.test.filesys.device.DeviceChoice;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.util.ArrayList;
import java.util.List;

/**
 * The series engine's tables, without a boot: the cut rules' boot limits
 * (which cannot wrap, whatever the round limit) and the random cut's moments
 * (boot 1 never cut, later boots within 5/4 of boot 1's round, the same
 * moments for the same seed, none when boot 1 logged nothing); and the
 * device table's names, kinds and headlines. Plain Java, no sandbox.
 */
public final class SeriesRulesCases {
    private SeriesRulesCases() {}

    public static void main(String[] args) {
        Checks.run("series-rules", () -> {
            bootLimits();
            randomMoments();
            lineCuts();
            devices();
        });
    }

    private static void bootLimits() {
        // rule, round limit (unsigned), boot limit
        Object[][] cases = {
            {"reboot", 1L, 3L},
            {"random", 1L, 9L},
            {"reboot", 1_000_000_000L, 1_000_000_002L},
            {"random", 1_000_000_000L, 3_000_000_006L},
            {"random", 4_294_967_295L, 12_884_901_891L},
            {"random", Long.MAX_VALUE - 1, Long.MAX_VALUE},
            {"line:write_file:0:4", 1L, 4L},
            {"line:clean-up-end", Long.MAX_VALUE - 1, Long.MAX_VALUE},
        };
        for (Object[] c : cases) {
            CutRule rule = CutRules.parse((String) c[0]).make().apply(1);
            equal(c[2], rule.bootLimit((Long) c[1]), c[0] + " with the round limit " + c[1] + ": the boot limit");
        }
    }

    private static BootEnd boot(int n, long roundMillis) {
        return new BootEnd(n, BootEnd.How.RESTART, 64, CutPoint.AT_RESTART, new EventLine.Recorded(), 0, 0, roundMillis,
                null, null);
    }

    private static List<Long> moments(long seed, long firstRound) {
        CutRule rule = CutRules.parse("random").make().apply(seed);
        List<Long> moments = new ArrayList<>();
        equal(CutPoint.AT_RESTART, rule.pointFor(1), "seed " + seed + ": boot 1 is never cut early");
        rule.ended(1, boot(1, firstRound));
        for (int n = 2; n <= 40; n++) {
            CutPoint point = rule.pointFor(n);
            moments.add(point.dueAfter());
            rule.ended(n, boot(n, 5));
        }
        return moments;
    }

    private static void randomMoments() {
        List<Long> seven = moments(7, 2000);
        equal(seven, moments(7, 2000), "the same seed draws the same moments");
        check(!seven.equals(moments(8, 2000)), "another seed draws others");
        check(seven.stream().allMatch(m -> m >= 0 && m <= 2500), "every moment within 5/4 of boot 1's round: " + seven);
        check(seven.stream().anyMatch(m -> m > 2000), "some moments after the round's length: " + seven);
        CutRule silent = CutRules.parse("random").make().apply(1);
        silent.ended(1, boot(1, -1));
        equal(CutPoint.AT_RESTART, silent.pointFor(2), "boot 1 logged nothing: no moment to draw from");
        CutPoint point = CutPoint.after(1701, "random");
        equal("random:1701ms", point.word(), "a moment's word");
        BootEnd cut = new BootEnd(2, BootEnd.How.CUT, 137, point, new EventLine.Recorded(), 0, 0, 100, null, null);
        BootEnd late = new BootEnd(2, BootEnd.How.RESTART, 64, point, new EventLine.Recorded(), 0, 0, 100, null, null);
        equal(List.of("random:1701ms", "reboot(random:1701ms)", "reboot"), List.of(cut.moment(), late.moment(),
                boot(1, 5).moment()), "where the power went, as the records say it");
    }

    /**
     * The line cuts: where each points (the host's line and its occurrence),
     * the boot it first looks in, a cut once per series, the count of its
     * line in a boot's records, and the words it refuses.
     */
    private static void lineCuts() {
        // word, boot, the host line's text, its occurrence (null: the boot is cut at its restart request)
        Object[][] cases = {
            {"line:write_file:0:4", 1, "[syncTest]: INFO write_file thread id:0, len:", 4L},
            {"line:write_file:1:1@3", 2, null, null},
            {"line:write_file:1:1@3", 3, "[syncTest]: INFO write_file thread id:1, len:", 1L},
            {"line:clean-up-end", 1, null, null},
            {"line:clean-up-end", 2, "[syncTest]: ####################: cur_times: ", 2L},
            {"line:clean-up-start", 2, "[syncTest]: INFO: delete_old_files TYPE:", 1L},
            {"line:round-start@1", 1, "[syncTest]: ####################: cur_times: ", 1L},
            {"line:once-start", 1, "[syncTest]: INFO -- sync 100 times finish! thread num:", 1L},
            {"line:counters-stored", 1, "######## Write test res: toal=", 1L},
            {"line:flag-stored", 1, "[syncTest]: INFO -- set type flag:", 1L},
            {"line:restart-asked", 1, "[syncTest] INFO --- do_reboot . Time:", 1L},
        };
        for (Object[] c : cases) {
            CutRule rule = CutRules.parse((String) c[0]).make().apply(1);
            for (int boot = 1; boot < (Integer) c[1]; boot++) rule.ended(boot, boot(boot, 5));
            CutPoint point = rule.pointFor((Integer) c[1]);
            CutPoint.HostLine line = point.hostLine();
            equal(c[2], line == null ? null : line.text(), c[0] + ", boot " + c[1] + ": the line");
            equal(c[3], line == null ? null : line.occurrence(), c[0] + ", boot " + c[1] + ": its occurrence");
            if (line != null) equal(c[0], point.word(), c[0] + ": the moment's word");
        }
        CutRule once = CutRules.parse("line:write_file:0:2").make().apply(1);
        CutPoint first = once.pointFor(1);
        LogcatRecord write0 = LogcatRecord.parse("2025-01-31 08:00:00.000001 1 2 I Kalvoro_filesys_sync: [syncTest]: INFO"
                + " write_file thread id:0, len:4(kB), Deta:1(us) Time:x");
        LogcatRecord write10 = LogcatRecord.parse("2025-01-31 08:00:00.000002 1 3 I Kalvoro_filesys_sync: [syncTest]: INFO"
                + " write_file thread id:10, len:4(kB), Deta:1(us) Time:x");
        equal(List.of(false, false, true), List.of(first.dueAt(write0), first.dueAt(write10), first.dueAt(write0)),
                "the watch counts worker 0's lines only, and is due at the second");
        once.ended(1, new BootEnd(1, BootEnd.How.CUT, 137, first, new EventLine.Recorded(), 0, 0, 10, null, null));
        equal(CutPoint.AT_RESTART, once.pointFor(2), "a line cut cuts one boot of a series");
        for (String word : List.of("line:", "line:nope", "line:write_file:0", "line:write_file:x:1", "line:write_file:0:0",
                "line:once-start@0", "line:once-start@")) {
            try {
                CutRules.parse(word);
                check(false, word + " is refused");
            } catch (IllegalArgumentException e) {
                check(e.getMessage().startsWith("--cut line: takes write_file:W:N"), word + ": " + e.getMessage());
            }
        }
        check(CutRules.names().contains("line:LINE[@B]"), "the help shows the line cut: " + CutRules.names());
    }

    private static void devices() {
        equal(List.of("plain", "honest", "lying-data", "lying-all", "strict-names", "keep-size", "lose-round", "torn-writes",
                "lying-delay", "vm-ext4", "vm-f2fs"), DeviceChoice.names(),
                "the devices, in the help's order");
        // name, power cut, own disk's file system, the storage over /sdcard, set-up group, headline with the reboot
        // cut, with the random cut
        Object[][] cases = {
            {"plain", false, null, null, null, "", "; by SIGKILL at seeded random moments"},
            {"honest", true, null, "forgetful storage (honest)", null,
                "; on the forgetful storage (honest), power cut at rebootCallback",
                "; on the forgetful storage (honest), power cut by SIGKILL at seeded random moments"},
            {"lying-delay", true, null, "forgetful storage (lying-delay)", null,
                "; on the forgetful storage (lying-delay), power cut at rebootCallback",
                "; on the forgetful storage (lying-delay), power cut by SIGKILL at seeded random moments"},
            {"vm-f2fs", true, "f2fs", null, "vm", "; in the virtual machine, f2fs on its disk, reset at rebootCallback",
                "; in the virtual machine, f2fs on its disk, reset at seeded random moments"},
        };
        for (Object[] c : cases) {
            DeviceChoice device = DeviceChoice.parse((String) c[0]);
            equal(c[1], device.cutsPower(), c[0] + ": its power is cut");
            equal(c[2], device.ownDisk() == null ? null : device.ownDisk().fileSystem(), c[0] + ": its own disk");
            equal(c[2] != null, device.bootsInGuest(), c[0] + ": its boots run in a guest");
            equal(c[3], device.layer() == null ? null : device.layer().shortName(), c[0] + ": the storage over /sdcard");
            equal(c[4], device.packages(), c[0] + ": the packages installed on its first use");
            equal(c[5], device.headline(CutRules.parse("reboot")), c[0] + ": the headline, reboot cut");
            equal(c[6], device.headline(CutRules.parse("random")), c[0] + ": the headline, random cut");
        }
        equal("honest, lying-data, lying-all, strict-names, keep-size, lose-round, torn-writes, lying-delay, vm-ext4 or"
                + " vm-f2fs", DeviceChoice.freshPerTrialNames(),
                "the devices with a fresh storage per trial");
        try {
            DeviceChoice.parse("vm-ext5");
            check(false, "an unknown device is refused");
        } catch (IllegalArgumentException e) {
            equal("--device takes plain, honest, lying-data, lying-all, strict-names, keep-size, lose-round, torn-writes,"
                    + " lying-delay, vm-ext4, vm-f2fs (got 'vm-ext5')", e.getMessage(),
                    "an unknown device's message");
        }
    }
}

package com.kelm.kalvoro.test.filesys.runner;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The runner's command line as a table: command lines and the values they
 * give, or the exact usage message; and the help of every command against
 * the option rows.
 */
public final class OptionTableCases {
    private OptionTableCases() {}

    public static void main(String[] args) {
        Checks.run("option table", () -> {
            parsed();
            refused();
            help();
        });
    }

    /** The values of a parse that the cases look at, by name. */
    private static Map<String, String> values(RunOptions o) {
        Map<String, String> v = new LinkedHashMap<>();
        v.put("test", o.test == null ? null : o.test.word);
        v.put("help", "" + o.help);
        v.put("passes", "" + o.passes);
        v.put("minutes", "" + o.minutes);
        v.put("threads", "" + o.threads);
        v.put("rounds", "" + o.rounds);
        v.put("sizeMb", "" + o.sizeMb);
        v.put("storage", "" + o.storage);
        v.put("tmpfs", o.tmpfs);
        v.put("out", "" + o.out);
        v.put("jvmOptions", "" + o.jvmOptions);
        v.put("latency", "" + o.latency);
        v.put("quiet", "" + o.quiet);
        v.put("format", o.format.word);
        v.put("baseline", "" + o.baseline);
        v.put("direction", o.gate.direction.word);
        v.put("tolerance", "" + o.gate.tolerancePercent);
        v.put("tolerances", "" + o.gate.tolerances);
        v.put("ignored", "" + o.gate.ignored);
        v.put("compared", "" + o.compared);
        v.put("device", o.device);
        v.put("cut", o.cut);
        v.put("seed", "" + o.seed);
        v.put("trials", "" + o.trials);
        v.put("olderThanDays", "" + o.olderThanDays);
        v.put("dryRun", "" + o.dryRun);
        return v;
    }

    private static String[] words(String line) {
        return line.isEmpty() ? new String[0] : line.split(" ");
    }

    /** Each command line and the values it must give ("name=value"); the others keep their defaults. */
    private static void parsed() throws Exception {
        Map<String, String> defaults = values(RunOptions.parse(words("api")));
        equal("2 1 1024 plain reboot 1 1 text slower -1", String.join(" ", defaults.get("threads"), defaults.get("rounds"),
                defaults.get("sizeMb"), defaults.get("device"), defaults.get("cut"), defaults.get("seed"),
                defaults.get("trials"), defaults.get("format"), defaults.get("direction"), defaults.get("olderThanDays")),
                "the rows' defaults");
        String[][] cases = {
            {"api --passes 5", "passes=5"},
            {"api --passes=5 --minutes 30", "passes=5", "minutes=30"},
            {"api --passes 2147483647", "passes=2147483647"},
            {"api -q --format json", "quiet=true", "format=json"},
            {"api --latency", "latency=true"},
            {"api --tmpfs 3g", "tmpfs=3g"},
            {"api --tmpfs 50%", "tmpfs=50%"},
            {"api --tmpfs 8388607t", "tmpfs=8388607t"},
            {"api --tmpfs 9223372036854775807", "tmpfs=9223372036854775807"},
            {"api --storage /tmp/x/../y", "storage=/tmp/y"},
            {"api --jvm-option -Xcheck:jni --jvm-option -Xmx1g", "jvmOptions=[-Xcheck:jni, -Xmx1g]"},
            {"sync-close --threads 128 --rounds 3 --cycle-size 4m", "threads=128", "rounds=3", "sizeMb=4096"},
            {"sync-close --cycle-size 0", "sizeMb=0"},
            {"sync-close --cycle-size 2048", "sizeMb=2"},
            {"sync-close --cycle-size 2097151k", "sizeMb=2097151"},
            {"sync-close --size-mb 7", "sizeMb=7"},
            {"sync-reboot --device honest --cut random --seed 9 --trials 3", "device=honest", "cut=random", "seed=9",
                "trials=3"},
            {"sync-reboot --device vm-f2fs --trials 2", "device=vm-f2fs", "trials=2"},
            {"sync-reboot --device vm-ext4 --latency", "device=vm-ext4", "latency=true"},
            {"api --baseline /b", "baseline=/b", "direction=slower", "tolerance=0.0", "tolerances={}", "ignored=[]"},
            {"api --baseline /b --tolerance 10 --tolerance sync=25 --tolerance write MiB/s=5", "tolerance=10.0",
                "tolerances={sync=25.0, write MiB/s=5.0}"},
            {"api --baseline /b --ignore chmod,read --ignore sync --direction both", "ignored=[chmod, read, sync]",
                "direction=both"},
            {"sync-close --baseline /b --tolerance close time=30 --ignore writing rate",
                "tolerances={close time=30.0}", "ignored=[writing rate]"},
            {"compare /a /b --out /c --format csv", "compared=[/a, /b]", "out=/c", "format=csv"},
            {"clean", "olderThanDays=-1", "dryRun=false"},
            {"clean --older-than 30 --dry-run", "olderThanDays=30", "dryRun=true"},
            {"api --help", "help=true"},
            {"api --pases 5 --help", null},
            {"--help sync-close", "help=true", "test=sync-close"},
        };
        for (String[] c : cases) {
            // A figure name with a space is one argument: the cases join such words back.
            String[] args = c[0].replace("write MiB/s", "write\u0000MiB/s").replace("close time", "close\u0000time")
                    .replace("writing rate", "writing\u0000rate").split(" ");
            for (int i = 0; i < args.length; i++) args[i] = args[i].replace('\u0000', ' ');
            if (c[1] == null) {
                try {
                    RunOptions.parse(args);
                    check(false, c[0] + ": refused, not parsed");
                } catch (RunError e) {
                    equal(RunError.USAGE, e.status, c[0] + ": a usage error");
                }
                continue;
            }
            Map<String, String> got = values(RunOptions.parse(args));
            for (int i = 1; i < c.length; i++) {
                String[] pair = c[i].split("=", 2);
                equal(pair[1], got.get(pair[0]), c[0] + ": " + pair[0]);
            }
        }
    }

    /** Each command line and its exact usage message. */
    private static void refused() {
        String apiFigures = "create, access, stat, chmod, rename, flush, utime, sync, write, read, remove, unlink, mkdir,"
                + " rmdir, write MiB/s and read MiB/s";
        String[][] cases = {
            {"", "run: no command given; say ./run api, ./run sync-close or ./run sync-reboot (./run --help tells more)"},
            {"bogus", "run: unknown command 'bogus'; the commands are api, sync-close, sync-reboot, compare, clean"
                + " (./run --help)"},
            {"api --pases 5", "run: unknown option --pases; did you mean --passes? (./run api --help)"},
            {"api --fromat json", "run: unknown option --fromat; did you mean --format? (./run api --help)"},
            {"api --pass 5", "run: unknown option --pass; did you mean --passes? (./run api --help)"},
            {"api --zzz", "run: unknown option --zzz (./run api --help)"},
            {"api --threads 2", "run: --threads is an option of sync-close and sync-reboot, not of api (./run api --help)"},
            {"api --thread 2", "run: unknown option --thread; --threads is an option of sync-close and sync-reboot, not of"
                + " api (./run api --help)"},
            {"sync-close --device honest", "run: --device is an option of sync-reboot, not of sync-close"
                + " (./run sync-close --help)"},
            {"compare --baseline /a /b /c", "run: --baseline is an option of api, sync-close and sync-reboot, not of compare"
                + " (./run compare --help)"},
            {"clean --out /x", "run: --out is an option of api, sync-close, sync-reboot and compare, not of clean"
                + " (./run clean --help)"},
            {"api 5", "run: unexpected argument '5' (./run api --help)"},
            {"api --passes", "run: --passes needs a value (./run api --help)"},
            {"api --passes 3 --passes 4", "run: --passes is given twice; give it once (./run api --help)"},
            {"api --passes two", "run: --passes needs a whole number from 1 to 2147483647 (got 'two') (./run api --help)"},
            {"api --passes 0", "run: --passes needs a whole number from 1 to 2147483647 (got '0') (./run api --help)"},
            {"api --passes 2147483648", "run: --passes needs a whole number from 1 to 2147483647 (got '2147483648')"
                + " (./run api --help)"},
            {"api --minutes 35792", "run: --minutes needs a whole number from 1 to 35791 (got '35792') (./run api --help)"},
            {"sync-close --threads 129", "run: --threads needs a whole number from 1 to 128 (got '129')"
                + " (./run sync-close --help)"},
            {"sync-close --cycle-size 1000", "run: --cycle-size needs a size such as 1024k, 4m or 0, at most 2097151k; a"
                + " number without a unit is bytes and must be a multiple of 1024 (got '1000') (./run sync-close --help)"},
            {"sync-close --cycle-size 2048m", "run: --cycle-size needs a size such as 1024k, 4m or 0, at most 2097151k; a"
                + " number without a unit is bytes and must be a multiple of 1024 (got '2048m') (./run sync-close --help)"},
            {"sync-close --size-mb 3 --cycle-size 4k", "run: --cycle-size and --size-mb exclude each other; give one of"
                + " them (./run sync-close --help)"},
            {"api --tmpfs 99999999999999999999", tmpfs("99999999999999999999")},
            {"api --tmpfs 9999999999999999t", tmpfs("9999999999999999t")},
            {"api --tmpfs 8388608t", tmpfs("8388608t")},
            {"api --tmpfs 9223372036854775808", tmpfs("9223372036854775808")},
            {"api --tmpfs 0", tmpfs("0")},
            {"api --tmpfs 101%", tmpfs("101%")},
            {"api --tmpfs 3x", tmpfs("3x")},
            {"api --tmpfs 64m --storage /tmp", "run: --storage and --tmpfs exclude each other; give one of them"
                + " (./run api --help)"},
            {"api --format xml", "run: --format needs text, json or csv (got 'xml') (./run api --help)"},
            {"sync-reboot --device vm-ext5", "run: --device takes plain, honest, lying-data, lying-all, strict-names,"
                + " keep-size, lose-round, torn-writes, lying-delay, vm-ext4, vm-f2fs (got 'vm-ext5') (./run sync-reboot"
                + " --help)"},
            {"sync-reboot --cut soon", "run: --cut takes reboot, random, every or line:LINE[@B] (got 'soon') (./run sync-reboot --help)"},
            {"sync-reboot --device lying-data --cut every", "run: --cut every needs a --device that records its boots"
                + " (honest, strict-names, vm-ext4 or vm-f2fs), not lying-data (./run sync-reboot --help)"},
            {"sync-reboot --device vm-ext4 --cut every --jobs 7", "run: --jobs takes 1 to 6 with --device vm-ext4: each"
                + " crash state is a virtual machine of its own (./run sync-reboot --help)"},
            {"sync-reboot --device vm-ext4 --cut every --crash-check fsck", "run: --crash-check takes survey or boot (got"
                + " 'fsck') (./run sync-reboot --help)"},
            {"sync-reboot --trials 2", "run: --trials needs a --device whose power is cut between boots (honest,"
                + " lying-data, lying-all, strict-names, keep-size, lose-round, torn-writes, lying-delay, vm-ext4 or"
                + " vm-f2fs): each trial runs on a fresh forgetful storage or virtual disk (./run sync-reboot --help)"},
            {"sync-reboot --device vm-ext4 --tmpfs 64m", "run: --device vm-ext4 runs on the virtual machine's own disk;"
                + " leave out --storage and --tmpfs (./run sync-reboot --help)"},
            {"api --tolerance 5", "run: --tolerance needs --baseline DIR, the run to gate on (./run api --help)"},
            {"api --direction both", "run: --direction needs --baseline DIR, the run to gate on (./run api --help)"},
            {"api --ignore chmod", "run: --ignore needs --baseline DIR, the run to gate on (./run api --help)"},
            {"api --baseline /b --tolerance -1", "run: --tolerance needs a percentage from 0 to 100000, for every figure"
                + " (10) or for one (sync=25) (got '-1') (./run api --help)"},
            {"api --baseline /b --tolerance sync=", "run: --tolerance needs a percentage from 0 to 100000, for every"
                + " figure (10) or for one (sync=25) (got 'sync=') (./run api --help)"},
            {"api --baseline /b --tolerance 3 --tolerance 4", "run: --tolerance for every figure is given twice; give it"
                + " once (./run api --help)"},
            {"api --baseline /b --tolerance sync=3 --tolerance sync=4", "run: --tolerance for sync is given twice; give it"
                + " once (./run api --help)"},
            {"api --baseline /b --tolerance syn=3", "run: --tolerance names no figure of api: 'syn'; the figures are "
                + apiFigures + " (./run api --help)"},
            {"api --baseline /b --ignore chmod,reed", "run: --ignore names no figure of api: 'reed'; the figures are "
                + apiFigures + " (./run api --help)"},
            {"sync-close --baseline /b --ignore sync", "run: --ignore names no figure of sync-close: 'sync'; the figures"
                + " are close time and writing rate (./run sync-close --help)"},
            {"api --baseline /b --ignore chmod,,read", "run: --ignore needs figure names separated by commas, such as"
                + " chmod,read (got 'chmod,,read') (./run api --help)"},
            {"api --baseline /b --direction up", "run: --direction takes slower, faster or both (got 'up')"
                + " (./run api --help)"},
            {"compare /a", "run: compare needs two or more output folders of earlier runs (./run compare --help)"},
            {"clean --older-than -1", "run: --older-than needs a whole number from 0 to 36500 (got '-1')"
                + " (./run clean --help)"},
            {"clean extra", "run: unexpected argument 'extra' (./run clean --help)"},
            {"api @args", "run: unexpected argument '@args' (./run api --help)"},
            {"sync-reboot --baseline /b", "run: --baseline needs --latency on sync-reboot: a series' only timed figures"
                + " are its calls' latencies (./run sync-reboot --help)"},
        };
        for (String[] c : cases) {
            try {
                RunOptions.parse(words(c[0]));
                check(false, "'" + c[0] + "' is refused");
            } catch (RunError e) {
                equal(RunError.USAGE, e.status, "'" + c[0] + "': exit status");
                equal(c[1], e.getMessage(), "'" + c[0] + "': the usage message");
            }
        }
    }

    private static String tmpfs(String value) {
        return "run: --tmpfs needs a size such as 3g, 2048m or 50%: from 1 byte to 8 EiB (k, m, g and t are powers of"
                + " 1024; 9223372036854775807 bytes at most), or 1% to 100% of the memory (got '" + value + "')"
                + " (./run api --help)";
    }

    /** Each command's help shows exactly its rows, each with its help line, and the general help every command. */
    private static void help() throws Exception {
        for (RunOptions.Test test : RunOptions.Test.values()) {
            String text = RunOptions.parse(new String[] {test.word, "--help"}).helpText();
            check(text.startsWith("usage: ./run " + test.word + " [OPTIONS]"), test.word + ": the help's first line");
            // picocli may break a line after a colon or a bracket too: the help is compared without its blanks.
            String flat = text.replaceAll("\\s+", "");
            for (OptionRow<?> row : OptionTable.ROWS) {
                boolean shown = text.contains("\n  " + row.shown() + " ") || text.contains("\n  " + row.shown() + "\n");
                equal(row.takes(test), shown, test.word + ": " + row.name + " in its help");
                if (row.takes(test)) {
                    check(flat.contains(row.helpLine().replaceAll("\\s+", "")), test.word + ": the help line of "
                            + row.name);
                }
            }
            check(text.contains("Exit status: 0 no failure counted"), test.word + ": the exit statuses");
        }
        String general = RunOptions.parse(new String[] {"--help"}).helpText();
        for (RunOptions.Test test : RunOptions.Test.values()) {
            check(general.contains("\n  " + test.word + " "), "the general help lists " + test.word);
        }
        for (String common : List.of("--storage DIR", "--tmpfs SIZE", "--out DIR", "--jvm-option OPT", "--latency")) {
            check(general.contains("\n  " + common), "the general help has " + common);
        }
        check(!general.contains("--passes"), "the general help leaves a single command's options to its own help");
        for (String line : general.split("\n")) check(line.length() <= 80, "the help fits 80 columns: " + line);
    }
}

package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.device.GlibcRandom;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The deep check's model of rand() against this machine's C library:
 * {@code GlibcRandomCase RAND_DUMP} runs rand_dump (srand and 64 values of
 * rand() per seed, in C++) for seeds at the edges of the seeding arithmetic
 * (0, which the library takes as 1; the multiplier's quotient 127773; the
 * modulus 2^31 - 1; seeds above 2^31, negative as the library's int32
 * state) and for calendar seconds around now and across the years the
 * tests run in, and compares every value with GlibcRandom's.
 */
public final class GlibcRandomCase {
    private GlibcRandomCase() {}

    public static void main(String[] args) {
        Checks.run("glibc-random", () -> {
            List<Long> seeds = new ArrayList<>(Arrays.asList(0L, 1L, 2L, 42L, 127772L, 127773L, 127774L, 16807L,
                    2147483646L, 2147483647L, 2147483648L, 2147483649L, 3000000000L, 4294967294L, 4294967295L,
                    1706000000L, 1735689600L, 1800000000L, 2145916800L));
            long now = System.currentTimeMillis() / 1000;
            for (long second = now - 100; second <= now + 100; second++) seeds.add(second);
            List<String> command = new ArrayList<>(List.of(args[0]));
            for (long seed : seeds) command.add(Long.toString(seed));
            Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            List<String> lines = new ArrayList<>();
            try (BufferedReader out = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII))) {
                for (String line; (line = out.readLine()) != null; ) lines.add(line);
            }
            equal(0, process.waitFor(), "rand_dump's exit status");
            equal(seeds.size(), lines.size(), "one line per seed");
            int compared = 0;
            for (int i = 0; i < Math.min(seeds.size(), lines.size()); i++) {
                long seed = seeds.get(i);
                String[] fields = lines.get(i).split(" ");
                equal(seed + ":", fields[0], "the line of seed " + seed);
                int[] model = GlibcRandom.firstDraws(seed, fields.length - 1);
                for (int k = 1; k < fields.length; k++) {
                    if (!equal(Integer.parseInt(fields[k]), model[k - 1], "rand() value " + k + " after srand(" + seed
                            + ")")) {
                        break;
                    }
                    compared++;
                }
            }
            check(compared == seeds.size() * 64, "every value compared: " + compared);
        });
    }
}

package com.kelm.kalvoro.test.filesys.device;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * One durability boundary of a recorded boot: a call that the storage saw
 * and that changes what a power cut would leave (an fsync, a rename, an
 * unlink, a create, a folder's fsync, ...), numbered from 1 in the order
 * the storage made them. {@code tid} is the thread that made the call (0:
 * the storage's own, or unknown), {@code micros} when the storage recorded
 * it, in microseconds since the epoch on the clock that the boot's log
 * records read (before the call returned to its thread), {@code path} and
 * {@code to} the paths below the storage's root (a rename's second one, or
 * null).
 */
public record Boundary(long number, String kind, long tid, long micros, String path, String to) {
    private static final Pattern LINE = Pattern.compile(
            "(\\d+) (\\S+) tid=(\\d+) time=(\\d+)\\.(\\d{6}) bytes=\\d+ (?:size=\\d+ )?path=(\\S*)(?: to=(\\S*))?");

    /**
     * The boundary of one line of the forgetful storage's record ("K KIND
     * tid=T time=S.UUUUUU bytes=N [size=S ]path=P[ to=P2]", paths
     * %-escaped), or IllegalArgumentException.
     */
    public static Boundary parse(String line) {
        Matcher m = LINE.matcher(line);
        if (!m.matches()) throw new IllegalArgumentException("not a boundary of the record: " + line);
        return new Boundary(Long.parseLong(m.group(1)), m.group(2), Long.parseLong(m.group(3)),
                Long.parseLong(m.group(4)) * 1_000_000L + Long.parseLong(m.group(5)), unescape(m.group(6)),
                m.group(7) == null ? null : unescape(m.group(7)));
    }

    /** The boundary as a cut point's moment shows it: "17 fsync /Kalvoro/.../A/sync_TestFile_0.txt". */
    public String describe() {
        return number + " " + kind + " " + path + (to == null ? "" : " to " + to);
    }

    private static String unescape(String escaped) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < escaped.length(); i++) {
            char c = escaped.charAt(i);
            if (c == '%' && i + 2 < escaped.length()) {
                text.append((char) Integer.parseInt(escaped.substring(i + 1, i + 3), 16));
                i += 2;
            } else {
                text.append(c);
            }
        }
        return text.toString();
    }
}

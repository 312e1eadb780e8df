package com.kelm.kalvoro.test.filesys.reliability;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/** A canary folder outside the storage: what it holds, and the check that nothing of it changed. */
final class CanaryFolder {
    private CanaryFolder() {}

    /** Every entry below {@code root} with its permissions and, for a file, its size and bytes. */
    static Map<String, String> snapshot(Path root) throws IOException {
        Map<String, String> entries = new TreeMap<>();
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : (Iterable<Path>) paths::iterator) {
                String shape = PosixFilePermissions.toString(Files.getPosixFilePermissions(path, LinkOption.NOFOLLOW_LINKS));
                if (Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS)) {
                    shape += " " + Files.size(path) + " " + new String(Files.readAllBytes(path), StandardCharsets.ISO_8859_1);
                }
                entries.put(root.relativize(path).toString(), shape);
            }
        }
        return entries;
    }

    /** Checks that {@code canary} holds what {@code before} recorded; names what changed (gone, new, other bytes or mode). */
    static boolean unchanged(Map<String, String> before, Path canary, String what) throws IOException {
        Map<String, String> after = snapshot(canary);
        List<String> changes = new ArrayList<>();
        for (Map.Entry<String, String> entry : before.entrySet()) {
            String now = after.get(entry.getKey());
            if (now == null) changes.add(entry.getKey() + " gone");
            else if (!now.equals(entry.getValue())) changes.add(entry.getKey() + " now " + shape(now));
        }
        for (String name : after.keySet()) {
            if (!before.containsKey(name)) changes.add(name + " new, " + shape(after.get(name)));
        }
        return check(changes.isEmpty(), what + (changes.isEmpty() ? "" : ": " + changes.size() + " changes: "
                + String.join("; ", changes.subList(0, Math.min(changes.size(), 12)))));
    }

    /** The mode and size of a snapshot's entry, without its bytes. */
    private static String shape(String entry) {
        String[] words = entry.split(" ", 3);
        return words.length >= 2 ? words[0] + " " + words[1] + " bytes" : entry;
    }
}

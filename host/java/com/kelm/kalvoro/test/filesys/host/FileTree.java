package com.kelm.kalvoro.test.filesys.host;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

/** Removal of a folder tree of the host's own (a run's fresh storage, a test's scratch folder). */
public final class FileTree {
    private FileTree() {}

    /**
     * Removes {@code root} and everything below it, deepest first; nothing
     * when it does not exist. Links are removed as links, never followed
     * (the walk does not follow them), so nothing outside the tree is touched.
     */
    public static void delete(Path root) throws IOException {
        if (!Files.exists(root, java.nio.file.LinkOption.NOFOLLOW_LINKS)) return;
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path path : paths.sorted(Comparator.reverseOrder()).toArray(Path[]::new)) Files.delete(path);
        }
    }
}

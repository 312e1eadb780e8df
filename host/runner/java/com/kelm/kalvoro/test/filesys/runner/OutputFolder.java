package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.stream.Stream;

/**
 * The output folder of a run or of a comparison, claimed before anything is
 * written into it: a folder named with --out must be new or empty; the
 * default one (results/STAMP, results/compare-STAMP) is made with a create
 * that fails when the name is taken, and then takes the next name
 * (STAMP-2, STAMP-3, ...), so two runs started in the same second never
 * share one. Every file is written under a new name ({@link #writeNew}): a
 * link or a file that appeared in the folder since it was claimed makes the
 * write fail, it is never written through.
 */
final class OutputFolder {
    /** The folder. */
    final Path path;
    /** True when this run made it (it is removed again by {@link #release} while empty). */
    final boolean made;

    private OutputFolder(Path path, boolean made) {
        this.path = path;
        this.made = made;
    }

    /**
     * Claims {@code named} (the --out folder), or when it is null a new
     * folder {@code base} in {@code parent}, the next free name after it when
     * that is taken.
     */
    static OutputFolder claim(Path named, Path parent, String base) throws RunError {
        if (named != null) return claimNamed(named);
        try {
            Files.createDirectories(parent);
            for (int n = 1; ; n++) {
                Path candidate = parent.resolve(n == 1 ? base : base + "-" + n);
                try {
                    return new OutputFolder(Files.createDirectory(candidate), true);
                } catch (FileAlreadyExistsException e) {
                    // taken (by a run that started in the same second, say): the next name
                }
            }
        } catch (IOException e) {
            throw cannotMake(parent.resolve(base), e);
        }
    }

    private static OutputFolder claimNamed(Path out) throws RunError {
        try {
            Path parent = out.toAbsolutePath().getParent();
            if (parent != null) Files.createDirectories(parent);
        } catch (IOException e) {
            throw cannotMake(out, e);
        }
        try {
            return new OutputFolder(Files.createDirectory(out), true);
        } catch (FileAlreadyExistsException e) {
            // There already: it must be an empty folder.
        } catch (IOException e) {
            throw cannotMake(out, e);
        }
        if (!Files.isDirectory(out)) {
            throw new RunError(RunError.USAGE, "run: output " + out + " is not a folder; name a new or empty folder"
                    + " with --out DIR");
        }
        // A folder that another run is filling is named as in use, not as full.
        RunLock.refuseIfHeld(out, "output folder", "--out DIR");
        try (Stream<Path> entries = Files.list(out)) {
            if (entries.findAny().isPresent()) {
                throw new RunError(RunError.USAGE, "run: output folder " + out + " is not empty; name a new or empty"
                        + " folder with --out DIR");
            }
        } catch (IOException e) {
            throw cannotMake(out, e);
        }
        return new OutputFolder(out, false);
    }

    private static RunError cannotMake(Path out, IOException e) {
        return new RunError(RunError.USAGE, "run: cannot make the output folder " + out + " (" + Fmt.reason(e)
                + "); name a writable folder with --out DIR");
    }

    /** Removes the folder again when this run made it and nothing was written into it (a run that did not start). */
    void release() {
        if (!made) return;
        try {
            Files.deleteIfExists(path);
        } catch (DirectoryNotEmptyException e) {
            // something was written: it stays
        } catch (IOException e) {
            System.err.println("run: cannot remove the empty output folder " + path + " (" + e.getMessage() + ")");
        }
    }

    /**
     * Writes {@code text} into a new file {@code name} of the folder {@code out}:
     * the create fails when anything (a link, a file) has that name already,
     * so nothing is ever written through a link.
     */
    static void writeNew(Path out, String name, String text) throws IOException {
        Files.write(out.resolve(name), text.getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE_NEW,
                StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
    }
}

package com.kelm.kalvoro.test.filesys.mutation;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The changed libraries' builds: one copy of the project's sources (the
 * files git tracks or would track, as they are in the working tree), one
 * CMake tree configured on it for the library alone, with warnings as
 * errors and no compiler launcher, and per row the library built after its
 * change, copied into the row's own folder. Between two rows the changed
 * file is put back, so each build recompiles only what its change touched.
 */
public final class MutantBuild {
    /** The library's file in a build tree and in each row's folder. */
    public static final String LIBRARY = "libjni_filesys_test.so";

    private final Path project;
    private final Path work;
    private final Path sources;
    private final Path tree;
    private final int jobs;
    private byte[] unchanged;

    /** A build of {@code project}'s library under {@code work} (sources/ and tree/), with {@code jobs} compilers. */
    public MutantBuild(Path project, Path work, int jobs) {
        this.project = project;
        this.work = work;
        this.sources = work.resolve("sources");
        this.tree = work.resolve("tree");
        this.jobs = jobs;
    }

    /** Checks that every row's text occurs exactly once in its file of the project as it is now. */
    public static List<String> brokenRows(Path project, List<Mutant> rows) throws IOException {
        List<String> broken = new ArrayList<>();
        for (Mutant row : rows) {
            Path file = project.resolve(row.file());
            if (!Files.isRegularFile(file)) {
                broken.add(row.name() + ": its file " + row.file() + " is not in the project");
                continue;
            }
            try {
                row.apply(Files.readString(file, StandardCharsets.UTF_8));
            } catch (MutantError e) {
                broken.add(e.getMessage());
            }
        }
        return broken;
    }

    /** Copies the sources and configures the tree. */
    public void prepare() throws IOException, InterruptedException, MutantError {
        List<String> files = new ArrayList<>();
        String listed = run(project, "the project's file list", "git", "-C", project.toString(), "ls-files", "-z",
                "--cached", "--others", "--exclude-standard");
        for (String file : listed.split("\0")) {
            if (!file.isEmpty()) files.add(file);
        }
        for (String file : files) {
            Path from = project.resolve(file);
            // Not a file deleted in the working tree or a link, nor what this build writes itself.
            if (!Files.isRegularFile(from) || from.startsWith(work)) continue;
            Path to = sources.resolve(file);
            Files.createDirectories(to.getParent());
            Files.copy(from, to, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.COPY_ATTRIBUTES);
        }
        run(project, "the library's build tree", "cmake", "-S", sources.toString(), "-B", tree.toString(),
                "-DFILESYS_TESTS=OFF", "-DFILESYS_JAVA_HOST=OFF", "-DFILESYS_WERROR=ON",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo");
    }

    /**
     * Builds the library with {@code row}'s change (null: unchanged) and
     * copies it into {@code into}/library; the build's output goes to
     * build.txt in {@code into}.
     * The changed file is put back afterwards, whatever happened.
     */
    public Path build(Mutant row, Path into) throws IOException, InterruptedException, MutantError {
        Files.createDirectories(into);
        Path file = row == null ? null : sources.resolve(row.file());
        String pristine = file == null ? null : Files.readString(file, StandardCharsets.UTF_8);
        try {
            if (file != null) Files.writeString(file, row.apply(pristine), StandardCharsets.UTF_8);
            String output;
            try {
                output = run(tree, "the library", "cmake", "--build", tree.toString(), "--target", "jni_filesys_test",
                        "-j" + jobs);
            } catch (MutantError e) {
                Files.writeString(into.resolve("build.txt"), e.getMessage(), StandardCharsets.UTF_8);
                throw new MutantError((row == null ? "the unchanged library" : row.name()) + " does not build"
                        + " (warnings are errors): " + lastLines(e.getMessage(), 6));
            }
            Files.writeString(into.resolve("build.txt"), output, StandardCharsets.UTF_8);
            // A folder of its own: a virtual machine's guest is given the library's folder (read-only).
            Path library = Files.createDirectories(into.resolve("library")).resolve(LIBRARY);
            Files.copy(tree.resolve(LIBRARY), library, StandardCopyOption.REPLACE_EXISTING);
            byte[] built = Files.readAllBytes(library);
            if (row == null) {
                unchanged = built;
            } else if (unchanged != null && Arrays.equals(unchanged, built)) {
                throw new MutantError(row.name() + ": the changed sources built the unchanged library");
            }
            return library;
        } finally {
            if (file != null) Files.writeString(file, pristine, StandardCharsets.UTF_8);
        }
    }

    /** Runs a command in {@code dir}, its output joined; a failure's message holds the output. */
    private static String run(Path dir, String what, String... command) throws IOException, InterruptedException,
            MutantError {
        ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true)
                .redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")));
        // A plain compiler: no launcher from the environment (such as a compiler cache).
        builder.environment().remove("CMAKE_C_COMPILER_LAUNCHER");
        builder.environment().remove("CMAKE_CXX_COMPILER_LAUNCHER");
        Process process = builder.start();
        ByteArrayOutputStream output = new ByteArrayOutputStream();
        try (InputStream in = process.getInputStream()) {
            in.transferTo(output);
        }
        int status = process.waitFor();
        String text = output.toString(StandardCharsets.UTF_8);
        if (status != 0) {
            throw new MutantError(what + ": " + String.join(" ", command) + " ended with exit status " + status + "\n"
                    + text);
        }
        return text;
    }

    private static String lastLines(String text, int count) {
        List<String> lines = Arrays.asList(text.strip().split("\n"));
        return String.join("\n", lines.subList(Math.max(0, lines.size() - count), lines.size()));
    }
}

package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.FileSysLibrary;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The host folders that a boot's guest sees (boot-vm's --jdk and --share):
 * the JDK of this JVM, the build folder, and the folder of each class path
 * entry outside them (a jar's folder, a class folder) and of the library
 * that the hosts load (filesys.library), each read-only at its
 * own path. boot-vm adds the jars of /usr/share/java, the shared libraries
 * and the programs; nothing else of the host is shared.
 */
final class GuestShares {
    private static final Path SYSTEM_JARS = Paths.get("/usr/share/java");

    private GuestShares() {}

    /** boot-vm's options for the guest of a series run from {@code build}, by this JVM's JDK and class path. */
    static List<String> options(Path build) {
        Path jdk = real(Paths.get(System.getProperty("java.home")));
        List<Path> shares = new ArrayList<>(List.of(real(build)));
        List<String> entries = new ArrayList<>(List.of(System.getProperty("java.class.path").split(File.pathSeparator)));
        // The library the hosts load (FILESYS_LIBRARY may name one outside the build folder).
        String library = System.getProperty(FileSysLibrary.PATH_PROPERTY);
        if (library != null) entries.add(library);
        for (String entry : entries) {
            if (entry.isEmpty()) continue;
            Path path = real(Paths.get(entry));
            Path folder = Files.isDirectory(path) ? path : path.getParent();
            if (folder == null || folder.startsWith(jdk) || folder.startsWith(SYSTEM_JARS)) continue;
            if (shares.stream().noneMatch(folder::startsWith)) shares.add(folder);
        }
        List<String> options = new ArrayList<>(List.of("--jdk", jdk.toString()));
        for (Path share : shares) options.addAll(List.of("--share", share.toString()));
        return options;
    }

    private static Path real(Path path) {
        try {
            return path.toRealPath();
        } catch (IOException e) {
            return path.toAbsolutePath().normalize();
        }
    }
}

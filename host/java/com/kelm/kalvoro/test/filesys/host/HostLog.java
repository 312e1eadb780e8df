package com.kelm.kalvoro.test.filesys.host;

import com.kelm.kalvoro.test.filesys.FileSysLibrary;
import java.io.IOException;

/**
 * Captures the system log lines of this process (everything logged through
 * the Android log library, from any thread) into a logcat file, one record per
 * line in the format that {@link LogcatRecord} describes and reads back.
 *
 * The native half is libfilesys_host_log.so, loaded from the file named by the
 * system property {@value #PATH_PROPERTY}, else by its name from
 * java.library.path. It uses the same log library as libjni_filesys_test.so,
 * so starting the capture before the first test call catches every line.
 */
public final class HostLog {
    public static final String PATH_PROPERTY = "filesys.host_log_library";
    public static final String NAME = "filesys_host_log";

    private static boolean loaded;

    private HostLog() {}

    /**
     * Sends every later log message to {@code path}, appended; the file is
     * created when missing. A later call switches to another file and closes
     * the one before. Throws IOException when the file cannot be opened; the
     * capture then stays as it was.
     */
    public static synchronized void start(String path) throws IOException {
        load();
        String error = open(path);
        if (error != null) throw new IOException("cannot open the log file " + path + ": " + error);
    }

    private static void load() {
        if (loaded) return;
        FileSysLibrary.loadNative(PATH_PROPERTY, NAME);
        loaded = true;
    }

    /** Opens the file and installs the logger; returns null, or the system's error text. */
    private static native String open(String path);
}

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

    /**
     * From now on, whenever a message under {@code tag} that contains
     * {@code text} is logged, copies each of {@code sources} that exists over
     * the file of the same index in {@code copies}. The copy is made inside the
     * log call, on the thread that logs, before the logging code goes on, so a
     * file that the test removes right after such a line is copied while it
     * still exists. Needs a capture started with {@link #start}. A failed copy
     * keeps the copy before it.
     */
    public static synchronized void copyOnMessage(String tag, String text, String[] sources, String[] copies)
            throws IOException {
        load();
        String error = addCopyTrigger(tag, text, sources, copies);
        if (error != null) throw new IOException("cannot set up the copies on \"" + text + "\": " + error);
    }

    /**
     * Copies each of {@code sources} that exists over the file of the same
     * index in {@code copies} (through a ".part" file and a rename), one copy
     * at a time with those of {@link #copyOnMessage}. Throws IOException
     * naming the first file that could not be copied; the others are copied.
     */
    public static void copyFiles(String[] sources, String[] copies) throws IOException {
        synchronized (HostLog.class) {
            load();
        }
        String error = copyNow(sources, copies);
        if (error != null) throw new IOException("cannot copy " + error);
    }

    /**
     * Ends this process with SIGKILL inside the log call of the
     * {@code occurrence}-th message under {@code tag} that contains
     * {@code text} (from 1), right after its record is written, before that
     * call returns and before any other record: a power cut at that line.
     * Needs a capture started with {@link #start}.
     */
    public static synchronized void endAtLine(String tag, String text, long occurrence) throws IOException {
        load();
        String error = endAt(tag, text, occurrence);
        if (error != null) throw new IOException("cannot end at the line \"" + text + "\": " + error);
    }

    private static void load() {
        if (loaded) return;
        FileSysLibrary.loadNative(PATH_PROPERTY, NAME);
        loaded = true;
    }

    /** Opens the file and installs the logger; returns null, or the system's error text. */
    private static native String open(String path);

    private static native String addCopyTrigger(String tag, String text, String[] sources, String[] copies);

    private static native String copyNow(String[] sources, String[] copies);

    private static native String endAt(String tag, String text, long occurrence);
}

package com.kelm.kalvoro.test.filesys;

/**
 * Loads libjni_filesys_test.so into the process, once: from the file named by
 * the system property {@value #PATH_PROPERTY} when it is set, else by its name
 * from java.library.path. Both host classes load it before their first call.
 */
public final class FileSysLibrary {
    public static final String PATH_PROPERTY = "filesys.library";
    public static final String NAME = "jni_filesys_test";

    private static boolean loaded;

    private FileSysLibrary() {}

    /** Loads the library unless it is loaded; an UnsatisfiedLinkError names what failed. */
    public static synchronized void load() {
        if (loaded) return;
        loadNative(PATH_PROPERTY, NAME);
        loaded = true;
    }

    /**
     * Loads a native library of the host: from the file that the system
     * property {@code pathProperty} names, else as {@code name} from
     * java.library.path.
     */
    public static void loadNative(String pathProperty, String name) {
        String path = System.getProperty(pathProperty);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(name);
        }
    }
}

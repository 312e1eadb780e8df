package com.kelm.kalvoro.test.filesys.host;

import com.kelm.kalvoro.test.filesys.FileSysLibrary;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The command line of one host JVM: this machine's java, the JVM options, the
 * two native libraries, the class path, and HostMain with its options and
 * test (see HostMain). By default the libraries and the class path are those
 * of the JVM that builds the command, so that a boot runs what its
 * supervisor runs. Every program that starts a host builds its command line
 * here; a script gets it from {@link #main}.
 */
public final class HostCommand {
    /**
     * The system properties that name the latency wrapper (./run --latency)
     * and the folder of its records, for a program that starts hosts: the
     * series' JVM (its boots record into folders of their own there,
     * LatencyRecording) and a script's {@link #main}.
     */
    public static final String LATENCY_WRAPPER_PROPERTY = "filesys.latency.wrapper";
    public static final String LATENCY_DIR_PROPERTY = "filesys.latency.dir";

    private final List<String> jvmOptions = new ArrayList<>();
    private final List<String> hostOptions = new ArrayList<>();
    private String library = System.getProperty(FileSysLibrary.PATH_PROPERTY);
    private String hostLogLibrary = System.getProperty(HostLog.PATH_PROPERTY);
    private String classPath = System.getProperty("java.class.path");
    private String latencyWrapper;
    private String latencyDir;

    /**
     * What goes before the java command of a host whose calls the latency
     * wrapper times: env with the wrapper preloaded and the records' folder.
     * Only that JVM preloads it; the wrapper takes itself out of LD_PRELOAD,
     * so the programs that the test starts run without it.
     */
    public static List<String> latencyPrefix(String wrapper, String recordsFolder) {
        return List.of("/usr/bin/env", "LD_PRELOAD=" + wrapper, "FILESYS_LATENCY_DIR=" + recordsFolder);
    }

    /**
     * The host's JVM runs with the latency wrapper {@code wrapper} preloaded
     * and writes its records into {@code recordsFolder} (paths as the host's
     * JVM sees them).
     */
    public HostCommand latency(String wrapper, String recordsFolder) {
        latencyWrapper = wrapper;
        latencyDir = recordsFolder;
        return this;
    }

    /** An option for the JVM, such as -Xcheck:jni. */
    public HostCommand jvmOption(String option) {
        jvmOptions.add(option);
        return this;
    }

    public HostCommand jvmOptions(List<String> options) {
        jvmOptions.addAll(options);
        return this;
    }

    /** The files of libjni_filesys_test.so and libfilesys_host_log.so. */
    public HostCommand libraries(Path library, Path hostLogLibrary) {
        this.library = library.toString();
        this.hostLogLibrary = hostLogLibrary.toString();
        return this;
    }

    public HostCommand classPath(String classPath) {
        this.classPath = classPath;
        return this;
    }

    /** A HostMain option with its value (--logcat, --events, --copy-results, --passes, --minutes). */
    public HostCommand option(String name, Object value) {
        hostOptions.add(name);
        hostOptions.add(value.toString());
        return this;
    }

    /** HostMain running the file API test. */
    public List<String> api(String name, int testMins) {
        return main(HostMain.class.getName(), hostArgs("api", name, testMins));
    }

    /** HostMain running one start of the sync test. */
    public List<String> sync(String name, int testCase, int threads, int times, int sizeMB) {
        return main(HostMain.class.getName(), hostArgs("sync", name, testCase, threads, times, sizeMB));
    }

    /** Another main class of the host's jars on the same JVM set-up, with its arguments. */
    public List<String> main(String mainClass, List<String> args) {
        List<String> command = new ArrayList<>();
        if (latencyWrapper != null && latencyDir != null) command.addAll(latencyPrefix(latencyWrapper, latencyDir));
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(jvmOptions);
        if (library != null) command.add("-D" + FileSysLibrary.PATH_PROPERTY + "=" + library);
        if (hostLogLibrary != null) command.add("-D" + HostLog.PATH_PROPERTY + "=" + hostLogLibrary);
        command.add("-cp");
        command.add(classPath);
        command.add(mainClass);
        command.addAll(args);
        return command;
    }

    /**
     * {@code HostCommand [--library FILE --host-log-library FILE] [--class-path CP] [--jvm-option OPT]... -- ARGS...}:
     * prints the command line of a host with HostMain's arguments ARGS, one
     * argument a line (a script reads it into an array); with the latency
     * properties set, the host preloads the wrapper. Exit status 2 on bad
     * usage.
     */
    public static void main(String[] args) {
        HostCommand command = new HostCommand();
        String wrapper = System.getProperty(LATENCY_WRAPPER_PROPERTY);
        String records = System.getProperty(LATENCY_DIR_PROPERTY);
        if (wrapper != null && records != null) command.latency(wrapper, records);
        int i = 0;
        String library = null;
        String hostLog = null;
        for (; i < args.length && !args[i].equals("--"); i += 2) {
            if (i + 1 >= args.length) usage();
            switch (args[i]) {
                case "--library": library = args[i + 1]; break;
                case "--host-log-library": hostLog = args[i + 1]; break;
                case "--class-path": command.classPath(args[i + 1]); break;
                case "--jvm-option": command.jvmOption(args[i + 1]); break;
                default: usage();
            }
        }
        if (i >= args.length || (library == null) != (hostLog == null)) usage();
        if (library != null) command.libraries(Paths.get(library), Paths.get(hostLog));
        List<String> hostArgs = List.of(args).subList(i + 1, args.length);
        for (String arg : command.main(HostMain.class.getName(), hostArgs)) System.out.println(arg);
    }

    private static void usage() {
        System.err.println("usage: HostCommand [--library FILE --host-log-library FILE] [--class-path CP]"
                + " [--jvm-option OPT]... -- HOSTMAIN-ARGS...");
        System.exit(2);
    }

    private List<String> hostArgs(String test, String name, int... numbers) {
        List<String> args = new ArrayList<>(hostOptions);
        args.add(test);
        args.add(name);
        for (int number : numbers) args.add(Integer.toString(number));
        return args;
    }
}

package com.kelm.kalvoro.test.filesys.host;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A command line that runs as a process owned by this JVM, through the
 * build's launcher run_owned (host/native/run_owned.cpp): the process stays
 * in this process's group but takes no terminal signal of its own (a Ctrl-C
 * to the group reaches this JVM alone, which stops what it started in its
 * own order), and gets its death signal when this process ends, however it
 * ends, SIGKILL included.
 *
 * The kernel sends the death signal when the thread that started the
 * process ends: start an owned command from a thread that lives as long as
 * the process it starts (a main thread).
 */
public final class OwnedCommand {
    /** The launcher in the build folder. */
    public static final String LAUNCHER = "host/run_owned";

    /** What an owned process gets when its starter ends. */
    public enum DeathSignal {
        /** SIGTERM: it winds down as at a stop (a JVM's shutdown hooks run, a script's traps). */
        TERM,
        /** SIGKILL: it ends at once, as when the power goes. */
        KILL
    }

    private OwnedCommand() {}

    /** {@code command} as a process of this JVM's with the build folder {@code build}'s launcher. */
    public static List<String> of(Path build, DeathSignal death, List<String> command) {
        List<String> line = new ArrayList<>(List.of(build.resolve(LAUNCHER).toString(), "--parent",
                Long.toString(ProcessHandle.current().pid()), "--death-signal", death.name(), "--"));
        line.addAll(command);
        return line;
    }
}

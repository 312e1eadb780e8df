package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.OwnedCommand;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Every process that a series starts, in one place: the boots (host JVMs,
 * the virtual machine's power-ons), the forgetful storage's daemons and the
 * set-up commands (mkfs, the machine's scripts). Whoever starts, waits for
 * or ends one of them does it here.
 *
 * Each runs as a process owned by the series ({@link OwnedCommand}): in
 * the run's process group, deaf to a terminal's signals (a Ctrl-C reaches
 * the run's runner, which stops the series, which stops its processes in
 * order: the boot winds down before its storage goes), and ended by its
 * death signal when the series' JVM ends, however it ends: SIGTERM unless
 * its starter names another (a host's boot takes SIGKILL: the power goes;
 * boot-vm kills its emulator and removes its folder at SIGTERM; the forgetful
 * storage's daemon asks for a signal of its own and unmounts). Start them
 * from the series' own thread, which lives as long as they do.
 *
 * A stop of the series ends the boots and the set-up commands: SIGTERM at
 * once (a host calls the test's stop entry and winds the test down; boot-vm
 * resets its machine), a boot started after the stop gets it as it starts,
 * and a process still running {@value #STOP_WAIT_MILLIS} ms after the stop
 * is ended with SIGKILL together with everything it started, with a line
 * that says so. A daemon lives until its owner ends it ({@link #end}), which
 * waits at most {@value #END_WAIT_MILLIS} ms before SIGKILL.
 */
public final class SeriesProcesses {
    /** What a process is to the series. */
    public enum Role {
        /** One boot: a host JVM, or boot-vm with its emulator. A stop ends it. */
        BOOT,
        /** A daemon that serves the boots (the forgetful storage): its owner ends it. */
        DAEMON,
        /** A set-up command that runs to its end. A stop ends it. */
        COMMAND
    }

    /** How long a stop waits for the boot in progress (a host gives its test 6 s to wind down). */
    public static final long STOP_WAIT_MILLIS = 8_000;
    /** How long {@link #end} waits for a daemon after asking it to end. */
    public static final long END_WAIT_MILLIS = 10_000;
    /** How long a stop waits for the series to write its end and free its storage. */
    static final long CLOSE_WAIT_MILLIS = 15_000;

    private final Path build;
    private final Map<Process, Role> running = new LinkedHashMap<>();
    private final CountDownLatch ended = new CountDownLatch(1);
    private final CountDownLatch stopArrived = new CountDownLatch(1);
    private volatile boolean stopped;

    /** The processes of a series whose programs (the launcher {@link OwnedCommand#LAUNCHER}) are in {@code build}. */
    public SeriesProcesses(Path build) {
        this.build = build;
    }

    /** The same with the build folder that holds this class's jar. */
    public SeriesProcesses() {
        this(SeriesOptions.jarBuildFolder());
    }

    /** {@link #start(ProcessBuilder, Role, OwnedCommand.DeathSignal)} with SIGTERM as the death signal. */
    public Process start(ProcessBuilder builder, Role role) throws IOException {
        return start(builder, role, OwnedCommand.DeathSignal.TERM);
    }

    /**
     * Starts {@code builder}'s command in {@code role} as a process owned by
     * the series, which gets {@code death} when the series' JVM ends; a boot
     * or command started after a stop gets SIGTERM at once.
     */
    public synchronized Process start(ProcessBuilder builder, Role role, OwnedCommand.DeathSignal death)
            throws IOException {
        builder.command(OwnedCommand.of(build, death, builder.command()));
        Process process = builder.start();
        running.put(process, role);
        process.onExit().thenRun(() -> forget(process));
        if (stopped && role != Role.DAEMON) process.destroy();
        return process;
    }

    private synchronized void forget(Process process) {
        running.remove(process);
    }

    /**
     * Runs a set-up command to its end, at most {@code limitMillis}; returns
     * its standard output (its standard error goes to this process's), or
     * IOException naming the command when it fails or outlives the limit.
     */
    public String output(long limitMillis, List<String> command) throws IOException, InterruptedException {
        Process process = start(new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT), Role.COMMAND);
        process.getOutputStream().close();
        // The output is read on a thread of its own, so that the limit holds however much the command prints.
        StringBuilder text = new StringBuilder();
        Thread reader = new Thread(() -> {
            try {
                text.append(new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8));
            } catch (IOException e) {
                // the command ended; its status says the rest
            }
        }, "command-output");
        reader.start();
        if (!process.waitFor(limitMillis, TimeUnit.MILLISECONDS)) {
            kill(process);
            throw new IOException(String.join(" ", command) + " did not end within " + limitMillis / 1000 + " s");
        }
        reader.join(END_WAIT_MILLIS);
        if (process.exitValue() != 0) {
            throw new IOException(String.join(" ", command) + " failed with exit status " + process.exitValue());
        }
        return text.toString();
    }

    /** Ends {@code process} and everything it started with SIGKILL (the process first: the power goes). */
    public void kill(Process process) {
        List<ProcessHandle> below = process.descendants().toList();
        process.destroyForcibly();
        below.forEach(ProcessHandle::destroyForcibly);
    }

    /**
     * Ends a daemon: {@code ask} asks it to end (a command on its control
     * socket, say, which waits at most {@value #END_WAIT_MILLIS} ms itself); a
     * daemon still running {@value #END_WAIT_MILLIS} ms after the start of the
     * ask, or one that could not be asked, is killed. Returns false when it
     * had to be killed.
     */
    public boolean end(Process daemon, Runnable ask) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(END_WAIT_MILLIS);
        if (daemon.isAlive()) ask.run();
        if (daemon.waitFor(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS)) return true;
        kill(daemon);
        daemon.waitFor(END_WAIT_MILLIS, TimeUnit.MILLISECONDS);
        return false;
    }

    /** True once the series was stopped. */
    public boolean stopped() {
        return stopped;
    }

    /** Waits at most {@code millis} for a stop; true when one came (or had come). */
    public boolean awaitStop(long millis) throws InterruptedException {
        return stopArrived.await(millis, TimeUnit.MILLISECONDS);
    }

    /**
     * Stops the series: SIGTERM to every boot and command now running (and
     * to any started later), then waits until the series has ended, at most
     * {@value #STOP_WAIT_MILLIS} ms, and ends what still runs with SIGKILL.
     */
    public void stop() {
        List<Process> ending;
        synchronized (this) {
            stopped = true;
            ending = stoppable();
        }
        stopArrived.countDown();
        ending.forEach(Process::destroy);
        try {
            if (ended.await(STOP_WAIT_MILLIS, TimeUnit.MILLISECONDS)) return;
            List<Process> late;
            synchronized (this) {
                late = stoppable();
            }
            for (Process process : late) {
                if (!process.isAlive()) continue;
                System.err.println("SeriesMain: " + process.info().command().orElse("a process") + " (" + process.pid()
                        + ") did not end within " + STOP_WAIT_MILLIS / 1000 + " s of the stop; ending it and what it"
                        + " started with SIGKILL");
                kill(process);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private List<Process> stoppable() {
        List<Process> list = new ArrayList<>();
        for (Map.Entry<Process, Role> entry : running.entrySet()) {
            if (entry.getValue() != Role.DAEMON) list.add(entry.getKey());
        }
        return list;
    }

    /** The series has ended and freed what it holds: a stop waiting for it returns. */
    public void ended() {
        ended.countDown();
    }

    /**
     * On SIGINT or SIGTERM, stops the series (see {@link #stop}) unless it has
     * ended, and holds the JVM's exit until the series has written its end and
     * freed its storage (at most {@value #CLOSE_WAIT_MILLIS} ms more).
     */
    public void stopOnSignal() {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (ended.getCount() == 0) return;
            stop();
            try {
                ended.await(CLOSE_WAIT_MILLIS, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "series-stop"));
    }
}

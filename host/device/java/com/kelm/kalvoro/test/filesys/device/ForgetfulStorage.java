package com.kelm.kalvoro.test.filesys.device;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The forgetful storage (host/forgetful/) seen from the host: its daemon's
 * control socket, through which a series driver cuts the power between two
 * boots (every unsynced byte is dropped) and remounts it (the kernel forgets
 * every cached name and handle, as after a restart).
 *
 * Either the sandbox started the daemon ({@code run-in-sandbox --forgetful
 * MODE}, see {@link #fromEnvironment()}), or {@link #start} starts one and
 * {@link #stop()} ends it.
 */
public final class ForgetfulStorage implements AutoCloseable {
    /** The environment variable in which the sandbox names the control socket. */
    public static final String CONTROL_VARIABLE = "FILESYS_FORGETFUL_CONTROL";

    /** The storage's modes; README.md of host/forgetful has their rules. */
    public enum Mode {
        HONEST("honest"), LYING_DATA("lying-data"), LYING_ALL("lying-all");

        /** The mode's name on command lines. */
        public final String text;

        Mode(String text) {
            this.text = text;
        }

        /** The mode named {@code text}, or IllegalArgumentException. */
        public static Mode parse(String text) {
            for (Mode mode : values()) {
                if (mode.text.equals(text)) return mode;
            }
            throw new IllegalArgumentException("not a forgetful storage mode (honest, lying-data, lying-all): " + text);
        }
    }

    /** What one power cut dropped. */
    public static final class Cut {
        public final long droppedBytes;
        public final long droppedFiles;
        /** lying-all: the names created since the cut before, removed. */
        public final long vanishedNames;
        /** The files whose volatile state was dropped, under the path they were last opened as (from the mount's root). */
        public final List<DroppedFile> files;

        Cut(long droppedBytes, long droppedFiles, long vanishedNames, List<DroppedFile> files) {
            this.droppedBytes = droppedBytes;
            this.droppedFiles = droppedFiles;
            this.vanishedNames = vanishedNames;
            this.files = List.copyOf(files);
        }

        /** True when the cut dropped volatile state of the file at {@code path} (from the mount's root, "/Kalvoro/..."). */
        public boolean dropped(String path) {
            return files.stream().anyMatch(file -> file.path.equals(path));
        }

        @Override
        public String toString() {
            return "dropped " + droppedBytes + " bytes of " + droppedFiles + " files, " + vanishedNames + " names vanished";
        }
    }

    /** One file of a cut's report. */
    public static final class DroppedFile {
        public final String path;
        public final long bytes;

        DroppedFile(String path, long bytes) {
            this.path = path;
            this.bytes = bytes;
        }
    }

    private static final Pattern CUT_LINE = Pattern.compile(
            "ok cut dropped-bytes=(\\d+) dropped-files=(\\d+) vanished-names=(\\d+)( .*)?");
    private static final Pattern DROPPED_LINE = Pattern.compile("dropped (\\d+) (.*)");

    private final Path control;
    private final Process daemon;

    private ForgetfulStorage(Path control, Process daemon) {
        this.control = control;
        this.daemon = daemon;
    }

    /** The storage that the sandbox mounted at /sdcard, or IOException when there is none. */
    public static ForgetfulStorage fromEnvironment() throws IOException {
        String control = System.getenv(CONTROL_VARIABLE);
        if (control == null || control.isEmpty()) {
            throw new IOException(CONTROL_VARIABLE + " is not set: run inside run-in-sandbox --forgetful MODE");
        }
        return new ForgetfulStorage(Paths.get(control), null);
    }

    /**
     * Starts a daemon that mounts the storage in {@code mode} at {@code mountPoint}
     * over {@code backing} (which may be the mount point itself), with its control
     * socket at {@code control} (which must not exist), and waits until it serves.
     */
    public static ForgetfulStorage start(Path daemonProgram, Mode mode, Path backing, Path mountPoint, Path control)
            throws IOException, InterruptedException {
        Process process = new ProcessBuilder(daemonProgram.toString(), "--mode", mode.text, "--backing",
                backing.toString(), "--control", control.toString(), mountPoint.toString())
                .redirectOutput(ProcessBuilder.Redirect.INHERIT).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!Files.exists(control)) {
            if (!process.isAlive()) throw new IOException("the forgetful storage ended with status " + process.exitValue());
            if (System.nanoTime() > deadline) {
                process.destroy();
                throw new IOException("the forgetful storage did not start in 10 s");
            }
            Thread.sleep(20);
        }
        return new ForgetfulStorage(control, process);
    }

    /** The power cut: every byte and size change that no sync made durable is dropped. */
    public Cut cut() throws IOException {
        List<String> reply = command("cut");
        Matcher first = CUT_LINE.matcher(reply.get(0));
        if (!first.matches()) throw new IOException("the forgetful storage's cut failed: " + reply.get(0));
        List<DroppedFile> files = new ArrayList<>();
        for (String line : reply.subList(1, reply.size())) {
            Matcher dropped = DROPPED_LINE.matcher(line);
            if (!dropped.matches()) throw new IOException("unexpected line in the cut's reply: " + line);
            files.add(new DroppedFile(dropped.group(2), Long.parseLong(dropped.group(1))));
        }
        return new Cut(Long.parseLong(first.group(1)), Long.parseLong(first.group(2)), Long.parseLong(first.group(3)),
                files);
    }

    /** Unmounts and mounts the storage again: no handle, name or attribute of before survives in the kernel. */
    public void remount() throws IOException {
        List<String> reply = command("remount");
        if (!reply.get(0).equals("ok remount")) throw new IOException("the forgetful storage's remount failed: " + reply);
    }

    /** What happens to the storage when the device restarts after a power loss: a cut, then a remount. */
    public Cut powerCycle() throws IOException {
        Cut cut = cut();
        remount();
        return cut;
    }

    /** "mode=M volatile-bytes=N files=F cuts=C". */
    public String status() throws IOException {
        List<String> reply = command("status");
        if (!reply.get(0).startsWith("ok ")) throw new IOException("the forgetful storage's status failed: " + reply);
        return reply.get(0).substring(3);
    }

    /** Unmounts the storage and ends the daemon that {@link #start} started (the sandbox ends its own). */
    public void stop() throws IOException, InterruptedException {
        if (daemon == null) return;
        if (daemon.isAlive()) command("stop");
        if (!daemon.waitFor(10, TimeUnit.SECONDS)) {
            daemon.destroyForcibly();
            throw new IOException("the forgetful storage did not stop in 10 s");
        }
    }

    @Override
    public void close() throws IOException {
        try {
            stop();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted while stopping the forgetful storage", e);
        }
    }

    private List<String> command(String command) throws IOException {
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            channel.connect(UnixDomainSocketAddress.of(control));
            channel.write(ByteBuffer.wrap((command + "\n").getBytes(StandardCharsets.US_ASCII)));
            ByteArrayOutputStream reply = new ByteArrayOutputStream();
            ByteBuffer buffer = ByteBuffer.allocate(4096);
            while (channel.read(buffer) >= 0) {
                reply.write(buffer.array(), 0, buffer.position());
                buffer.clear();
            }
            List<String> lines = new ArrayList<>(List.of(reply.toString(StandardCharsets.UTF_8).split("\n")));
            if (lines.isEmpty() || lines.get(0).isEmpty()) throw new IOException("no reply to " + command);
            return lines;
        }
    }
}

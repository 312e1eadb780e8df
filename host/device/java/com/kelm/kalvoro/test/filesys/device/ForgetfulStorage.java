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
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The forgetful storage (host/forgetful/) seen from the host: its daemon
 * and its control socket, through which a series cuts the power between
 * two boots (every unsynced byte is dropped) and remounts it (the kernel
 * forgets every cached name and handle, as after a restart).
 * {@link #start} starts a daemon and {@link #stop()} ends it.
 */
public final class ForgetfulStorage implements AutoCloseable {
    /** What one power cut dropped. */
    public static final class Cut {
        public final long droppedBytes;
        public final long droppedFiles;
        /** lying-all: the names created since the cut before, removed. */
        public final long vanishedNames;
        /** The files whose volatile state was dropped, under the path they were last opened as (from the mount's root). */
        public final List<PowerLoss.DroppedFile> files;

        Cut(long droppedBytes, long droppedFiles, long vanishedNames, List<PowerLoss.DroppedFile> files) {
            this.droppedBytes = droppedBytes;
            this.droppedFiles = droppedFiles;
            this.vanishedNames = vanishedNames;
            this.files = List.copyOf(files);
        }

        @Override
        public String toString() {
            return "dropped " + droppedBytes + " bytes of " + droppedFiles + " files, " + vanishedNames + " names vanished";
        }
    }

    private static final Pattern CUT_LINE = Pattern.compile(
            "ok cut dropped-bytes=(\\d+) dropped-files=(\\d+) vanished-names=(\\d+)");
    private static final Pattern DROPPED_LINE = Pattern.compile("dropped (\\d+) (.*)");

    private final Path control;
    private final Process daemon;
    private final SeriesProcesses processes;

    private ForgetfulStorage(Path control, Process daemon, SeriesProcesses processes) {
        this.control = control;
        this.daemon = daemon;
        this.processes = processes;
    }

    /**
     * Starts a daemon that mounts the storage in {@code mode} at {@code mountPoint}
     * over {@code backing} (which may be the mount point itself), with its control
     * socket at {@code control} (which must not exist), and waits until it serves.
     */
    public static ForgetfulStorage start(SeriesProcesses processes, Path daemonProgram, String mode, Path backing,
            Path mountPoint, Path control) throws IOException, InterruptedException {
        Process process = processes.start(new ProcessBuilder(daemonProgram.toString(), "--mode", mode, "--backing",
                backing.toString(), "--control", control.toString(), mountPoint.toString())
                .redirectOutput(ProcessBuilder.Redirect.INHERIT).redirectError(ProcessBuilder.Redirect.INHERIT),
                SeriesProcesses.Role.DAEMON);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!Files.exists(control)) {
            if (!process.isAlive()) throw new IOException("the forgetful storage ended with status " + process.exitValue());
            if (System.nanoTime() > deadline) {
                processes.kill(process);
                throw new IOException("the forgetful storage did not start in 10 s");
            }
            Thread.sleep(20);
        }
        return new ForgetfulStorage(control, process, processes);
    }
    /** The power cut: every byte and size change that no sync made durable is dropped. */
    public Cut cut() throws IOException {
        List<String> reply = command("cut");
        Matcher first = CUT_LINE.matcher(reply.get(0));
        if (!first.matches()) throw new IOException("the forgetful storage's cut failed: " + reply.get(0));
        List<PowerLoss.DroppedFile> files = new ArrayList<>();
        for (String line : reply.subList(1, reply.size())) {
            Matcher dropped = DROPPED_LINE.matcher(line);
            if (!dropped.matches()) throw new IOException("unexpected line in the cut's reply: " + line);
            files.add(new PowerLoss.DroppedFile(dropped.group(2), Long.parseLong(dropped.group(1))));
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

    /** Unmounts the storage and ends its daemon, which is killed when it has not ended 10 s after the stop command. */
    public void stop() throws IOException, InterruptedException {
        IOException[] asked = new IOException[1];
        boolean ended = processes.end(daemon, () -> {
            try {
                command("stop");
            } catch (IOException e) {
                asked[0] = e;
            }
        });
        if (!ended) {
            throw new IOException("the forgetful storage did not stop within " + SeriesProcesses.END_WAIT_MILLIS / 1000
                    + " s" + (asked[0] == null ? "" : " (" + asked[0].getMessage() + ")") + "; it was killed");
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

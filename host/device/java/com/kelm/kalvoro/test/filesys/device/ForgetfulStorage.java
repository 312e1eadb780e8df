package com.kelm.kalvoro.test.filesys.device;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;

/**
 * The forgetful storage (host/forgetful/) seen from the host: its daemon's
 * control socket, through which a series driver cuts the power between two
 * boots (every unsynced byte is dropped) and remounts it (the kernel forgets
 * every cached name and handle, as after a restart).
 *
 * Either the sandbox started the daemon ({@code run-in-sandbox --forgetful
 * MODE}, see {@link #fromEnvironment()}), or {@link #start} starts one and
 * {@link #stop()} ends it.
 *
 * Every command waits for its reply within a bound ({@link #COMMAND_BOUND},
 * longer for a rebuild); a daemon that is gone, stopped or stuck is a
 * {@link StoppedException} that says what was seen, never a hang.
 */
public final class ForgetfulStorage implements AutoCloseable {
    /** The environment variable in which the sandbox names the control socket. */
    public static final String CONTROL_VARIABLE = "FILESYS_FORGETFUL_CONTROL";
    /** The environment variable in which the sandbox names the daemon's process id. */
    public static final String PID_VARIABLE = "FILESYS_FORGETFUL_PID";
    /** How long a command may wait for its reply. */
    public static final Duration COMMAND_BOUND = Duration.ofSeconds(30);
    /** How long a rebuild may take. */
    public static final Duration REBUILD_BOUND = Duration.ofMinutes(10);
    /**
     * How long a daemon of a series waits after a SIGTERM before it unmounts:
     * longer than the series' own stop takes to wind its boot down and end
     * the daemon, so that a SIGTERM to the run's whole process group (a
     * service manager's stop, timeout(1)) never takes the storage from under
     * a boot that is winding down.
     */
    static final long SIGTERM_DELAY_MILLIS = SeriesProcesses.STOP_WAIT_MILLIS + SeriesProcesses.END_WAIT_MILLIS;

    /**
     * The storage's modes, as the daemon lists them ({@code forgetful_storage
     * --list-modes}, which a test compares with this list); README.md of
     * host/forgetful has their rules.
     */
    public enum Mode {
        HONEST("honest"), LYING_DATA("lying-data"), LYING_ALL("lying-all"), STRICT_NAMES("strict-names"),
        KEEP_SIZE("keep-size"), LOSE_ROUND("lose-round"), TORN_WRITES("torn-writes"), LYING_DELAY("lying-delay");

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
            throw new IllegalArgumentException("not a forgetful storage mode (" + names() + "): " + text);
        }

        /** Every mode's name, comma-separated. */
        public static String names() {
            return Arrays.stream(values()).map(mode -> mode.text).collect(Collectors.joining(", "));
        }
    }

    /**
     * The daemon did not answer a command: it has ended, is stopped (SIGSTOP)
     * or stuck. The message begins "the forgetful storage stopped: " and says
     * what was seen. The storage's failure, not the library's.
     */
    public static final class StoppedException extends IOException {
        private static final long serialVersionUID = 1L;
        /** What was seen, the message after "the forgetful storage stopped: ". */
        public final String seen;

        StoppedException(String seen, Throwable cause) {
            super("the forgetful storage stopped: " + seen, cause);
            this.seen = seen;
        }

        /** The same, said of boot {@code boot}, which its end ended too. */
        StoppedException during(int boot) {
            return new StoppedException(seen + " (during boot " + boot + ", which the series ended: what the boot"
                    + " logged from then on is the storage's failure, not the library's)", this);
        }
    }

    /** What one power cut dropped. */
    public static final class Cut {
        public final long droppedBytes;
        public final long droppedFiles;
        /** The names that did not outlive the cut (lying-all, lose-round, strict-names). */
        public final long vanishedNames;
        /** strict-names: the durable names that the boot had removed or renamed, brought back. */
        public final long restoredNames;
        /** The files whose volatile state was dropped, under the path they were last opened as (from the mount's root). */
        public final List<PowerLoss.DroppedFile> files;

        Cut(long droppedBytes, long droppedFiles, long vanishedNames, long restoredNames, List<PowerLoss.DroppedFile> files) {
            this.droppedBytes = droppedBytes;
            this.droppedFiles = droppedFiles;
            this.vanishedNames = vanishedNames;
            this.restoredNames = restoredNames;
            this.files = List.copyOf(files);
        }

        /** True when the cut dropped volatile state of the file at {@code path} (from the mount's root, "/Kalvoro/..."). */
        public boolean dropped(String path) {
            return files.stream().anyMatch(file -> file.path().equals(path));
        }

        @Override
        public String toString() {
            return "dropped " + droppedBytes + " bytes of " + droppedFiles + " files, " + vanishedNames + " names vanished"
                    + (restoredNames > 0 ? ", " + restoredNames + " names restored" : "");
        }
    }

    private static final Pattern CUT_LINE = Pattern.compile(
            "ok cut dropped-bytes=(\\d+) dropped-files=(\\d+) vanished-names=(\\d+)(?: restored-names=(\\d+))?( .*)?");
    private static final Pattern DROPPED_LINE = Pattern.compile("dropped (\\d+) (.*)");

    private final Path control;
    private final Process daemon;
    private final long pid;
    private final Duration bound;
    /** The series' processes that started the daemon, or null. */
    private final SeriesProcesses processes;

    private ForgetfulStorage(Path control, Process daemon, long pid, Duration bound, SeriesProcesses processes) {
        this.control = control;
        this.daemon = daemon;
        this.pid = pid;
        this.bound = bound;
        this.processes = processes;
    }

    /** This storage with another bound on each command's wait (a rebuild's is its own). */
    public ForgetfulStorage withCommandBound(Duration commandBound) {
        return new ForgetfulStorage(control, daemon, pid, commandBound, processes);
    }

    /** The storage that the sandbox mounted at /sdcard, or IOException when there is none. */
    public static ForgetfulStorage fromEnvironment() throws IOException {
        String control = System.getenv(CONTROL_VARIABLE);
        if (control == null || control.isEmpty()) {
            throw new IOException(CONTROL_VARIABLE + " is not set: run inside run-in-sandbox --forgetful MODE");
        }
        long pid = -1;
        try {
            pid = Long.parseLong(System.getenv().getOrDefault(PID_VARIABLE, "-1"));
        } catch (NumberFormatException e) {
            // no process to look at when a command is not answered
        }
        return new ForgetfulStorage(Paths.get(control), null, pid, COMMAND_BOUND, null);
    }

    /**
     * Starts a daemon that mounts the storage in {@code mode} at {@code mountPoint}
     * over {@code backing} (which may be the mount point itself), with its control
     * socket at {@code control} (which must not exist), and waits until it serves.
     */
    public static ForgetfulStorage start(Path daemonProgram, Mode mode, Path backing, Path mountPoint, Path control)
            throws IOException, InterruptedException {
        return start(null, daemonProgram, mode, backing, mountPoint, control);
    }

    /**
     * {@link #start(Path, Mode, Path, Path, Path)} as one of a series'
     * processes (a daemon), which {@code processes} ends with the series when
     * nothing else stopped it (a SIGTERM ends it only
     * {@value #SIGTERM_DELAY_MILLIS} ms later); null starts it on its own.
     */
    public static ForgetfulStorage start(SeriesProcesses processes, Path daemonProgram, Mode mode, Path backing,
            Path mountPoint, Path control) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(daemonProgram.toString(), "--mode", mode.text, "--backing",
                backing.toString(), "--control", control.toString()));
        if (processes != null) command.addAll(List.of("--sigterm-delay-ms", Long.toString(SIGTERM_DELAY_MILLIS)));
        command.add(mountPoint.toString());
        ProcessBuilder builder = new ProcessBuilder(command)
                .redirectOutput(ProcessBuilder.Redirect.INHERIT).redirectError(ProcessBuilder.Redirect.INHERIT);
        Process process = processes == null ? builder.start() : processes.start(builder, SeriesProcesses.Role.DAEMON);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!Files.exists(control)) {
            if (!process.isAlive()) throw new IOException("the forgetful storage ended with status " + process.exitValue());
            if (System.nanoTime() > deadline) {
                if (processes == null) process.destroyForcibly();
                else processes.kill(process);
                throw new IOException("the forgetful storage did not start in 10 s");
            }
            Thread.sleep(20);
        }
        return new ForgetfulStorage(control, process, process.pid(), COMMAND_BOUND, processes);
    }

    /**
     * Throws StoppedException when the daemon's process has ended; a quick
     * look, without a command (a stopped or stuck daemon answers no command:
     * {@link #status} finds that within its bound).
     */
    void checkAlive() throws StoppedException {
        if (daemon != null ? !daemon.isAlive() : pid > 0 && ProcessHandle.of(pid).map(p -> !p.isAlive()).orElse(true)) {
            throw new StoppedException("its process " + pid + " has ended" + (daemon != null ? " with status "
                    + daemon.exitValue() : ""), null);
        }
    }

    /**
     * Ends a daemon that no longer serves with SIGKILL (one that this class
     * started): the kernel then fails every request on its mount, so that a
     * process that waits for one (a boot, which no signal ends while the
     * request is with the daemon) can end.
     */
    void killStopped() {
        if (daemon == null) return;
        if (processes != null) processes.kill(daemon);
        else daemon.destroyForcibly();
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
                first.group(4) == null ? 0 : Long.parseLong(first.group(4)), files);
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

    /** "mode=M volatile-bytes=N files=F cuts=C record=R boundaries=B". */
    public String status() throws IOException {
        List<String> reply = command("status");
        if (!reply.get(0).startsWith("ok ")) throw new IOException("the forgetful storage's status failed: " + reply);
        return reply.get(0).substring(3);
    }

    /**
     * Starts a record of the boot to come (right after a cut): the durable
     * state now, then every durability boundary. Returns "files=F folders=D
     * bytes=B", what the record's start holds.
     */
    public String recordStart() throws IOException {
        List<String> reply = command("record-start");
        if (!reply.get(0).startsWith("ok record-start ")) throw new IOException("the forgetful storage's " + reply.get(0));
        return reply.get(0).substring("ok record-start ".length());
    }

    /**
     * Ends the record: the boundaries, one line each, "K KIND tid=T bytes=N
     * [size=S ]path=P[ to=P2]" with paths %-escaped (host/forgetful/README.md).
     */
    public List<String> recordStop() throws IOException {
        List<String> reply = command("record-stop");
        if (!reply.get(0).startsWith("ok record-stop ")) throw new IOException("the forgetful storage's " + reply.get(0));
        return List.copyOf(reply.subList(1, reply.size()));
    }

    /**
     * Writes into the empty folder {@code target} what the storage would hold
     * had the power been cut right after boundary {@code k} of the stopped
     * record, by the rules of {@code rules} (honest or strict-names). Returns
     * "files=F folders=D bytes=B".
     */
    public String rebuild(long k, Mode rules, Path target) throws IOException {
        List<String> reply = command("rebuild " + k + " rules=" + rules.text + " " + target, REBUILD_BOUND);
        if (!reply.get(0).startsWith("ok rebuild ")) throw new IOException("the forgetful storage's " + reply.get(0));
        return reply.get(0).substring(("ok rebuild " + k + " ").length());
    }

    /**
     * Unmounts the storage and ends the daemon that {@link #start} started
     * (the sandbox ends its own), which is killed when it has not ended 10 s
     * after the stop command.
     */
    public void stop() throws IOException, InterruptedException {
        if (daemon == null) return;
        if (processes == null) {
            if (daemon.isAlive()) command("stop");
            if (!daemon.waitFor(10, TimeUnit.SECONDS)) {
                daemon.destroyForcibly();
                throw new IOException("the forgetful storage did not stop in 10 s");
            }
            return;
        }
        IOException[] asked = new IOException[1];
        boolean ended = processes.end(daemon, () -> {
            try {
                command("stop", Duration.ofMillis(SeriesProcesses.END_WAIT_MILLIS));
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
        return command(command, bound);
    }

    /** One command and its reply's lines, within {@code bound}, or StoppedException. */
    private List<String> command(String command, Duration bound) throws IOException {
        long deadline = System.nanoTime() + bound.toNanos();
        ByteArrayOutputStream reply = new ByteArrayOutputStream();
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX);
                Selector selector = Selector.open()) {
            channel.configureBlocking(false);
            try {
                if (!channel.connect(UnixDomainSocketAddress.of(control))) {
                    channel.register(selector, SelectionKey.OP_CONNECT);
                    while (!channel.finishConnect()) waitFor(selector, deadline, command, bound);
                }
            } catch (IOException e) {
                throw new StoppedException("cannot reach its control socket " + control + " (" + e.getMessage() + ")"
                        + seen(), e);
            }
            channel.register(selector, SelectionKey.OP_WRITE);
            ByteBuffer line = ByteBuffer.wrap((command + "\n").getBytes(StandardCharsets.UTF_8));
            while (line.hasRemaining()) {
                if (channel.write(line) == 0) waitFor(selector, deadline, command, bound);
            }
            channel.register(selector, SelectionKey.OP_READ);
            ByteBuffer buffer = ByteBuffer.allocate(65536);
            for (int n; (n = channel.read(buffer)) >= 0; buffer.clear()) {
                if (n == 0) {
                    waitFor(selector, deadline, command, bound);
                    continue;
                }
                reply.write(buffer.array(), 0, buffer.position());
            }
        }
        List<String> lines = new ArrayList<>(List.of(reply.toString(StandardCharsets.UTF_8).split("\n")));
        if (lines.isEmpty() || lines.get(0).isEmpty()) {
            throw new StoppedException("it closed the connection without a reply to \"" + command + "\"" + seen(), null);
        }
        return lines;
    }

    private void waitFor(Selector selector, long deadline, String command, Duration bound) throws IOException {
        long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
        if (left <= 0 || selector.select(left) == 0 && System.nanoTime() >= deadline) {
            throw new StoppedException("no reply to \"" + command + "\" within " + bound.toSeconds() + " s" + seen(), null);
        }
        selector.selectedKeys().clear();
    }

    /** What can be seen of the daemon's process: "; its process N is stopped (T)", gone, or its exit status. */
    private String seen() {
        if (daemon != null && !daemon.isAlive()) return "; its process " + pid + " ended with status " + daemon.exitValue();
        if (pid <= 0) return "";
        try {
            String stat = Files.readString(Paths.get("/proc/" + pid + "/stat"), StandardCharsets.US_ASCII);
            char state = stat.charAt(stat.lastIndexOf(')') + 2);
            switch (state) {
                case 'T': case 't': return "; its process " + pid + " is stopped (" + state + ")";
                case 'Z': case 'X': return "; its process " + pid + " has ended (" + state + ")";
                default: return "; its process " + pid + " is alive (state " + state + ") but does not answer";
            }
        } catch (IOException | RuntimeException e) {
            return "; its process " + pid + " is gone";
        }
    }
}

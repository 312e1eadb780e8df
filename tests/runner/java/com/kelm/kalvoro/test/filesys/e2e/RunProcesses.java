package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * A run of ./run started in a session of its own (as a terminal starts a
 * job: the runner leads its process group, and `kill -INT -PGID` is the
 * terminal's Ctrl-C), and what its processes were while it ran, from
 * /proc: each process it started, its group, whether it takes a terminal's
 * signals, its mount namespace (the sandbox's, with the forgetful storage's
 * mount over /sdcard in it), and the forgetful storage's daemon with its
 * control folder. After the run, {@link #nothingLeft} checks that none of
 * them outlived it.
 */
final class RunProcesses {
    /** SIGHUP, SIGINT and SIGQUIT, the bits of /proc/PID/status's signal masks. */
    private static final long TERMINAL_SIGNALS = (1L << 0) | (1L << 1) | (1L << 2);
    private static final Pattern CONTROL = Pattern.compile("--control (\\S+)");

    final Process runner;
    final Path out;
    /** Every process the run started, seen while it ran: its start and command line. */
    final Map<Long, Instant> started = new LinkedHashMap<>();
    final Map<Long, String> commands = new LinkedHashMap<>();
    /** Those outside the runner's process group, and those that take SIGINT, SIGHUP or SIGQUIT. */
    final Set<String> outsideGroup = new TreeSet<>();
    final Set<String> hearing = new TreeSet<>();
    /** The mount namespaces of the test's processes other than this one's (the sandbox's, with its mounts). */
    final Set<String> namespaces = new TreeSet<>();
    /** True once a process of the run showed the forgetful storage mounted over /sdcard. */
    boolean storageMounted;
    /** The forgetful storage's daemon (0: none seen) and its control socket's folder. */
    long daemon;
    Path controlFolder;

    private static final Pattern RUN_SCRIPT = Pattern.compile("/bin/bash \\S*/run( .*)?");

    private final List<java.nio.channels.FileChannel> held = new ArrayList<>();
    private final Set<Long> setUp = new TreeSet<>();
    private final String ownNamespace;
    private final String launcher;

    private RunProcesses(Process runner, Path out, Path build) throws IOException {
        this.runner = runner;
        this.out = out;
        this.ownNamespace = Files.readSymbolicLink(Paths.get("/proc/self/ns/mnt")).toString();
        this.launcher = build.resolve("host/run_owned").toString();
    }

    /** Starts ./run with {@code args} (and --out) as the leader of a session and process group of its own. */
    static RunProcesses start(String label, Path out, Path build, String... args) throws IOException {
        List<String> all = new ArrayList<>(List.of(args));
        all.addAll(List.of("--out", out.toString()));
        Process runner = RunnerCases.builder(label, Map.of(), List.of("setsid", "env", "--default-signal=INT"),
                all.toArray(new String[0])).start();
        return new RunProcesses(runner, out, build);
    }

    /** Looks at the run's processes until {@code due} holds for the output folder; false when the run ended first. */
    boolean watchUntil(Predicate<Path> due, long seconds) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (System.nanoTime() < deadline && runner.isAlive()) {
            look();
            if (due.test(out)) return true;
            Thread.sleep(20);
        }
        return false;
    }

    /** Due once the logcat file holds {@code count} lines that contain {@code text}. */
    static Predicate<Path> logged(String text, int count) {
        return out -> {
            try {
                Path logcat = out.resolve("logcat.txt");
                if (!Files.exists(logcat)) return false;
                try (Stream<String> lines = Files.lines(logcat, StandardCharsets.UTF_8)) {
                    return lines.filter(line -> line.contains(text)).count() >= count;
                }
            } catch (IOException | java.io.UncheckedIOException e) {
                return false;
            }
        };
    }

    private void look() {
        ProcessHandle.of(runner.pid()).ifPresent(top -> top.descendants().forEach(this::note));
    }

    private void note(ProcessHandle process) {
        long pid = process.pid();
        try {
            String command = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/cmdline")),
                    StandardCharsets.UTF_8).replace('\0', ' ').trim();
            String stat = Files.readString(Paths.get("/proc/" + pid + "/stat"), StandardCharsets.US_ASCII);
            String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
            long group = Long.parseLong(fields[2]);
            long ignored = 0;
            long blocked = 0;
            for (String line : Files.readAllLines(Paths.get("/proc/" + pid + "/status"), StandardCharsets.US_ASCII)) {
                if (line.startsWith("SigIgn:")) ignored = Long.parseUnsignedLong(line.substring(7).trim(), 16);
                if (line.startsWith("SigBlk:")) blocked = Long.parseUnsignedLong(line.substring(7).trim(), 16);
            }
            String namespace = Files.readSymbolicLink(Paths.get("/proc/" + pid + "/ns/mnt")).toString();
            if (command.isEmpty()) return;  // a zombie
            // The package set-up is left to the terminal and outlives the runner: an installation is never cut short.
            if (command.contains("/host/setup/install-deps")) setUp.add(pid);
            if (setUp.contains(pid) || below(process, setUp)) return;
            // A subshell of ./run (a command substitution) is the runner itself before it becomes its JVM.
            if (RUN_SCRIPT.matcher(command).matches()) return;
            started.putIfAbsent(pid, process.info().startInstant().orElse(Instant.EPOCH));
            commands.putIfAbsent(pid, command);
            String shown = pid + " " + (command.length() > 100 ? command.substring(0, 100) : command);
            if (group != runner.pid()) outsideGroup.add(shown);
            // The launcher itself is seen for a moment before it turns deaf and becomes its command.
            if (((ignored | blocked) & TERMINAL_SIGNALS) != TERMINAL_SIGNALS && !command.startsWith(launcher)) {
                hearing.add(shown);
            }
            // The sandbox of the test's processes (a probe's sandbox, ended long before, is not looked for).
            boolean test = command.contains("forgetful_storage --mode") || command.contains(".SeriesMain ")
                    || command.contains(".HostMain ");
            if (test && !namespace.equals(ownNamespace) && namespaces.add(namespace)) {
                // Held open, the namespace keeps its number until the check: no namespace made later takes it.
                held.add(java.nio.channels.FileChannel.open(Paths.get("/proc/" + pid + "/ns/mnt")));
            }
            if (command.contains("forgetful_storage --mode")) {
                daemon = pid;
                Matcher control = CONTROL.matcher(command);
                if (control.find()) controlFolder = Paths.get(control.group(1)).getParent();
                for (String line : Files.readAllLines(Paths.get("/proc/" + pid + "/mountinfo"))) {
                    String[] words = line.split(" ");
                    if (words.length > 4 && words[4].equals("/sdcard") && line.contains(" fuse.forgetful ")) {
                        storageMounted = true;
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // the process ended while it was looked at
        }
    }

    /** True when one of {@code process}'s ancestors below the runner is in {@code pids}. */
    private boolean below(ProcessHandle process, Set<Long> pids) {
        for (java.util.Optional<ProcessHandle> up = process.parent(); up.isPresent() && up.get().pid() != runner.pid();
                up = up.get().parent()) {
            if (pids.contains(up.get().pid())) return true;
        }
        return false;
    }

    /** Sends {@code signal} to the runner's process group (as a terminal does) or to the runner alone. */
    void signal(String signal, boolean group) throws IOException, InterruptedException {
        look();
        String target = (group ? "-" : "") + runner.pid();
        Process kill = new ProcessBuilder("kill", "-" + signal, "--", target).inheritIO().start();
        equal(0, kill.waitFor(), "kill -" + signal + " -- " + target);
    }

    /** Sends {@code signal} to the forgetful storage's daemon of the run. */
    void signalDaemon(String signal) throws IOException, InterruptedException {
        look();
        if (!check(daemon > 0, "the run's daemon was seen")) return;
        Process kill = new ProcessBuilder("kill", "-" + signal, Long.toString(daemon)).inheritIO().start();
        equal(0, kill.waitFor(), "kill -" + signal + " " + daemon);
    }

    /**
     * Every process that the run started has ended within {@code seconds} of
     * the runner's end, no process holds the sandbox's mount namespace (and
     * with it the storage's mount) any more, and the daemon's control folder
     * is gone. What is left is reported and then ended, so that no case
     * leaves anything behind.
     */
    void nothingLeft(String label, long seconds) throws IOException, InterruptedException {
        check(!started.isEmpty(), label + ": the run's processes were seen");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        List<String> left;
        do {
            left = alive();
            if (left.isEmpty()) break;
            Thread.sleep(100);
        } while (System.nanoTime() < deadline);
        equal(List.of(), left, label + ": no process of the run is left " + seconds + " s after its end");
        check(!namespaces.isEmpty(), label + ": the sandbox's mount namespace was seen");
        equal(List.of(), holders(), label + ": no process holds the sandbox's mount namespace, and with it a mount");
        for (java.nio.channels.FileChannel namespace : held) namespace.close();
        check(controlFolder == null || !Files.exists(controlFolder),
                label + ": the control folder " + controlFolder + " is gone");
        equal(Set.of(), outsideGroup, label + ": every process of the run was in the runner's process group");
        equal(Set.of(), hearing, label + ": no process of the run took a terminal's signal of its own");
        for (Map.Entry<Long, Instant> entry : started.entrySet()) {
            ProcessHandle.of(entry.getKey()).filter(p -> p.info().startInstant().orElse(Instant.EPOCH)
                    .equals(entry.getValue())).ifPresent(ProcessHandle::destroyForcibly);
        }
    }

    private List<String> alive() {
        List<String> left = new ArrayList<>();
        for (Map.Entry<Long, Instant> entry : started.entrySet()) {
            ProcessHandle.of(entry.getKey()).filter(ProcessHandle::isAlive)
                    .filter(p -> p.info().startInstant().orElse(Instant.EPOCH).equals(entry.getValue()))
                    .ifPresent(p -> left.add(p.pid() + " " + commands.get(p.pid())));
        }
        return left;
    }

    /** The processes anywhere whose mount namespace is one of the run's sandboxes. */
    private List<String> holders() throws IOException {
        List<String> holders = new ArrayList<>();
        try (Stream<Path> all = Files.list(Paths.get("/proc"))) {
            for (Path entry : (Iterable<Path>) all::iterator) {
                if (!entry.getFileName().toString().matches("\\d+")) continue;
                try {
                    if (!namespaces.contains(Files.readSymbolicLink(entry.resolve("ns/mnt")).toString())) continue;
                    ProcessHandle.of(Long.parseLong(entry.getFileName().toString()))
                            .ifPresent(p -> holders.add(p.pid() + " " + p.info().commandLine().orElse("")));
                } catch (IOException e) {
                    // gone, or not ours to read
                }
            }
        }
        return holders;
    }
}

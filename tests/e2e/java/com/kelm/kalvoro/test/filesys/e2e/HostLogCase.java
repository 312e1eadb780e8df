package com.kelm.kalvoro.test.filesys.e2e;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The host log capture: exact messages through the escaping, one record per
 * line under many threads, and a descriptor above 2 with close-on-exec.
 */
public final class HostLogCase {
    private static final int THREADS = 8;
    private static final int CALLS = 200;
    private static final String STOP_LINE = "Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!";
    private static final Pattern RECORD_HEAD =
            Pattern.compile("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} [0-9]+ [0-9]+ I Kalvoro_filesys_sync: .*");

    private HostLogCase() {}

    public static void main(String[] args) {
        Checks.run("host log", () -> {
            E2eRun run = E2eRun.start();
            FileSysSync sync = new FileSysSync(null);

            // The name reaches the start line unchanged: line feed, backslash, tab, control bytes, non-ASCII.
            String name = "a\nb\\c\td\u0001e\u007f \u00e9\u00fc: x\\n";
            equal(-1, sync.syncTest(name, 3, 1, 1, 0), "syncTest with test case 3");
            String startLine = "native " + name + " start! test_case=3 test_threads=1 test_times=1 test_size_MB=0";

            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                Thread thread = new Thread(() -> {
                    for (int i = 0; i < CALLS; i++) sync.syncTestStop();
                }, "logger-" + t);
                threads.add(thread);
                thread.start();
            }
            for (Thread thread : threads) thread.join();

            List<LogcatRecord> records = LogcatRecord.read(run.logcat);
            List<String> messages = LogcatRecord.messages(records, E2eRun.SYNC_TAG);
            equal(1 + THREADS * CALLS, messages.size(), "one record per message");
            if (!messages.isEmpty()) equal(startLine, messages.get(0), "the start line keeps its exact text");
            equal((long) THREADS * CALLS, messages.stream().filter(STOP_LINE::equals).count(), "every stop line whole");
            Set<Integer> tids = new HashSet<>();
            long pid = ProcessHandle.current().pid();
            for (LogcatRecord record : records) {
                tids.add(record.tid);
                if (!check(record.pid == pid && record.priority == 4, "pid and priority of " + record)) break;
            }
            check(tids.size() >= THREADS, "records carry the thread ids of the logging threads: " + tids.size());

            List<String> raw = Files.readAllLines(run.logcat, StandardCharsets.UTF_8);
            equal(records.size(), raw.size(), "every record is one line");
            if (!raw.isEmpty()) {
                check(RECORD_HEAD.matcher(raw.get(0)).matches(), "record format: " + raw.get(0));
                check(raw.get(0).contains(": native a\\nb\\\\c\\td\\x01e\\x7f \u00e9\u00fc: x\\\\n start!"),
                        "escaped bytes in the file: " + raw.get(0));
            }

            LogcatRecord parsed = LogcatRecord.parse("2025-01-31 08:00:00.000001 7 8 9 a\\x20b\\x3ac: m\\x00");
            equal("a b:c", parsed.tag, "an escaped tag");
            equal(9, parsed.priority, "a priority without a letter");
            equal("m\u0000", parsed.message, "an escaped NUL");

            int fd = -1;
            Path[] descriptors;
            try (Stream<Path> listing = Files.list(Paths.get("/proc/self/fd"))) {
                descriptors = listing.toArray(Path[]::new);
            }
            for (Path link : descriptors) {
                try {
                    if (Files.readSymbolicLink(link).equals(run.logcat.toAbsolutePath())) {
                        fd = Integer.parseInt(link.getFileName().toString());
                    }
                } catch (java.io.IOException e) {
                    // a descriptor that closed while listing
                }
            }
            check(fd > 2, "the log file is on a descriptor above 2: " + fd);
            if (fd > 2) {
                String flags = "";
                for (String line : Files.readAllLines(Paths.get("/proc/self/fdinfo/" + fd))) {
                    if (line.startsWith("flags:")) flags = line.substring(6).trim();
                }
                long value = Long.parseLong(flags, 8);
                check((value & 02000000) != 0, "the log file is opened with O_CLOEXEC: flags " + flags);
                check((value & 02000) != 0, "the log file is opened with O_APPEND: flags " + flags);
            }
        });
    }
}

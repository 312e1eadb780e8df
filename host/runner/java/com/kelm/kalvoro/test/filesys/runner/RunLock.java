package com.kelm.kalvoro.test.filesys.runner;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The flock that a run holds on a folder for as long as it runs: its output
 * folder, and the storage folder its test writes. The lock file
 * {@value #FILE} is the runner's own: opened without following a link,
 * only as a regular file, and it names the run that holds it (its command,
 * process id and start), so that a second run is refused at once with a
 * message naming the first. In a folder the runner made (an output folder,
 * a fresh storage folder) it is also the mark by which ./run clean knows
 * the folder for the runner's; in a folder of the user's (--storage DIR) it
 * says "made_by_run: no", and clean never takes such a folder for its own.
 */
final class RunLock implements AutoCloseable {
    static final String FILE = ".filesys-run";
    /** The most of a lock file that is read. */
    private static final int MAX_BYTES = 4096;

    /** What made the folder: the runner (and as what), or not the runner. */
    enum Made {
        RESULTS("results"), COMPARE("compare"), STORAGE("storage"), NOT_MADE("no");

        final String word;

        Made(String word) {
            this.word = word;
        }

        static Made ofWord(String word) {
            for (Made made : values()) {
                if (made.word.equals(word)) return made;
            }
            return null;
        }
    }

    /** The run that takes the lock: its command line, process id and start. */
    record Holder(String command, long pid, ZonedDateTime started) {
        static Holder of(String command, ZonedDateTime started) {
            return new Holder(command, ProcessHandle.current().pid(), started);
        }

        String text(Made made) {
            return "made_by_run: " + made.word + "\ncommand: " + command.replace('\n', ' ') + "\nprocess: " + pid
                    + "\nstarted: " + started.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss xxx")) + "\n";
        }
    }

    private final FileChannel channel;
    private final FileLock lock;

    private RunLock(FileChannel channel, FileLock lock) {
        this.channel = channel;
        this.lock = lock;
    }

    /** A check of the folder once the lock is held and before the lock file is written; {@code marked} when it had a mark. */
    interface Check {
        void check(boolean marked) throws RunError;
    }

    /**
     * Takes the lock of {@code folder} for {@code holder}, or refuses with a
     * usage error naming the run that holds it. {@code what} names the folder
     * in messages ("output folder"), {@code option} the option that names
     * another one ("--out DIR"). A folder's existing mark of the runner is
     * kept; {@code made} says what made the folder when it has none. Once the
     * lock is held, {@code check} may still refuse the folder; a lock file
     * that this call made is then removed again.
     */
    static RunLock take(Path folder, Made made, String what, String option, Holder holder, Check check)
            throws RunError {
        Path file = folder.resolve(FILE);
        checkRegular(file, what, folder);
        FileChannel channel;
        try {
            channel = FileChannel.open(file, StandardOpenOption.CREATE, StandardOpenOption.READ, StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS);
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot make the lock file " + file + " of the " + what + " ("
                    + Fmt.reason(e) + "); name another folder with " + option);
        }
        try {
            FileLock lock = tryLock(channel);
            if (lock == null) {
                RunError inUse = inUse(channel, folder, what, option);
                channel.close();
                throw inUse;
            }
            String before = read(channel);
            try {
                check.check(!before.isEmpty());
            } catch (RunError e) {
                if (before.isEmpty()) Files.deleteIfExists(file);
                channel.close();
                throw e;
            }
            Made kept = Made.ofWord(fields(before).getOrDefault("made_by_run", ""));
            String text = holder.text(kept != null && kept != Made.NOT_MADE ? kept : made);
            channel.truncate(0);
            channel.write(ByteBuffer.wrap(text.getBytes(StandardCharsets.UTF_8)), 0);
            return new RunLock(channel, lock);
        } catch (IOException e) {
            try {
                channel.close();
            } catch (IOException ignored) {
                // the lock goes with the descriptor
            }
            throw new RunError(RunError.USAGE, "run: cannot lock " + file + " (" + Fmt.reason(e) + "); name another"
                    + " folder with " + option);
        }
    }

    /**
     * Refuses {@code folder} when a run holds its lock, naming that run, and
     * does nothing otherwise: for the checks made before a lock is taken, so
     * that a folder another run is filling is named as in use, not as full.
     */
    static void refuseIfHeld(Path folder, String what, String option) throws RunError {
        Path file = folder.resolve(FILE);
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) return;
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.READ, StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS)) {
            FileLock lock = tryLock(channel);
            if (lock == null) throw inUse(channel, folder, what, option);
            lock.release();
        } catch (IOException e) {
            // Not there any more, or not to be opened: the checks that follow say what the folder is.
        }
    }

    /**
     * Ends the lock. The file stays: removing it would let a run that opened
     * it just before lock a file without a name while a third run makes a
     * new one. (The lock is a POSIX record lock, which ends when this process
     * closes any descriptor of the file, so nothing else here opens it.)
     */
    @Override
    public void close() {
        try {
            lock.release();
            channel.close();
        } catch (IOException e) {
            // The lock ends with the descriptor, and the descriptor with the process.
        }
    }

    /** The lock if no other process holds it, else null. */
    static FileLock tryLock(FileChannel channel) throws IOException {
        try {
            return channel.tryLock();
        } catch (OverlappingFileLockException e) {
            // This process holds it already (another run in the same JVM, as in the tests).
            return null;
        }
    }

    /** Fails unless nothing or a regular file stands at {@code file}: a link is not followed, a FIFO not opened. */
    private static void checkRegular(Path file, String what, Path folder) throws RunError {
        try {
            BasicFileAttributes attributes = Files.readAttributes(file, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS);
            if (!attributes.isRegularFile()) {
                throw new RunError(RunError.USAGE, "run: the lock file " + file + " of the " + what + " " + folder
                        + " is not a regular file (" + (attributes.isSymbolicLink() ? "a link" : attributes.isDirectory()
                        ? "a folder" : "a special file") + "); the runner neither follows nor opens it; remove it");
            }
        } catch (NoSuchFileException e) {
            // made by the open
        } catch (IOException e) {
            throw new RunError(RunError.USAGE, "run: cannot look at " + file + " (" + Fmt.reason(e) + ")");
        }
    }

    /** The refusal of a folder whose lock another run holds, naming that run as its lock file does. */
    private static RunError inUse(FileChannel channel, Path folder, String what, String option) throws IOException {
        String first = heldBy(channel);
        return new RunError(RunError.USAGE, "run: the " + what + " " + folder + " is in use by another run"
                + (first == null ? "" : ": " + first) + "; wait for it to end, or name another folder with " + option);
    }

    /** Who holds the lock, from its file (read again for a moment while the holder is still writing it), or null. */
    private static String heldBy(FileChannel channel) throws IOException {
        for (int tries = 0; tries < 20; tries++) {
            Map<String, String> fields = fields(read(channel));
            if (fields.containsKey("started")) {
                return fields.getOrDefault("command", "a run") + " (process " + fields.getOrDefault("process", "?")
                        + ", started " + fields.get("started") + ")";
            }
            try {
                Thread.sleep(50);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        return null;
    }

    private static String read(SeekableByteChannel channel) throws IOException {
        ByteBuffer buffer = ByteBuffer.allocate(MAX_BYTES);
        channel.position(0);
        while (buffer.hasRemaining() && channel.read(buffer) > 0) {
            // until the end or the bound
        }
        return new String(buffer.array(), 0, buffer.position(), StandardCharsets.UTF_8);
    }

    /** The "key: value" lines of a lock file. */
    static Map<String, String> fields(String text) {
        Map<String, String> fields = new LinkedHashMap<>();
        for (String line : text.split("\n")) {
            int colon = line.indexOf(": ");
            if (colon > 0) fields.put(line.substring(0, colon), line.substring(colon + 2));
        }
        return fields;
    }
}

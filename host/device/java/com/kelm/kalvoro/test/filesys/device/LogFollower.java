package com.kelm.kalvoro.test.filesys.device;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/**
 * Follows a file that other processes append lines to (a logcat file, an
 * events file, the series' records), handing out each whole line once, from
 * a byte offset on. A link in the file's place is not followed.
 */
public final class LogFollower {
    private final Path file;
    private long offset;
    private final ByteArrayOutputStream partial = new ByteArrayOutputStream();

    /** Follows {@code file} from its start. */
    public LogFollower(Path file) {
        this(file, 0);
    }

    /** Follows {@code file} from byte {@code offset} on. */
    public LogFollower(Path file, long offset) {
        this.file = file;
        this.offset = offset;
    }

    /** The lines completed since the last call (without their line ends); none while the file is missing. */
    public List<String> poll() {
        List<String> lines = new ArrayList<>();
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) return lines;
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            ByteBuffer buffer = ByteBuffer.allocate(65536);
            while (true) {
                buffer.clear();
                int got = channel.read(buffer, offset);
                if (got <= 0) break;
                offset += got;
                for (int i = 0; i < got; i++) {
                    byte b = buffer.get(i);
                    if (b == '\n') {
                        lines.add(new String(partial.toByteArray(), StandardCharsets.UTF_8));
                        partial.reset();
                    } else {
                        partial.write(b);
                    }
                }
            }
        } catch (IOException e) {
            return lines;  // read again at the next call
        }
        return lines;
    }
}

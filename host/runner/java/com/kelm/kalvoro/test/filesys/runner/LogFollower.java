package com.kelm.kalvoro.test.filesys.runner;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/** Follows a file that other processes append lines to, handing out each whole line once. */
final class LogFollower {
    private final Path file;
    private long offset;
    private final ByteArrayOutputStream partial = new ByteArrayOutputStream();

    LogFollower(Path file) {
        this.file = file;
    }

    /** The lines completed since the last call (without their line ends); none while the file is missing. */
    List<String> poll() {
        List<String> lines = new ArrayList<>();
        if (!Files.exists(file)) return lines;
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.READ)) {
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

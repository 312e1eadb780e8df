package com.kelm.kalvoro.test.filesys;

import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/**
 * The restart request of a host inside a machine that its supervisor resets:
 * when the system property {@value #PROPERTY} names a channel (a file or a
 * device, such as a virtual machine's serial port), rebootCallback writes
 * {@value #LINE} and a line feed into it and then holds the calling worker
 * until the machine is reset, while the other workers go on writing as on a
 * device that restarts. The worker's file stays open, as it does when a
 * device restarts; the round's other steps wait for its join, so no later
 * round begins in the same boot.
 */
final class RestartChannel {
    static final String PROPERTY = "filesys.restart_channel";
    static final String LINE = "FILESYS-RESTART";

    private RestartChannel() {}

    /**
     * Returns at once when no channel is named. Otherwise announces the
     * request and never returns; when the channel cannot be written, says so
     * on standard error and returns, so that the caller ends the process.
     */
    static void announceAndHold() {
        String channel = System.getProperty(PROPERTY);
        if (channel == null || channel.isEmpty()) return;
        try (OutputStream out = new FileOutputStream(channel, true)) {
            out.write((LINE + "\n").getBytes(StandardCharsets.US_ASCII));
            out.flush();
        } catch (IOException e) {
            System.err.println("FileSysSync: cannot announce the restart on " + channel + ": " + e.getMessage());
            return;
        }
        while (true) {
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                // Only the reset ends the wait.
            }
        }
    }
}

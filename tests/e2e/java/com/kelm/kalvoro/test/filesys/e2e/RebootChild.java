package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.FileSysSync;
import com.kelm.kalvoro.test.filesys.host.EventLine;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

/**
 * Child of the "reboot" case: delivers rebootCallback to a FileSysSync on a
 * worker thread, as the sync-reboot test's worker does, while another thread
 * keeps writing a file. Arguments: the events file, the marker that a
 * shutdown hook would create, the writer's file.
 */
public final class RebootChild {
    private RebootChild() {}

    public static void main(String[] args) throws Exception {
        Path events = Paths.get(args[0]);
        Path hookMarker = Paths.get(args[1]);
        Path written = Paths.get(args[2]);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                Files.createFile(hookMarker);
            } catch (IOException e) {
                throw new RuntimeException(e);
            }
        }));
        FileSysSync sync = new FileSysSync(event -> {
            try {
                Files.write(events, (EventLine.format(event) + "\n").getBytes(StandardCharsets.UTF_8),
                        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            } catch (IOException e) {
                throw new RuntimeException(e);
            }
        });
        Thread writer = new Thread(() -> {
            try (OutputStream out = new FileOutputStream(written.toFile())) {
                byte[] block = new byte[4096];
                while (true) out.write(block);
            } catch (IOException e) {
                throw new RuntimeException(e);
            }
        }, "filesys-writer");
        writer.start();
        while (!Files.exists(written) || Files.size(written) == 0) Thread.sleep(1);

        Method rebootCallback = FileSysSync.class.getDeclaredMethod("rebootCallback");
        rebootCallback.setAccessible(true);
        Thread worker = new Thread(() -> {
            try {
                rebootCallback.invoke(sync);
            } catch (ReflectiveOperationException e) {
                throw new RuntimeException(e);
            }
        }, "filesys-worker");
        worker.start();
        worker.join();
        System.exit(0);  // not reached: rebootCallback ends the process
    }
}

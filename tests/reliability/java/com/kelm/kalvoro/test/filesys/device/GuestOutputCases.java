package com.kelm.kalvoro.test.filesys.device;

import static com.kelm.kalvoro.test.filesys.e2e.Checks.check;
import static com.kelm.kalvoro.test.filesys.e2e.Checks.equal;

import com.kelm.kalvoro.test.filesys.e2e.Checks;
import com.kelm.kalvoro.test.filesys.host.FileTree;
import com.kelm.kalvoro.test.filesys.host.NoLinkFiles;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.util.List;

/**
 * The host's reading of what a virtual machine's guest left in a boot's
 * output folder (GuestOutput, and SyncState on a copy of the disk). The
 * mapped share keeps the guest's links, FIFOs and devices as plain files
 * with the guest's mode in user.virtfs.mode; the cases make such files as
 * the share does and check that none is read as a file, that reads are
 * bounded, and that the host writes no name the guest took.
 *
 *   GuestOutputCases [GUEST_OUT] WORK_DIR
 *
 * With GUEST_OUT, the folder of a real boot whose guest planted links at
 * result, reset-seconds and survey, a FIFO at java-exit and a device at zero
 * is checked too.
 */
public final class GuestOutputCases {
    private static final int S_IFREG = 0100000;
    private static final int S_IFLNK = 0120000;
    private static final int S_IFIFO = 0010000;
    private static final int S_IFCHR = 0020000;

    private GuestOutputCases() {}

    public static void main(String[] args) {
        Path work = Paths.get(args[args.length - 1]);
        Checks.run("guest output", () -> {
            FileTree.delete(work);
            Files.createDirectories(work);
            if (args.length > 1) realGuest(Paths.get(args[0]));
            mappedKinds(work);
            bounds(work);
            FileTree.delete(work);
        });
    }

    /** A plain file as the mapped share keeps a guest's entry of {@code mode}, holding {@code bytes}. */
    private static Path asGuest(Path file, int mode, String bytes) throws IOException {
        Files.createDirectories(file.getParent());
        Files.write(file, bytes.getBytes(StandardCharsets.UTF_8));
        ByteBuffer value = ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(mode);
        value.flip();
        Files.getFileAttributeView(file, UserDefinedFileAttributeView.class).write(NoLinkFiles.MAPPED_MODE, value);
        return file;
    }

    private static void realGuest(Path out) throws IOException {
        for (String name : List.of("result", "reset-seconds", "survey")) {
            equal(NoLinkFiles.Kind.LINK, NoLinkFiles.guestKind(out.resolve(name), NoLinkFiles.Kind.FILE),
                    "the guest's link " + name + " is a link in its terms");
            check(!GuestOutput.isRegularFile(out.resolve(name)), name + " is not read as a file");
            equal("none", GuestOutput.word(out.resolve(name), "none"), "the word of the guest's link " + name);
        }
        equal(NoLinkFiles.Kind.SPECIAL, NoLinkFiles.guestKind(out.resolve("java-exit"), NoLinkFiles.Kind.FILE),
                "the guest's FIFO is special");
        equal(NoLinkFiles.Kind.SPECIAL, NoLinkFiles.guestKind(out.resolve("zero"), NoLinkFiles.Kind.FILE),
                "the guest's device is special");
        check(GuestOutput.isRegularFile(out.resolve("suid-sh")), "the guest's shell is a plain file");
        equal("FILESYS-RESTART", GuestOutput.word(out.resolve("restart-line"), "none"), "boot-vm's own file is read");
        try {
            GuestOutput.writeNew(out.resolve("result"), "restart\n");
            check(false, "the host writes over the guest's result");
        } catch (FileAlreadyExistsException e) {
            check(true, "a name the guest took is not written");
        }
    }

    private static void mappedKinds(Path work) throws IOException {
        Path copy = work.resolve("found");
        Path sync = copy.resolve("Kalvoro/filesys_sync");
        asGuest(sync.resolve("sync_last_flag.txt"), S_IFLNK | 0777, "/etc/passwd");
        asGuest(sync.resolve("sync_times.txt"), S_IFIFO | 0644, "");
        asGuest(sync.resolve("sync_files/A"), S_IFLNK | 0777, "/tmp");
        SyncState state = SyncState.read(copy);
        equal(List.of("!link", "!special", ""), List.of(state.flag, state.counters, state.folders),
                "a copy's state files by the guest's kinds: a link, a FIFO, folder A a link");
        asGuest(sync.resolve("sync_last_flag.txt"), S_IFREG | 0644, "1");
        Files.delete(sync.resolve("sync_times.txt"));
        asGuest(sync.resolve("sync_times.txt"), S_IFREG | 0644, "3,0");
        state = SyncState.read(copy);
        equal(List.of("1", "3,0"), List.of(state.flag, state.counters), "the guest's regular files are read");
        Path above = work.resolve("found-above");
        asGuest(above.resolve("Kalvoro"), S_IFLNK | 0777, "/root");
        state = SyncState.read(above);
        equal(List.of("!link", "!link"), List.of(state.flag, state.counters), "the guest's link above the state files");
        Path device = asGuest(work.resolve("out/events.txt"), S_IFCHR | 0666, "");
        check(!GuestOutput.isRegularFile(device), "a guest's device is not read");
        check(!GuestOutput.copy(device, work.resolve("events-copy.txt")), "a guest's device is not copied");
    }

    private static void bounds(Path work) throws IOException {
        Path big = work.resolve("out/results/syncTest_log.txt");
        Files.createDirectories(big.getParent());
        byte[] block = new byte[1 << 20];
        try (var stream = Files.newOutputStream(big)) {
            for (int i = 0; i < 65; i++) stream.write(block);
        }
        Path copy = work.resolve("copies/syncTest_log.txt");
        Files.createDirectories(copy.getParent());
        check(GuestOutput.copy(big, copy), "a guest's regular file is copied");
        equal(GuestOutput.COPY_BYTES, Files.size(copy), "the copy holds at most 64 MiB");
        Path word = work.resolve("out/java-exit");
        Files.write(word, ("0" + " ".repeat(10_000) + "more").getBytes(StandardCharsets.US_ASCII));
        equal("0", GuestOutput.word(word, "none"), "a word is read from the first 4 KiB");
        equal(List.of(big), GuestOutput.regularFiles(big.getParent()), "the regular files of a guest's folder");
    }
}

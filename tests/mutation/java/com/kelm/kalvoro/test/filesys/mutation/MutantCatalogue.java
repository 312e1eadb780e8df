package com.kelm.kalvoro.test.filesys.mutation;

import com.kelm.kalvoro.test.filesys.mutation.Mutant.Kind;
import com.kelm.kalvoro.test.filesys.mutation.Mutant.Run;
import java.util.List;

/**
 * The mutation table: small faults of the library that ./run sync-reboot
 * must catch, and harmless changes that it must pass. Each row replaces one
 * text of one source file (C escapes such as \n are written \\n here). The
 * runs name the devices and cuts; a row's short-form runs are those of the
 * CI test (forgetful storage only, a few seconds each, each a catch that
 * does not depend on chance).
 */
public final class MutantCatalogue {
    private MutantCatalogue() {}

    private static final String WORKER = "sync_test/sync_worker.cpp";
    private static final String STATE_FILES = "sync_test/state_files.cpp";

    private static final String WORKER_FOLDER = "sync_test/sync_reboot.cpp";
    private static final String CLEAN_UP = "sync_test/previous_round.cpp";
    private static final String DRIVER = "sync_test/sync_driver.cpp";

    private static final Run HONEST = new Run("honest", "reboot");
    private static final Run HONEST_RANDOM = new Run("honest", "random");
    /** Worker 0's 4th "write_file" line: cycles 1 to 3 claimed synced, the 4th written, and an even cycle last claimed. */
    private static final Run HONEST_LINE_WRITE = new Run("honest", "line:write_file:0:4");
    /** Boot 2's clean-up done (the round before removed), its flag not yet stored. */
    private static final Run HONEST_LINE_CLEAN_UP = new Run("honest", "line:clean-up-end");
    /** The once-step's "set type flag" line: the flag stored (and, in the Parts' order, the counters before it). */
    private static final Run HONEST_LINE_FLAG = new Run("honest", "line:flag-stored");
    /** Every durability boundary of every boot a cut point of its own, three at once. */
    private static final Run HONEST_EVERY = new Run("honest", "every --jobs 3");
    /**
     * Every 20th boundary and the last (some 25 cut points), two at once: the
     * short form's. A stream that holds a cycle's last bytes at its fsync
     * loses them at nearly each of these points, so a catch needs no luck.
     */
    private static final Run HONEST_EVERY_SHORT = new Run("honest", "every --stride 20 --jobs 2");
    private static final Run LYING_DATA = new Run("lying-data", "reboot");
    private static final Run LYING_ALL = new Run("lying-all", "reboot");
    /** Names durable only at their folder's fsync: a library that syncs no folder loses them. */
    private static final Run STRICT = new Run("strict-names", "reboot");
    /** Boot 2's clean-up done on strict-names: the removal durable or not, the new folder not yet made. */
    private static final Run STRICT_LINE_CLEAN_UP = new Run("strict-names", "line:clean-up-end");
    /** The round's files lost, the state files kept: the library's own check must report it. */
    private static final Run LOSE_ROUND = new Run("lose-round", "reboot");
    private static final Run VM_EXT4 = new Run("vm-ext4", "reboot");
    private static final Run VM_F2FS = new Run("vm-f2fs", "reboot");
    /** Every device, cut at rebootCallback. */
    private static final List<Run> EVERY_DEVICE = List.of(HONEST, LYING_DATA, LYING_ALL, VM_EXT4, VM_F2FS);
    /** Every device, and the random cut on the honest storage. */
    private static final List<Run> EVERY_DEVICE_AND_RANDOM = List.of(HONEST, HONEST_RANDOM, LYING_DATA, LYING_ALL,
            VM_EXT4, VM_F2FS);
    /** A name the library makes or removes: the storages that keep a name only at its folder's fsync. */
    private static final List<Run> NAME_RUNS = List.of(HONEST, STRICT, VM_EXT4, VM_F2FS);
    /**
     * Where a harmless change must pass as the unchanged library does: every
     * storage that keeps its promise, at every kind of cut (and lying-data,
     * which it may pass).
     */
    private static final List<Run> HARMLESS_RUNS = List.of(HONEST, HONEST_RANDOM, HONEST_LINE_WRITE,
            HONEST_LINE_CLEAN_UP, HONEST_LINE_FLAG, HONEST_EVERY, STRICT, LOSE_ROUND, LYING_DATA, VM_EXT4, VM_F2FS);

    /** The worker's sync of its file after each cycle. */
    private static final String WORKER_FSYNC = "    if (fsync(fileno(file)) < 0) {\n";

    private static List<Run> with(List<Run> runs, Run... more) {
        List<Run> all = new java.util.ArrayList<>(runs);
        all.addAll(List.of(more));
        return List.copyOf(all);
    }

    public static final List<Mutant> ROWS = List.of(
            new Mutant("fsync-last-cycle-only", Kind.FAULT, WORKER, WORKER_FSYNC,
                    "    if ((cycle == kSyncCycles - 1 || !is_running()) && fsync(fileno(file)) < 0) {\n",
                    "each worker file is fsynced only after its last cycle", with(EVERY_DEVICE_AND_RANDOM, HONEST_LINE_WRITE),
                    List.of(HONEST_LINE_WRITE)),
            new Mutant("fsync-odd-cycles", Kind.FAULT, WORKER, WORKER_FSYNC,
                    "    if (cycle % 2 == 1 && fsync(fileno(file)) < 0) {\n",
                    "a worker file is fsynced after odd cycles only (the last, cycle 99, among them)",
                    with(EVERY_DEVICE, HONEST_LINE_WRITE), List.of(HONEST_LINE_WRITE)),
            new Mutant("no-worker-fsync", Kind.FAULT, WORKER, WORKER_FSYNC, "    if (false) {\n",
                    "no worker file is ever fsynced", EVERY_DEVICE, List.of(HONEST)),
            new Mutant("state-files-in-place", Kind.FAULT, STATE_FILES, """
                    const char* replace_state_file(const char* name, const char* temp_name, const char* text) {
                    """, """
                    const char* replace_state_file(const char* name, const char* temp_name, const char* text) {
                      temp_name = name;  // written in place: no second file, the rename a no-op
                    """, "the state files are rewritten in place, without a temporary file and a rename",
                    with(EVERY_DEVICE_AND_RANDOM, HONEST_EVERY), List.of()),
            new Mutant("no-sync-folder-fsync", Kind.FAULT, STATE_FILES,
                    "  if (fsync(folder) != 0) why = strerror(errno);\n", "",
                    "the sync folder is not fsynced after a state file's rename", with(EVERY_DEVICE, STRICT),
                    List.of(STRICT)),
            new Mutant("check-ignores-missing-file", Kind.FAULT, "sync_test/previous_round.cpp", """
                        if (fd < 0) {
                          LOG_SYNC("[syncTest]: ERROR: [check] open file %s failed. INFO:%s \\n", path, strerror(errno));
                    """, """
                        if (fd < 0 && errno == ENOENT) continue;
                        if (fd < 0) {
                          LOG_SYNC("[syncTest]: ERROR: [check] open file %s failed. INFO:%s \\n", path, strerror(errno));
                    """, "the previous-round check passes over a missing file of the round",
                    with(EVERY_DEVICE_AND_RANDOM, LOSE_ROUND, HONEST_EVERY), List.of(LOSE_ROUND)),
            new Mutant("check-always-succeeds", Kind.FAULT, "sync_test/sync_reboot.cpp",
                    "  int32_t check_failed = check_file_context(last_type);\n", """
                      int32_t check_failed = 0;
                      (void)check_file_context(last_type);
                    """, "the previous-round check reads the files but always reports success",
                    with(EVERY_DEVICE_AND_RANDOM, LOSE_ROUND, HONEST_EVERY), List.of(LOSE_ROUND)),
            new Mutant("no-fflush-before-fsync", Kind.FAULT, WORKER, """
                        if (fflush(file) != 0) {
                          COUNT_SYNC_FAILURE("[syncTest]: ERROR: flush file %s failed. INFO:%s \\n", path);
                          return false;
                        }
                    """, "", "the worker's stream is not flushed before its fsync (up to 3 KiB of each cycle stay"
                    + " in the stream)", with(EVERY_DEVICE, HONEST_LINE_WRITE, HONEST_EVERY, HONEST_EVERY_SHORT),
                    List.of(HONEST_EVERY_SHORT)),
            new Mutant("last-chunk-short", Kind.FAULT, WORKER,
                    "        size_t stored = fwrite(data, size, 1, file);\n", """
                            bool last = written + size > static_cast<int64_t>(sync_size_MB) * 1024;
                            size_t stored = fwrite(data, last && size > 1024u ? size - 1024u : size, 1, file);
                    """, "the chunk that ends a cycle is written 1 KiB short but counted and logged whole",
                    EVERY_DEVICE, List.of(HONEST)),
            new Mutant("state-files-no-fsync", Kind.FAULT, STATE_FILES, """
                      if (fwrite(text, 1, length, stream) != length || fflush(stream) != 0 ||
                          fsync(fileno(stream)) != 0) {
                    """, """
                      if (fwrite(text, 1, length, stream) != length || fflush(stream) != 0) {
                    """, "the state files' temporary files are renamed over the old ones without an fsync",
                    EVERY_DEVICE, List.of(HONEST)),
            new Mutant("no-init-folder-fsync", Kind.FAULT, DRIVER, """
                        if (is_real_folder(folder) && !sync_folder_above(folder)) count_start_failures(1);
                    """, "", "the sync folder and its sub-folders are made without an fsync of the folder above each",
                    NAME_RUNS, List.of()),
            new Mutant("no-round-folder-fsync", Kind.FAULT, WORKER_FOLDER, """
                      if (is_real_folder(folder) && !sync_folder_above(folder)) sync_res[1].fetch_add(1);
                    """, "", "the round's folder (A or B) is made without an fsync of sync_files", NAME_RUNS,
                    List.of()),
            new Mutant("no-file-name-fsync", Kind.FAULT, WORKER, """
                      if (reboot != 0 && !sync_folder_entries(worker_folder(type))) sync_res[1].fetch_add(1);
                    """, "", "a worker's file is created (and each cycle fsynced) without an fsync of its folder",
                    NAME_RUNS, List.of()),
            // Equivalent to the unchanged library: each worker fsyncs sync_files after making the round's
            // folder, before its first cycle, which makes the removal durable too before any flag names
            // the new folder; a cut before that brings the old round back whole, and the next boot
            // checks it again.
            new Mutant("removal-left-to-round-folder-fsync", Kind.HARMLESS, CLEAN_UP, """
                      } else if (!sync_folder_above(folder)) {
                        // The removal on storage before the round's flag names the other
                        // folder: else a restart would bring the old folder back beside it.
                        failed = true;
                      }
                    """, """
                      }
                    """, "the previous round's removal is made durable by the round folder's fsync of sync_files"
                    + " alone, not by one of its own", with(NAME_RUNS, STRICT_LINE_CLEAN_UP), List.of()),
            new Mutant("close-before-once-step", Kind.HARMLESS, WORKER, """
                      if (reboot != 0 && !reboot_once.test_and_set()) once_step(slot, type, ts);

                      struct timeval close_start = wall_clock_now();
                      if (fclose(file) < 0) {
                        COUNT_SYNC_FAILURE("[syncTest]: ERROR: close file %s failed. INFO:%s \\n", path);
                        return;
                      }
                      struct timeval close_end = wall_clock_now();
                    """, """
                      struct timeval close_start = wall_clock_now();
                      if (fclose(file) < 0) {
                        COUNT_SYNC_FAILURE("[syncTest]: ERROR: close file %s failed. INFO:%s \\n", path);
                        if (reboot != 0 && !reboot_once.test_and_set()) once_step(slot, type, ts);
                        return;
                      }
                      struct timeval close_end = wall_clock_now();
                      if (reboot != 0 && !reboot_once.test_and_set()) once_step(slot, type, ts);
                    """, "the worker closes its file (after its last fsync) before the once-step", HARMLESS_RUNS,
                    List.of()),
            new Mutant("flag-before-counters", Kind.HARMLESS, WORKER, """
                      const char* why = write_counters_file(total, failures);
                      if (why == nullptr) {
                        LOG_SYNC("######## Write test res: toal=%lu, fail=%lu \\n", static_cast<unsigned long>(total),
                                 static_cast<unsigned long>(failures));
                      } else {
                        log_state_not_saved(SYNC_COUNTERS_FILE, why);
                        saved = false;
                      }
                      why = write_flag_file(type);
                      if (why == nullptr) {
                        get_time_stamp(ts);
                        LOG_SYNC("[syncTest]: INFO -- set type flag:%c, Time:%s\\n", static_cast<char>('A' + type), ts);
                      } else {
                        log_state_not_saved(SYNC_FLAG_FILE, why);
                        saved = false;
                      }
                    """, """
                      const char* why = write_flag_file(type);
                      if (why == nullptr) {
                        get_time_stamp(ts);
                        LOG_SYNC("[syncTest]: INFO -- set type flag:%c, Time:%s\\n", static_cast<char>('A' + type), ts);
                      } else {
                        log_state_not_saved(SYNC_FLAG_FILE, why);
                        saved = false;
                      }
                      why = write_counters_file(total, failures);
                      if (why == nullptr) {
                        LOG_SYNC("######## Write test res: toal=%lu, fail=%lu \\n", static_cast<unsigned long>(total),
                                 static_cast<unsigned long>(failures));
                      } else {
                        log_state_not_saved(SYNC_COUNTERS_FILE, why);
                        saved = false;
                      }
                    """, "the once-step stores the folder flag before the counters", HARMLESS_RUNS,
                    List.of(HONEST_LINE_FLAG)),
            new Mutant("fdatasync-for-fsync", Kind.HARMLESS, WORKER, WORKER_FSYNC,
                    "    if (fdatasync(fileno(file)) < 0) {\n",
                    "the worker syncs its file with fdatasync (data and size) in place of fsync", HARMLESS_RUNS,
                    List.of(HONEST)));
}

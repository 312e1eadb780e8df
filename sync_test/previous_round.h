// The folder operations that a sync-reboot round runs on what the round
// before the restart left behind: the existence test of folder A or B, the
// check that its files are all there and readable, their deletion with their
// folder, and the listing of the sync files folder into the log.
#pragma once

#include <cstdint>

// 1 when folder A (folder number kWorkerFolderA) or B (any other folder
// number) exists, else 0.
int32_t is_exist_files(int32_t folder_number);

// Opens and reads to its end every test file of the previous round, one per
// thread of the stored thread count, in folder B (last type kLastWroteB) or
// A (any other last type). Returns 0 when all passed, 1 when any failed; a
// file that cannot be opened ends the check at once.
int32_t check_file_context(int32_t last_type);

// Removes those files and then their folder. Returns 0 when all are gone,
// 1 when anything remained.
int32_t delete_old_files(int32_t last_type);

// Logs every regular file and link below `path`, depth first.
void readFileList(const char* path);

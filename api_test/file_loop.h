// The loop that most items share: a positive pass over the test files or
// folders of one sub-folder, then a negative pass over the same names in a
// folder that never exists. The run flag is read after every file.
#pragma once

#include <cstdint>

struct FileLoop {
  const char* folder;  // sub-folder of the work folder
  const char* prefix;  // "file" or "dir"
  // The item's calls on one path; false after a counted failure, which ends
  // the positive pass.
  bool (*positive)(const char* path, uint32_t number);
  // The negative pass's calls, results ignored; null when the item has none.
  void (*negative)(const char* path);
};

void run_file_loop(const FileLoop& loop);

// A hostile application's race against a check and the use after it: a
// process of its own swaps a folder of the storage for a link to a folder
// outside it and back, as fast as it can, while it is let run. Each swap is
// one atomic exchange of the folder and a link beside it (renameat2 with
// RENAME_EXCHANGE), so the folder's name always stands for the folder or
// for the link, and whatever the test makes in it stays in the folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

class FolderFlipper {
 public:
  // Makes the link to `target` beside `folder` and starts the flipping
  // process, paused. The process ends with this one (or its destruction).
  FolderFlipper(const std::string& folder, const std::string& target);
  ~FolderFlipper();
  FolderFlipper(const FolderFlipper&) = delete;
  FolderFlipper& operator=(const FolderFlipper&) = delete;

  // True when the link and the process were made.
  bool ready() const { return pid_ > 0; }
  // Lets it flip, and returns once it has swapped at least once (at most a
  // second): the race is on when this returns.
  void resume();
  // Stops it and returns once the folder is back in its place.
  void pause();
  // Swaps there and back so far.
  uint64_t swaps() const;

 private:
  struct Shared {
    std::atomic<int> run;
    std::atomic<int> paused;
    std::atomic<uint64_t> swaps;
  };
  std::string folder_;
  std::string link_;
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
};

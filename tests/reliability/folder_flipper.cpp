#include "tests/reliability/folder_flipper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

bool exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

FolderFlipper::FolderFlipper(const std::string& folder, const std::string& target)
    : folder_(folder), link_(folder + ".flip") {
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  shared_ = new (memory) Shared();
  shared_->run.store(0);
  shared_->paused.store(1);
  shared_->swaps.store(0);
  unlink(link_.c_str());
  if (symlink(target.c_str(), link_.c_str()) != 0) return;
  pid_t parent = getpid();
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child != 0) {
    pid_ = child;
    return;
  }
  // The flipper: it dies with the process that made it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  for (;;) {
    if (shared_->run.load() == 0) {
      shared_->paused.store(1);
      usleep(50);
      continue;
    }
    shared_->paused.store(0);
    // There as a link, and back as the folder: an even number of exchanges
    // leaves the folder in its place.
    if (!exchange(folder_, link_)) {
      usleep(50);
      continue;
    }
    if (!exchange(folder_, link_)) {
      // The link in the folder's place was removed (as a link): the folder
      // goes back by its name, and the link is made again.
      if (rename(link_.c_str(), folder_.c_str()) != 0 || symlink(target.c_str(), link_.c_str()) != 0) {
        _exit(1);
      }
    }
    shared_->swaps.fetch_add(1);
  }
}

FolderFlipper::~FolderFlipper() {
  if (pid_ > 0) {
    pause();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(link_.c_str());
  if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

void FolderFlipper::resume() {
  if (pid_ <= 0) return;
  uint64_t before = shared_->swaps.load();
  shared_->run.store(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (shared_->swaps.load() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

void FolderFlipper::pause() {
  if (pid_ <= 0) return;
  shared_->run.store(0);
  // Paused once it has looked at the switch again, with its pair of
  // exchanges complete.
  shared_->paused.store(0);
  while (shared_->paused.load() == 0) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it gave up: the folder could not be put back
      return;
    }
    usleep(20);
  }
}

uint64_t FolderFlipper::swaps() const { return shared_ != nullptr ? shared_->swaps.load() : 0; }

// Slow storage for the latency wrapper's tests, without FUSE: preloaded
// after the wrapper, its fsync takes the time the test program asks for
// (latency_test_delay_next_fsync) before the C library's fsync runs. With
// FILESYS_TEST_FAKE_CLOCK=1 the monotonic clock stands still but for those
// delays, so that what the wrapper measures is exactly each delay; without
// it the fsync sleeps for the delay.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> fake_now_ns{1000000000};
std::atomic<uint64_t> next_delay_ns{0};

bool fake_clock() {
  static const bool fake = getenv("FILESYS_TEST_FAKE_CLOCK") != nullptr &&
                           strcmp(getenv("FILESYS_TEST_FAKE_CLOCK"), "1") == 0;
  return fake;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void latency_test_delay_next_fsync(uint64_t ns) { next_delay_ns.store(ns); }

// An fsync that this object makes: not the test program's, so not timed. It
// must not end in a jump to fsync, which would leave the program's return
// address for the wrapper to see.
__attribute__((visibility("default"), optimize("no-optimize-sibling-calls"))) int latency_test_fsync_elsewhere(
    int fd) {
  return fsync(fd);
}

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* now) __THROW {
  if (clock != CLOCK_MONOTONIC || !fake_clock()) {
    return next<int (*)(clockid_t, struct timespec*)>("clock_gettime")(clock, now);
  }
  uint64_t ns = fake_now_ns.load();
  now->tv_sec = static_cast<time_t>(ns / 1000000000u);
  now->tv_nsec = static_cast<long>(ns % 1000000000u);
  return 0;
}

__attribute__((visibility("default"))) int fsync(int fd) {
  uint64_t delay = next_delay_ns.exchange(0);
  if (fake_clock()) {
    fake_now_ns.fetch_add(delay);
  } else if (delay > 0) {
    struct timespec pause = {static_cast<time_t>(delay / 1000000000u), static_cast<long>(delay % 1000000000u)};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  return next<int (*)(int)>("fsync")(fd);
}

}  // extern "C"

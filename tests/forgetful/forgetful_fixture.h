// What the forgetful storage's tests share: the daemon started over a
// backing folder on the case's fresh /sdcard, its control socket, and plain
// file calls on the mount.
#ifndef TESTS_FORGETFUL_FORGETFUL_FIXTURE_H
#define TESTS_FORGETFUL_FORGETFUL_FIXTURE_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern const std::string kRoot;
extern const std::string kBacking;
extern const std::string kMount;
extern const std::string kControl;
extern const std::string kMissing;  // content() of a file that is not there

// One command on the control socket at `control`; its whole reply, or
// "connect failed: ..." when no daemon listens.
std::string command(const std::string& line, const std::string& control = kControl);

std::string path_of(const std::string& name);
// The file's content through the mount, or kMissing.
std::string content(const std::string& name);
int open_for_writing(const std::string& name, int flags = 0);
void put(int fd, const std::string& text);
// A file put straight into the backing folder: durable before any cut, in
// every mode.
void make_old(const std::string& name, const std::string& text);
void make_old_folder(const std::string& name);
// fsync of the folder `name` through the mount ("" is the mount's root).
void sync_folder(const std::string& name);

// The arguments that start the daemon in `mode` over kBacking at kMount.
std::vector<std::string> daemon_arguments(const std::string& mode, const std::vector<std::string>& extra = {});
// True when kMount has a mount on it (/proc/self/mountinfo).
bool mounted();
// Runs the daemon with `arguments` in this process (for a forked child).
[[noreturn]] void exec_daemon(std::vector<std::string> arguments);
// Waits until the control socket exists and the daemon answers "status".
void wait_until_serving(const std::string& mode);

// The daemon in one mode, mounted for the case and stopped after it.
class ForgetfulStorageTest : public ::testing::Test {
 protected:
  // Starts the daemon as a child of this process (in a process group of its
  // own with own_group) and waits until it serves.
  void start(const std::string& mode, const std::vector<std::string>& extra = {}, bool own_group = false);
  // Stops the daemon (exit status 0 expected) and empties the case's folder.
  void stop();
  void TearDown() override;
  // The power cut and the remount of a restart; returns the cut's reply.
  std::string power_cycle();

  std::string mode_;
  pid_t daemon_ = 0;
};

#endif

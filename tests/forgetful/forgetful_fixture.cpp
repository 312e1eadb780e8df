/*
 * Starts a storage daemon over a backing folder, talks to it through a Unix socket and makes plain
 * file calls on its mount. A case calls start(), which makes the folders, forks the daemon and
 * waits for its socket; then command() steers it while the file helpers work through the mount,
 * except the make_old ones, which write to the backing. TearDown() ends in stop(), which does
 * nothing once daemon_ is 0, so a case may stop or reap the daemon itself.
 */
#include "tests/forgetful/forgetful_fixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

// The paths below are built from kRoot, so it must stay above them. The order of initialisation
// between source files is not fixed, so no global elsewhere should be built from these.
const std::string kRoot = "/sdcard/forgetful";
const std::string kBacking = kRoot + "/backing";
const std::string kMount = kRoot + "/mount";
const std::string kControl = kRoot + "/control";
const std::string kMissing = "<missing>";

std::string command(const std::string& line, const std::string& control) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return "connect failed: " + std::string(std::strerror(errno));
  }
  std::string text = line + "\n";
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  std::string reply;
  char buffer[4096];
  // One read may return only part of a reply, so this collects until the daemon closes its end or
  // a read fails.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return reply;
}

std::string path_of(const std::string& name) { return kMount + "/" + name; }

std::string content(const std::string& name) {
  int fd = open(path_of(name).c_str(), O_RDONLY);
  // Any failed open gives kMissing, not just an absent name.
  if (fd < 0) return kMissing;
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

int open_for_writing(const std::string& name, int flags) {
  int fd = open(path_of(name).c_str(), O_RDWR | O_CREAT | flags, 0644);
  EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
  return fd;
}

void put(int fd, const std::string& text) {
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size())) << std::strerror(errno);
}

void make_old(const std::string& name, const std::string& text) {
  int fd = open((kBacking + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
  put(fd, text);
  close(fd);
}

void make_old_folder(const std::string& name) {
  ASSERT_EQ(0, mkdir((kBacking + "/" + name).c_str(), 0755)) << name << ": " << std::strerror(errno);
}

void sync_folder(const std::string& name) {
  int fd = open((kMount + "/" + name).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
  EXPECT_EQ(0, fsync(fd)) << name << ": " << std::strerror(errno);
  close(fd);
}

std::vector<std::string> daemon_arguments(const std::string& mode, const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {FORGETFUL_DAEMON, "--mode", mode, "--backing", kBacking, "--control", kControl};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(kMount);
  return arguments;
}

bool mounted() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // The spaces on both sides match the path as a whole field, so a mount at kMount + "2" does
    // not count.
    if (line.find(" " + kMount + " ") != std::string::npos) return true;
  }
  return false;
}

void exec_daemon(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // The pointers lead into this function's own copy of the strings, which must stay unchanged
  // until execv.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only if execv fails; _exit keeps the forked child from running the test process's exit
  // handlers or flushing its copied buffers.
  _exit(127);
}

void wait_until_serving(const std::string& mode) {
  // Polls for at most 200 * 20 ms = 4 s.
  for (int i = 0; i < 200 && access(kControl.c_str(), F_OK) != 0; i++) usleep(20000);
  ASSERT_EQ(0, access(kControl.c_str(), F_OK)) << "the daemon did not start";
  // The socket exists once the first mount is made.
  ASSERT_EQ(0u, command("status").rfind("ok mode=" + mode, 0));
}

void ForgetfulStorageTest::start(const std::string& mode, const std::vector<std::string>& extra, bool own_group) {
  mode_ = mode;
  ASSERT_EQ(0, mkdir(kRoot.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kBacking.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kMount.c_str(), 0755));
  std::vector<std::string> arguments = daemon_arguments(mode, extra);
  daemon_ = fork();
  ASSERT_GE(daemon_, 0);
  if (daemon_ == 0) {
    // Set before the exec, so the group exists by the time the daemon serves and a case can signal
    // it with kill(-daemon_, ...).
    if (own_group) setpgid(0, 0);
    exec_daemon(arguments);
  }
  wait_until_serving(mode);
}

void ForgetfulStorageTest::stop() {
  if (daemon_ <= 0) return;
  command("stop");
  int status = 0;
  // Reaping comes before the mount check and the removal, so remove_all does not run while the
  // daemon is still alive.
  waitpid(daemon_, &status, 0);
  daemon_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "daemon status " << status;
  EXPECT_FALSE(mounted());
  std::error_code ignored;
  std::filesystem::remove_all(kRoot, ignored);
}

void ForgetfulStorageTest::TearDown() { stop(); }

std::string ForgetfulStorageTest::power_cycle() {
  std::string cut = command("cut");
  EXPECT_EQ(0u, cut.rfind("ok cut ", 0)) << cut;
  EXPECT_EQ("ok remount\n", command("remount"));
  return cut;
}

// The daemon a run owns: it serves one client while another says nothing,
// takes no signal meant for a terminal, ends at SIGTERM with its unmount (at
// once, or after the delay that a series asks for),
// and ends the same way when the process that started it dies (but not when
// only the thread that started it ends).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "tests/forgetful/forgetful_fixture.h"

namespace {

int connect_silently() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kControl.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address)) << std::strerror(errno);
  return fd;
}

// The exit status of pid once it ends, within seconds; -1 if it did not.
int wait_for_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; i++) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    usleep(20000);
  }
  return -1;
}

TEST_F(ForgetfulStorageTest, SilentClientHoldsUpNoOther) {
  ASSERT_NO_FATAL_FAILURE(start("honest"));
  int silent = connect_silently();
  EXPECT_EQ(0u, command("status").rfind("ok mode=honest ", 0));
  EXPECT_EQ(0u, command("cut").rfind("ok cut ", 0));
  struct pollfd waiting = {silent, POLLIN, 0};
  EXPECT_EQ(0, poll(&waiting, 1, 0)) << "the silent client is still being waited for";
  // Its own wait ends, with the reason.
  waiting.revents = 0;
  ASSERT_EQ(1, poll(&waiting, 1, 10000));
  char reply[256] = {};
  EXPECT_GT(read(silent, reply, sizeof reply - 1), 0);
  EXPECT_EQ(0u, std::string(reply).rfind("error: expected one command line within 5 s", 0)) << reply;
  close(silent);
}

TEST_F(ForgetfulStorageTest, TerminalSignalsToItsGroupLeaveItServing) {
  ASSERT_NO_FATAL_FAILURE(start("honest", {}, true));
  for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) {
    ASSERT_EQ(0, kill(-daemon_, signal)) << strsignal(signal);
    usleep(100000);
    EXPECT_EQ(0u, command("status").rfind("ok mode=honest ", 0)) << "after " << strsignal(signal);
    EXPECT_TRUE(mounted()) << "after " << strsignal(signal);
  }
  ASSERT_EQ(0, kill(daemon_, SIGTERM));
  int status = wait_for_exit(daemon_, 10);
  daemon_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(mounted());
}

// A daemon that a series owns takes a SIGTERM (sent to the run's whole
// group, together with its owner) as a stop that comes after a delay: it
// serves on while the owner winds its boot down, and ends at the delay's end
// unless its owner stopped it before; "stop" still ends it at once.
TEST_F(ForgetfulStorageTest, DelayedSigtermServesOnUntilItsEnd) {
  ASSERT_NO_FATAL_FAILURE(start("honest", {"--sigterm-delay-ms", "1500"}, true));
  ASSERT_EQ(0, kill(-daemon_, SIGTERM));
  usleep(700000);
  EXPECT_EQ(0u, command("status").rfind("ok mode=honest ", 0)) << "it serves within the delay";
  ASSERT_EQ(0, kill(daemon_, SIGTERM)) << "a second SIGTERM does not bring the end forward";
  usleep(400000);
  EXPECT_TRUE(mounted()) << "still within the first SIGTERM's delay";
  int status = wait_for_exit(daemon_, 5);
  daemon_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(mounted());
  EXPECT_NE(0, access(kControl.c_str(), F_OK)) << "the control socket is gone";
}

TEST_F(ForgetfulStorageTest, StopWithinASigtermsDelayEndsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start("honest", {"--sigterm-delay-ms", "60000"}, true));
  ASSERT_EQ(0, kill(-daemon_, SIGTERM));
  usleep(200000);
  EXPECT_EQ(0u, command("stop").rfind("ok stop", 0));
  int status = wait_for_exit(daemon_, 5);
  daemon_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(mounted());
}

// A middle process starts the daemon and is killed: the daemon, handed to
// this process (a subreaper), unmounts and exits.
TEST_F(ForgetfulStorageTest, ParentKilledTheDaemonUnmountsAndExits) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  ASSERT_EQ(0, mkdir(kRoot.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kBacking.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kMount.c_str(), 0755));
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    pid_t daemon = fork();
    if (daemon == 0) exec_daemon(daemon_arguments("honest"));
    if (write(pipe_fds[1], &daemon, sizeof daemon) != sizeof daemon) _exit(1);
    for (;;) pause();
  }
  pid_t daemon = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof daemon), read(pipe_fds[0], &daemon, sizeof daemon));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  ASSERT_NO_FATAL_FAILURE(wait_until_serving("honest"));
  ASSERT_TRUE(mounted());
  ASSERT_EQ(0, kill(middle, SIGKILL));
  ASSERT_EQ(middle, waitpid(middle, nullptr, 0));
  int status = wait_for_exit(daemon, 10);
  if (status == -1) kill(daemon, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(mounted());
  EXPECT_NE(0, access(kControl.c_str(), F_OK)) << "the control socket is gone";
}

// The parent-death signal comes when the thread that started the daemon
// ends; the process that started it lives on, and so does the daemon.
TEST_F(ForgetfulStorageTest, StartingThreadEndingIsNoParentDeath) {
  ASSERT_EQ(0, mkdir(kRoot.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kBacking.c_str(), 0755));
  ASSERT_EQ(0, mkdir(kMount.c_str(), 0755));
  mode_ = "honest";
  std::vector<std::string> arguments = daemon_arguments("honest");
  // The thread lives until the daemon serves (and so has armed its signal).
  std::thread([&] {
    daemon_ = fork();
    if (daemon_ == 0) exec_daemon(arguments);
    wait_until_serving("honest");
  }).join();
  ASSERT_GT(daemon_, 0);
  usleep(300000);
  EXPECT_EQ(0u, command("status").rfind("ok mode=honest ", 0));
  EXPECT_TRUE(mounted());
}

}  // namespace

// run_owned: runs a command as a process that belongs to the process that
// started it, for starters that cannot do this themselves (a JVM's
// ProcessBuilder can neither ask for a parent-death signal nor change a
// child's signals before it runs).
//
//   run_owned --parent PID --death-signal TERM|KILL -- COMMAND [ARG...]
//
// Before it becomes COMMAND (execvp, in the same process, which stays in its
// starter's process group):
// - It takes none of a terminal's signals: SIGINT, SIGQUIT, SIGHUP, SIGTSTP,
//   SIGTTIN and SIGTTOU are ignored and blocked. Both outlive the exec and
//   pass to COMMAND's own children: a JVM installs no handler of its own for
//   a signal that it finds ignored, and a program that does install one (an
//   emulator) still never gets the signal while it is blocked. So a Ctrl-C
//   to the run's process group reaches the starter alone, which stops what
//   it started in its own order.
// - It asks for the death signal at the end of its parent (PR_SET_PDEATHSIG):
//   when PID ends, however it ends (SIGKILL included), COMMAND gets the
//   signal. The kernel sends it when the thread that started the process
//   ends, so the starter starts it from a thread that lives as long as it.
//   A parent that ended before the request is caught by comparing the
//   parent with PID after it: then the death signal is raised at once.
//
// Exit status: COMMAND's; 127 when COMMAND cannot be run, 2 bad usage.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU};

int usage() {
  std::fprintf(stderr, "usage: run_owned --parent PID --death-signal TERM|KILL -- COMMAND [ARG...]\n");
  return 2;
}

// The signal named TERM or KILL, or 0.
int death_signal_named(const char* name) {
  if (std::strcmp(name, "TERM") == 0) return SIGTERM;
  if (std::strcmp(name, "KILL") == 0) return SIGKILL;
  return 0;
}

void refuse_terminal_signals() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : kTerminalSignals) {
    sigaction(signal, &ignore, nullptr);
    sigaddset(&blocked, signal);
  }
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  long parent = -1;
  int death = 0;
  int at = 1;
  for (; at + 1 < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
    if (std::strcmp(argv[at], "--parent") == 0) {
      char* end = nullptr;
      errno = 0;
      parent = std::strtol(argv[at + 1], &end, 10);
      if (*end != '\0' || errno != 0 || parent <= 0) return usage();
    } else if (std::strcmp(argv[at], "--death-signal") == 0) {
      death = death_signal_named(argv[at + 1]);
      if (death == 0) return usage();
    } else {
      return usage();
    }
  }
  if (parent <= 0 || death == 0 || at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) return usage();
  char** command = argv + at + 1;

  refuse_terminal_signals();
  if (prctl(PR_SET_PDEATHSIG, death) != 0) {
    std::fprintf(stderr, "run_owned: cannot ask for a parent-death signal: %s\n", std::strerror(errno));
    return 2;
  }
  if (getppid() != static_cast<pid_t>(parent)) {
    // The starter has ended already: the signal it would have sent is due now.
    kill(getpid(), death);
    return 128 + death;
  }
  execvp(command[0], command);
  int error = errno;
  std::fprintf(stderr, "run_owned: cannot run %s: %s\n", command[0], std::strerror(error));
  return 127;
}

// forgetful_storage: mounts the forgetful storage over a backing folder and
// serves it until "stop", SIGTERM, the end of the process that started it,
// or an unmount from outside (README.md).
//
//   forgetful_storage --mode MODE --backing DIR --control SOCKET [--threads N]
//                     [--seed N] [--write-back-ms N] [--commit-ms N] [--sigterm-delay-ms N]
//                     [--symfollow] MOUNTPOINT
//   forgetful_storage --list-modes
//
// The backing folder is opened before the mount, so it may be the mount
// point itself: the file system then serves the folder that it covers.
// Every mount it makes (the first and each remount) is nosymfollow, so that
// no path call on it follows a link, unless --symfollow is given.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/forgetful/boot_record.h"
#include "host/forgetful/control_socket.h"
#include "host/forgetful/durable_rebuild.h"
#include "host/forgetful/forgetful_fs.h"
#include "host/forgetful/forgetful_modes.h"
#include "host/forgetful/mount_nosymfollow.h"

namespace {

std::mutex g_mount_mutex;
std::condition_variable g_mount_changed;
struct fuse* g_fuse = nullptr;  // the mounted session, guarded by g_mount_mutex
unsigned long g_mounts = 0;     // mounts made so far
bool g_mount_failed = false;
bool g_remount = false;
bool g_stop = false;
pthread_t g_main_thread;
// Commands that change the storage run one at a time; status and rebuild
// run beside them.
std::mutex g_command_mutex;
std::string g_spill_folder;

void wake(int) {}

int usage() {
  std::fprintf(stderr,
               "usage: forgetful_storage --mode MODE --backing DIR --control SOCKET [--threads N] [--seed N]\n"
               "                         [--write-back-ms N] [--commit-ms N] [--sigterm-delay-ms N] [--symfollow]\n"
               "                         MOUNTPOINT\n"
               "       forgetful_storage --list-modes\n"
               "modes:\n");
  for (const ForgetfulModeInfo& info : kForgetfulModes) std::fprintf(stderr, "  %-13s %s\n", info.name, info.summary);
  return 2;
}

// Ends the session loop of the main thread, which then unmounts.
void end_session_locked() {
  if (g_fuse != nullptr) fuse_exit(g_fuse);
  pthread_kill(g_main_thread, SIGUSR1);
}

void request_stop(const char* why) {
  std::lock_guard<std::mutex> lock(g_mount_mutex);
  if (why != nullptr) std::fprintf(stderr, "forgetful_storage: %s: unmounting\n", why);
  g_stop = true;
  end_session_locked();
  g_mount_changed.notify_all();
}

long long monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// SIGTERM stops the daemon as "stop" does: at once, or sigterm_delay_ms
// after the first SIGTERM when that is not 0 (a SIGTERM sent to a run's
// whole process group reaches the daemon together with its owner, which
// winds its boot down on the storage and then stops it; the delay only
// bounds an owner that does not). The parent-death signal stops it at once
// when the process that started it has ended (not when only the thread that
// started it did: the parent is then still the same process).
void watch_signals(pid_t parent, unsigned long long sigterm_delay_ms) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR2);
  long long sigterm_due = -1;  // monotonic ms of a delayed SIGTERM's stop, -1: none pending
  for (;;) {
    siginfo_t info;
    int signal;
    if (sigterm_due < 0) {
      signal = sigwaitinfo(&signals, &info);
    } else {
      long long left = sigterm_due - monotonic_ms();
      if (left < 0) left = 0;
      struct timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000 * 1000000)};
      signal = sigtimedwait(&signals, &info, &wait);
      if (signal < 0 && errno == EAGAIN) {
        request_stop("SIGTERM, its delay over");
        return;
      }
    }
    if (signal < 0) continue;
    if (signal == SIGUSR2 && getppid() == parent) continue;
    if (signal == SIGTERM && sigterm_delay_ms > 0) {
      if (sigterm_due < 0) {
        std::fprintf(stderr, "forgetful_storage: SIGTERM: unmounting in %llu ms unless stopped before\n",
                     sigterm_delay_ms);
        sigterm_due = monotonic_ms() + static_cast<long long>(sigterm_delay_ms);
      }
      continue;
    }
    request_stop(signal == SIGTERM ? "SIGTERM" : "the process that started it ended");
    return;
  }
}

std::string cut_reply() {
  CutReport report = forgetful_cut();
  char line[240];
  std::snprintf(line, sizeof line,
                "%s cut dropped-bytes=%llu dropped-files=%llu vanished-names=%llu restored-names=%llu%s%s\n",
                report.error ? "error" : "ok", static_cast<unsigned long long>(report.dropped_bytes),
                static_cast<unsigned long long>(report.dropped_files),
                static_cast<unsigned long long>(report.vanished_names),
                static_cast<unsigned long long>(report.restored_names), report.error ? " failed: " : "",
                report.error ? std::strerror(report.error) : "");
  return line + report.files;
}

// "rebuild K [rules=MODE] TARGET": TARGET is the rest of the line.
std::string rebuild_reply(const std::string& arguments) {
  size_t blank = arguments.find(' ');
  std::string number = arguments.substr(0, blank);
  char* end = nullptr;
  errno = 0;
  unsigned long long k = std::strtoull(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || errno != 0 || number[0] == '-' || blank == std::string::npos) {
    return "error rebuild: expected rebuild K [rules=MODE] TARGET\n";
  }
  std::string target = arguments.substr(blank + 1);
  ForgetfulMode rules = forgetful_mode();
  if (target.rfind("rules=", 0) == 0) {
    size_t after = target.find(' ');
    if (after == std::string::npos || !parse_forgetful_mode(target.substr(6, after - 6), &rules)) {
      return "error rebuild: rules= takes a mode's name, then the target folder\n";
    }
    target = target.substr(after + 1);
  }
  std::string summary;
  std::string why = rebuild_durable_state(k, target, rules, &summary);
  if (!why.empty()) return "error rebuild: " + why + "\n";
  return "ok rebuild " + std::to_string(k) + " " + summary + "\n";
}

bool handle_command(const std::string& command, std::string* reply) {
  if (command == "status") {
    *reply = "ok " + forgetful_status() + "\n";
    return true;
  }
  if (command.rfind("rebuild ", 0) == 0) {
    *reply = rebuild_reply(command.substr(8));
    return true;
  }
  std::lock_guard<std::mutex> serialised(g_command_mutex);
  if (command == "cut") {
    *reply = cut_reply();
    return true;
  }
  if (command == "remount") {
    std::unique_lock<std::mutex> lock(g_mount_mutex);
    unsigned long before = g_mounts;
    g_remount = true;
    end_session_locked();
    g_mount_changed.wait(lock, [&] { return g_mounts > before || g_mount_failed || g_stop; });
    bool failed = g_mounts == before;
    *reply = !failed ? "ok remount\n" : g_stop ? "error remount: the storage is stopping\n" : "error remount failed\n";
    return !failed;
  }
  if (command == "stop") {
    request_stop(nullptr);
    *reply = "ok stop\n";
    return false;
  }
  if (command == "record-start") {
    std::string summary;
    std::string why = forgetful_record_start(g_spill_folder, &summary);
    *reply = why.empty() ? "ok record-start " + summary + "\n" : "error record-start: " + why + "\n";
    return true;
  }
  if (command == "record-stop") {
    uint64_t count = 0;
    *reply = "ok record-stop " + record_stop(&count);
    return true;
  }
  *reply = "error unknown command (cut, remount, status, stop, record-start, record-stop, rebuild K TARGET)\n";
  return true;
}

bool parse_count(const std::string& text, unsigned long max, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, 10);
  return !text.empty() && text[0] != '-' && *end == '\0' && errno == 0 && *value <= max;
}

// The daemon takes no signal meant for a terminal's foreground: Ctrl-C,
// a hang-up, a stop from the keyboard or a background write leave it as it
// is. SIGTERM and the parent-death signal are taken by watch_signals.
void set_up_signals() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) sigaction(signal, &ignore, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = wake;  // no SA_RESTART: the session loop's wait returns and sees its end
  sigaction(SIGUSR1, &action, nullptr);
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGTERM);
  sigaddset(&taken, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);  // every thread made from now on inherits it
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode_text, backing, control, mountpoint;
  unsigned long long threads = 32;
  unsigned long long sigterm_delay_ms = 0;
  ForgetfulOptions options;
  bool symfollow = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--symfollow") {
      symfollow = true;
      continue;
    }
    if (arg == "--list-modes" && argc == 2) {
      for (const ForgetfulModeInfo& info : kForgetfulModes) std::printf("%s\n", info.name);
      return 0;
    }
    bool valued = arg == "--mode" || arg == "--backing" || arg == "--control" || arg == "--threads" ||
                  arg == "--seed" || arg == "--write-back-ms" || arg == "--commit-ms" || arg == "--sigterm-delay-ms";
    if (valued && i + 1 < argc) {
      std::string value = argv[++i];
      unsigned long long number = 0;
      if (arg == "--mode") mode_text = value;
      else if (arg == "--backing") backing = value;
      else if (arg == "--control") control = value;
      else if (!parse_count(value, arg == "--seed" ? ULONG_MAX : INT_MAX, &number)) return usage();
      else if (arg == "--threads") threads = number;
      else if (arg == "--seed") options.seed = number;
      else if (arg == "--write-back-ms") options.write_back_ms = static_cast<unsigned>(number);
      else if (arg == "--sigterm-delay-ms") sigterm_delay_ms = number;
      else options.commit_ms = static_cast<unsigned>(number);
    } else if (arg[0] != '-' && mountpoint.empty()) {
      mountpoint = arg;
    } else {
      return usage();
    }
  }
  ForgetfulMode mode;
  if (!parse_forgetful_mode(mode_text, &mode) || backing.empty() || control.empty() || mountpoint.empty() ||
      threads == 0) {
    return usage();
  }
  // The daemon ends with the process that started it.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGUSR2);
  if (getppid() != parent) return 2;
  set_up_signals();
  // A file with unsynced data keeps a descriptor of its own until the cut.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  int backing_fd = open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing_fd < 0) {
    std::fprintf(stderr, "forgetful_storage: cannot open backing folder %s: %s\n", backing.c_str(),
                 std::strerror(errno));
    return 2;
  }
  int listen_fd = control_listen(control);
  if (listen_fd < 0) {
    std::fprintf(stderr, "forgetful_storage: cannot make control socket %s: %s\n", control.c_str(),
                 std::strerror(errno));
    close(backing_fd);
    return 2;
  }
  size_t slash = control.rfind('/');
  g_spill_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : control.substr(0, slash);
  forgetful_setup(mode, backing_fd, options);
  g_main_thread = pthread_self();
  std::thread(watch_signals, parent, sigterm_delay_ms).detach();

  std::thread control_thread;
  int status = 0;
  for (;;) {
    const char* fuse_options[] = {"forgetful_storage", "-o",
                                  "fsname=forgetful,subtype=forgetful,allow_other,default_permissions"};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fuse_options));
    struct fuse* fuse = fuse_new(&args, forgetful_operations(), sizeof(struct fuse_operations), nullptr);
    fuse_opt_free_args(&args);
    bool mounted = fuse != nullptr && fuse_mount(fuse, mountpoint.c_str()) == 0;
    if (mounted && !symfollow) {
      int error = mount_nosymfollow(mountpoint.c_str());
      if (error != 0) {
        std::fprintf(stderr, "forgetful_storage: %s is not mounted nosymfollow (%s): links on it are followed\n",
                     mountpoint.c_str(), std::strerror(error));
      }
    }
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(g_mount_mutex);
      if (!mounted) {
        g_mount_failed = true;
      } else {
        g_fuse = fuse;
        g_mounts++;
        g_remount = false;
      }
      stopping = g_stop;
    }
    g_mount_changed.notify_all();
    if (!mounted) {
      std::fprintf(stderr, "forgetful_storage: cannot mount %s\n", mountpoint.c_str());
      if (fuse != nullptr) fuse_destroy(fuse);
      status = 1;
      break;
    }
    if (!control_thread.joinable()) {
      control_thread = std::thread([listen_fd] { control_serve(listen_fd, handle_command); });
    }
    std::fprintf(stderr, "forgetful_storage: %s mounted on %s over %s (mount %lu)\n", forgetful_mode_name(mode),
                 mountpoint.c_str(), backing.c_str(), g_mounts);
    if (!stopping) {
      struct fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, static_cast<unsigned>(threads));
      fuse_loop_cfg_set_clone_fd(config, 1);
      fuse_loop_mt(fuse, config);
      fuse_loop_cfg_destroy(config);
    }
    bool again;
    {
      std::lock_guard<std::mutex> lock(g_mount_mutex);
      g_fuse = nullptr;
      again = g_remount && !g_stop;
    }
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    forgetful_session_ended();
    if (!again) break;
  }
  {
    // A remount that waits sees that none will come.
    std::lock_guard<std::mutex> lock(g_mount_mutex);
    g_stop = true;
  }
  g_mount_changed.notify_all();
  unlink(control.c_str());
  control_stop();
  if (control_thread.joinable()) control_thread.join();
  close(listen_fd);
  forgetful_shutdown();
  close(backing_fd);
  return status;
}

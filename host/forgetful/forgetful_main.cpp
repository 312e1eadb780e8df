// forgetful_storage: mounts the forgetful storage over a backing folder and
// serves it until "stop", SIGTERM/SIGINT or an unmount (README.md).
//
//   forgetful_storage --mode honest|lying-data|lying-all --backing DIR --control SOCKET
//                     [--threads N] [--symfollow] MOUNTPOINT
//
// The backing folder is opened before the mount, so it may be the mount
// point itself: the file system then serves the folder that it covers.
// Every mount it makes (the first and each remount) is nosymfollow, so that
// no path call on it follows a link, unless --symfollow is given.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/forgetful/control_socket.h"
#include "host/forgetful/forgetful_fs.h"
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

void wake(int) {}

int usage() {
  std::fprintf(stderr,
               "usage: forgetful_storage --mode honest|lying-data|lying-all --backing DIR --control SOCKET "
               "[--threads N] [--symfollow] MOUNTPOINT\n");
  return 2;
}

// Ends the session loop of the main thread, which then unmounts.
void end_session_locked() {
  if (g_fuse != nullptr) fuse_exit(g_fuse);
  pthread_kill(g_main_thread, SIGUSR1);
}

bool handle_command(const std::string& command, std::string* reply) {
  if (command == "cut") {
    CutReport report = forgetful_cut();
    char line[200];
    std::snprintf(line, sizeof line, "%s cut dropped-bytes=%llu dropped-files=%llu vanished-names=%llu%s%s\n",
                  report.error ? "error" : "ok", static_cast<unsigned long long>(report.dropped_bytes),
                  static_cast<unsigned long long>(report.dropped_files),
                  static_cast<unsigned long long>(report.vanished_names), report.error ? " remove-failed: " : "",
                  report.error ? std::strerror(report.error) : "");
    *reply = line + report.files;
    return true;
  }
  if (command == "status") {
    *reply = "ok " + forgetful_status() + "\n";
    return true;
  }
  if (command == "remount") {
    std::unique_lock<std::mutex> lock(g_mount_mutex);
    unsigned long before = g_mounts;
    g_remount = true;
    end_session_locked();
    g_mount_changed.wait(lock, [&] { return g_mounts > before || g_mount_failed; });
    *reply = g_mount_failed ? "error remount failed\n" : "ok remount\n";
    return !g_mount_failed;
  }
  if (command == "stop") {
    std::lock_guard<std::mutex> lock(g_mount_mutex);
    g_stop = true;
    end_session_locked();
    *reply = "ok stop\n";
    return false;
  }
  *reply = "error unknown command (cut, remount, status, stop)\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode_text, backing, control, mountpoint;
  unsigned threads = 32;
  bool symfollow = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--symfollow") {
      symfollow = true;
    } else if ((arg == "--mode" || arg == "--backing" || arg == "--control" || arg == "--threads") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--mode") mode_text = value;
      else if (arg == "--backing") backing = value;
      else if (arg == "--control") control = value;
      else threads = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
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
  int backing_fd = open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing_fd < 0) {
    std::fprintf(stderr, "forgetful_storage: cannot open backing folder %s: %s\n", backing.c_str(),
                 std::strerror(errno));
    return 2;
  }
  forgetful_setup(mode, backing_fd);
  int listen_fd = control_listen(control);
  if (listen_fd < 0) {
    std::fprintf(stderr, "forgetful_storage: cannot make control socket %s: %s\n", control.c_str(),
                 std::strerror(errno));
    return 2;
  }

  g_main_thread = pthread_self();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = wake;  // no SA_RESTART: the session loop's wait returns and sees its end
  sigaction(SIGUSR1, &action, nullptr);

  std::thread control_thread;
  int status = 0;
  for (;;) {
    const char* options[] = {"forgetful_storage", "-o", "fsname=forgetful,subtype=forgetful,allow_other,default_permissions"};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(options));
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
    {
      std::lock_guard<std::mutex> lock(g_mount_mutex);
      if (!mounted) g_mount_failed = true;
      else {
        g_fuse = fuse;
        g_mounts++;
        g_remount = false;
      }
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
    fuse_set_signal_handlers(fuse_get_session(fuse));
    struct fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, threads);
    fuse_loop_cfg_set_clone_fd(config, 1);
    fuse_loop_mt(fuse, config);
    fuse_loop_cfg_destroy(config);
    fuse_remove_signal_handlers(fuse_get_session(fuse));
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
  // The control thread ends after "stop"; after a signal or an outside
  // unmount it is still waiting for a connection, and ends with the process.
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(g_mount_mutex);
    stopped = g_stop;
  }
  unlink(control.c_str());
  if (stopped && control_thread.joinable()) control_thread.join();
  close(listen_fd);
  if (control_thread.joinable()) control_thread.detach();
  close(backing_fd);
  return status;
}

/*
 * Runs an accept loop that hands each connection to a detached thread, which reads one line, calls
 * the handler, sends the reply and closes. A mutex guards the connection count and the stop flag;
 * the count lets control_serve wait for its threads, which use the handler by reference. A pipe
 * polled beside the listening socket ends the loop, whether the stop comes from a handler
 * returning false or from another thread.
 */
#include "host/forgetful/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// At most this many connections are served at once; one more gets "error busy".
constexpr int kMaxConnections = 16;

std::mutex g_mutex;
std::condition_variable g_ended;
int g_connections = 0;
// Not reset once set, so a control_serve after a stop returns at once.
bool g_stopping = false;
int g_wake[2] = {-1, -1};  // a pipe: a byte on it ends the accept loop

// Reads one command line of at most kControlLineBound bytes; false on a
// closed, silent or overlong one.
bool read_command(int fd, std::string* command) {
  std::unique_ptr<char[]> buffer(new char[kControlLineBound]);
  size_t used = 0;
  while (used < kControlLineBound) {
    ssize_t n = read(fd, buffer.get() + used, kControlLineBound - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, or the read's time limit passed
    used += static_cast<size_t>(n);
    if (std::memchr(buffer.get(), '\n', used) != nullptr) break;
  }
  const char* end = static_cast<const char*>(std::memchr(buffer.get(), '\n', used));
  if (end == nullptr) return false;
  command->assign(buffer.get(), static_cast<size_t>(end - buffer.get()));
  return true;
}

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went, or its time limit passed
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void set_time_limit(int fd, int option, int seconds) {
  struct timeval limit = {seconds, 0};
  setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

void serve_connection(int fd, const std::function<bool(const std::string&, std::string*)>& handle) {
  set_time_limit(fd, SO_RCVTIMEO, kControlReadSeconds);
  set_time_limit(fd, SO_SNDTIMEO, kControlWriteSeconds);
  std::string command;
  std::string reply;
  bool go_on = true;
  if (read_command(fd, &command)) {
    go_on = handle(command, &reply);
  } else {
    reply = "error: expected one command line within " + std::to_string(kControlReadSeconds) + " s\n";
  }
  write_all(fd, reply);
  // The reply is sent and the connection closed before the stop, which may let the process end.
  close(fd);
  if (!go_on) control_stop();
}

}  // namespace

int control_listen(const std::string& path) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes that Linux gives sun_path, a path of 107
  // bytes is the longest.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only the owner may connect: the socket is made with mode 0600.
  mode_t old_mask = umask(077);
  int bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound < 0 || listen(fd, kMaxConnections) < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void control_serve(int listen_fd, const std::function<bool(const std::string&, std::string*)>& handle) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) < 0) return;
    // A stop that came before the pipe existed left only the flag, and a later one leaves a byte
    // in the pipe, so neither is missed.
    if (g_stopping) return;
  }
  for (;;) {
    struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    // A stop may have come between the poll and this lock.
    if (g_stopping) {
      close(fd);
      break;
    }
    if (g_connections >= kMaxConnections) {
      // Unlocked first, because this reply is written on the accept loop's own thread and must not
      // hold up threads that are ending. The limit of 1 s keeps the loop from waiting long.
      lock.unlock();
      set_time_limit(fd, SO_SNDTIMEO, 1);
      write_all(fd, "error busy: " + std::to_string(kMaxConnections) + " connections are being served\n");
      close(fd);
      continue;
    }
    // Counted before the thread starts, so the wait at the end cannot miss it and handle outlives
    // its use there.
    g_connections++;
    lock.unlock();
    std::thread([fd, &handle] {
      serve_connection(fd, handle);
      std::lock_guard<std::mutex> ended(g_mutex);
      g_connections--;
      g_ended.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(g_mutex);
  g_stopping = true;
  g_ended.wait(lock, [] { return g_connections == 0; });
}

void control_stop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopping = true;
  // The write end does not block, so it can be written with the lock held. The byte is not read
  // back, which keeps the pipe ready for poll.
  if (g_wake[1] >= 0) {
    char byte = 1;
    if (write(g_wake[1], &byte, 1) < 0) {
      // the pipe is full: a wake is already on its way
    }
  }
}

#include "host/forgetful/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int control_listen(const std::string& path) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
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
  if (bound < 0 || listen(fd, 4) < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

namespace {

// Reads one command line of at most 63 bytes; false on a closed or overlong one.
bool read_command(int fd, std::string* command) {
  char buffer[64];
  size_t used = 0;
  while (used < sizeof buffer) {
    ssize_t n = read(fd, buffer + used, sizeof buffer - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (std::memchr(buffer, '\n', used) != nullptr) break;
  }
  const char* end = static_cast<const char*>(std::memchr(buffer, '\n', used));
  if (end == nullptr) return false;
  command->assign(buffer, static_cast<size_t>(end - buffer));
  return true;
}

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void control_serve(int listen_fd, const std::function<bool(const std::string&, std::string*)>& handle) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string command;
    std::string reply;
    bool go_on = true;
    if (read_command(fd, &command)) {
      go_on = handle(command, &reply);
    } else {
      reply = "error: expected one command line (cut, remount, status, stop)\n";
    }
    write_all(fd, reply);
    close(fd);
    if (!go_on) return;
  }
}

// forgetful_control: sends one command to the forgetful storage's control
// socket and prints the reply (README.md has the commands).
//
//   forgetful_control [--timeout SECONDS] SOCKET COMMAND...
//
// The words of COMMAND are joined by blanks. Exit status: 0 the reply begins
// with "ok", 1 it does not, 3 the daemon could not be reached or did not
// reply within the timeout (default 30 s), 2 bad usage.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr, "usage: forgetful_control [--timeout SECONDS] SOCKET COMMAND...\n");
  return 2;
}

long long now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

int stopped(const std::string& what) {
  std::fprintf(stderr, "forgetful_control: the forgetful storage stopped: %s\n", what.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  long timeout = 30;
  if (at + 1 < argc && std::strcmp(argv[at], "--timeout") == 0) {
    char* end = nullptr;
    timeout = std::strtol(argv[at + 1], &end, 10);
    if (*end != '\0' || timeout <= 0) return usage();
    at += 2;
  }
  if (argc - at < 2) return usage();
  std::string socket_path = argv[at++];
  std::string line;
  for (; at < argc; at++) line += std::string(line.empty() ? "" : " ") + argv[at];
  line += "\n";

  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return usage();
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) < 0) {
    return stopped("cannot reach " + socket_path + ": " + std::strerror(errno));
  }
  long long deadline = now_ms() + timeout * 1000;
  std::string reply;
  size_t sent = 0;
  for (;;) {
    struct pollfd wait = {fd, static_cast<short>(sent < line.size() ? POLLOUT : POLLIN), 0};
    long long left = deadline - now_ms();
    if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) == 0) {
      close(fd);
      return stopped("no reply within " + std::to_string(timeout) + " s");
    }
    if (sent < line.size()) {
      ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += static_cast<size_t>(n);
      continue;
    }
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (reply.empty()) return stopped("the connection closed without a reply");
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

// The forgetful storage's control socket: a Unix stream socket on which each
// connection sends one command line and reads the reply until the daemon
// closes it. Commands: "cut", "remount", "status", "stop" (README.md).
#ifndef FORGETFUL_CONTROL_SOCKET_H
#define FORGETFUL_CONTROL_SOCKET_H

#include <functional>
#include <string>

// Binds path (which must not exist) with mode 0600 and returns the listening
// descriptor, or -1 with errno set.
int control_listen(const std::string& path);

// Serves connections on listen_fd, one at a time, until handle returns false
// (after its reply is sent). handle gets the command (without its line end)
// and fills the reply.
void control_serve(int listen_fd, const std::function<bool(const std::string&, std::string*)>& handle);

#endif

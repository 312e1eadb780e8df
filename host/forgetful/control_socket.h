// The forgetful storage's control socket: a Unix stream socket on which each
// connection sends one command line and reads the reply until the daemon
// closes it (README.md has the commands). Every connection is served on a
// thread of its own with time limits on its read and its reply, so that a
// client that says nothing holds up no other.
#ifndef FORGETFUL_CONTROL_SOCKET_H
#define FORGETFUL_CONTROL_SOCKET_H

#include <functional>
#include <string>

// Bytes a command line may have, its line end included.
constexpr size_t kControlLineBound = 4200;
// How long a connection may take to send its line, and its reader to take
// the reply.
constexpr int kControlReadSeconds = 5;
constexpr int kControlWriteSeconds = 30;

// Binds path (which must not exist) with mode 0600 and returns the listening
// descriptor, or -1 with errno set.
int control_listen(const std::string& path);

// Serves connections on listen_fd until control_stop() is called or handle
// returns false (after its reply is sent); returns once every connection in
// progress has ended. handle gets the command (without its line end), fills
// the reply, and may be called from several threads at once.
void control_serve(int listen_fd, const std::function<bool(const std::string&, std::string*)>& handle);

// Makes control_serve stop accepting and return; safe from any thread.
void control_stop();

#endif

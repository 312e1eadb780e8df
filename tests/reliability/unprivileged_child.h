// Runs a part of the library in a child process under an unprivileged user
// id, optionally with a low process limit, and brings back what it did: the
// result pairs, the system log lines it captured and the callbacks it made.
// Permissions and process limits bind only a user other than root, and the
// tests themselves run as root in their sandbox.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/fake_jni.h"
#include "tests/support/log_capture.h"

struct ChildOutcome {
  std::string skipped;  // why the child could not drop to the user id, or ""
  int exit_status = -1;
  uint64_t api_failures = 0;
  uint64_t sync_total = 0;
  uint64_t sync_failures = 0;
  std::vector<LogLine> lines;
  std::vector<CallbackCall> callbacks;
};

// A user id of its own for this process, so that process limits do not see
// the processes of tests running beside it.
uid_t private_uid();

// Gives `path` and everything below it to `uid`.
void give_to(const std::string& path, uid_t uid);

// Forks; the child becomes `uid` (group too, no supplementary groups), and
// when `more_threads` is not negative sets RLIMIT_NPROC so that it can
// create just that many more threads than it has (a sanitizer's runtime may
// keep a thread of its own), runs `body` with the log capture cleared and
// reports. `jni`, when given, is the channel the body uses; its callbacks are
// reported.
ChildOutcome run_unprivileged(uid_t uid, long more_threads, FakeJni* jni,
                              const std::function<void()>& body);

// The messages under `tag` of a child's lines, in order.
std::vector<std::string> messages_of(const ChildOutcome& outcome, const std::string& tag);

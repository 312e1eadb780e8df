#include "tests/reliability/unprivileged_child.h"

#include <grp.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/run_state.h"
#include "tests/reliability/process_resources.h"

namespace {

// The report is a sequence of records: a kind letter, a length and that many
// bytes, so that log messages may hold any byte.
void put(std::string* out, char kind, const std::string& text) {
  out->push_back(kind);
  out->append(std::to_string(text.size()));
  out->push_back(':');
  out->append(text);
}

bool take(const std::string& in, size_t* at, char* kind, std::string* text) {
  if (*at >= in.size()) return false;
  *kind = in[*at];
  size_t colon = in.find(':', *at + 1);
  if (colon == std::string::npos) return false;
  size_t length = std::stoul(in.substr(*at + 1, colon - *at - 1));
  *text = in.substr(colon + 1, length);
  *at = colon + 1 + length;
  return true;
}

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The threads of this process that run as `uid`: they are what the process
// limit counts. An emulator's own threads keep the user they started with.
int threads_of_user(uid_t uid) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return thread_count();
  int count = 0;
  while (struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
    FILE* status = fopen(path.c_str(), "r");
    if (status == nullptr) continue;
    char line[256];
    unsigned long real_uid = 0;
    bool found = false;
    while (!found && fgets(line, sizeof(line), status) != nullptr) {
      found = sscanf(line, "Uid: %lu", &real_uid) == 1;
    }
    fclose(status);
    if (found && real_uid == uid) count++;
  }
  closedir(tasks);
  return count;
}

std::string drop_privileges(uid_t uid, long more_threads) {
  // A sanitizer's runtime may start a thread of its own with the first
  // thread of the process: it is made here, before the limit is counted.
  pthread_t warm_up;
  if (pthread_create(&warm_up, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    pthread_join(warm_up, nullptr);
  }
  gid_t gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    return std::string("cannot become user ") + std::to_string(uid) + ": " + strerror(errno) +
           " (the tests need root in their sandbox for this)";
  }
  if (more_threads >= 0) {
    rlim_t allowed = static_cast<rlim_t>(threads_of_user(uid) + more_threads);
    struct rlimit limit;
    limit.rlim_cur = allowed;
    limit.rlim_max = allowed;
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
      return std::string("cannot set the process limit: ") + strerror(errno);
    }
  }
  return "";
}

}  // namespace

uid_t private_uid() { return static_cast<uid_t>(100000 + getpid() % 50000); }

void give_to(const std::string& path, uid_t uid) {
  std::string command = "chown -R " + std::to_string(uid) + ":" + std::to_string(uid) + " '" +
                        path + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "give_to: %s failed\n", command.c_str());
}

ChildOutcome run_unprivileged(uid_t uid, long more_threads, FakeJni* jni,
                              const std::function<void()>& body) {
  ChildOutcome outcome;
  int report[2];
  if (pipe(report) != 0) {
    outcome.skipped = std::string("pipe: ") + strerror(errno);
    return outcome;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string out;
    std::string refused = drop_privileges(uid, more_threads);
    if (!refused.empty()) {
      put(&out, 'X', refused);
    } else {
      clear_log_lines();
      body();
      put(&out, 'A', std::to_string(api_res[1].load()));
      put(&out, 'T', std::to_string(sync_res[0].load()));
      put(&out, 'F', std::to_string(sync_res[1].load()));
      for (const LogLine& line : log_lines()) {
        put(&out, 'L', std::to_string(line.priority) + "\t" + line.tag + "\t" + line.message);
      }
      if (jni != nullptr) {
        for (const CallbackCall& call : jni->calls()) {
          std::string text = call.name + "\t" + (call.entering_thread ? "1" : "0");
          for (int32_t arg : call.args) text += "\t" + std::to_string(arg);
          put(&out, 'C', text);
        }
      }
    }
    write_all(report[1], out);
    close(report[1]);
    fflush(stdout);
    // No exit handlers: they belong to the parent (the test framework).
    _exit(0);
  }
  close(report[1]);
  std::string in;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(report[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  outcome.exit_status = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  size_t at = 0;
  char kind;
  std::string text;
  while (take(in, &at, &kind, &text)) {
    if (kind == 'X') outcome.skipped = text;
    if (kind == 'A') outcome.api_failures = std::stoull(text);
    if (kind == 'T') outcome.sync_total = std::stoull(text);
    if (kind == 'F') outcome.sync_failures = std::stoull(text);
    if (kind == 'L') {
      size_t tab1 = text.find('\t');
      size_t tab2 = text.find('\t', tab1 + 1);
      outcome.lines.push_back({std::stoi(text.substr(0, tab1)),
                               text.substr(tab1 + 1, tab2 - tab1 - 1), text.substr(tab2 + 1)});
    }
    if (kind == 'C') {
      std::istringstream fields(text);
      CallbackCall call;
      std::string field;
      std::getline(fields, call.name, '\t');
      std::getline(fields, field, '\t');
      call.entering_thread = field == "1";
      call.attached = false;
      while (std::getline(fields, field, '\t')) call.args.push_back(std::stoi(field));
      outcome.callbacks.push_back(call);
    }
  }
  return outcome;
}

std::vector<std::string> messages_of(const ChildOutcome& outcome, const std::string& tag) {
  std::vector<std::string> messages;
  for (const LogLine& line : outcome.lines) {
    if (line.tag == tag) messages.push_back(line.message);
  }
  return messages;
}

/*
 * Builds the test paths, plants files and folders, and records the library's calls. A CallRecorder
 * installs a hook that shares a heap-allocated State with it; the hook appends each call, then
 * asks `inject` for an errno, while calls() and count() read the same list under its mutex.
 */
#include "tests/unit/api_test_support.h"

#include <mutex>

#include "base/log.h"

const std::string kWork = "/sdcard/Kalvoro/filesys_api";
const std::string kFiles = kWork + "/api_Files";
const std::string kDirs = kWork + "/api_Dirs";

std::string test_file(unsigned number) { return kFiles + "/file_" + std::to_string(number); }
std::string large_file(unsigned number) { return kFiles + "/file_rw_" + std::to_string(number); }
std::string test_dir(unsigned number) { return kDirs + "/dir_" + std::to_string(number); }
std::string invalid_path(const char* prefix, unsigned number) {
  return kWork + "/Invalid_dirs/" + prefix + "_" + std::to_string(number);
}

void make_work_folders() {
  make_dirs(kFiles);
  make_dirs(kDirs);
  make_dirs(kWork + "/api_DeepthTest");
}

void make_test_files(unsigned count, const std::string& content) {
  for (unsigned i = 0; i < count; i++) write_file(test_file(i), content);
}

struct CallRecorder::State {
  mutable std::mutex mutex;
  std::vector<SeenCall> calls;
  Inject inject;
};

CallRecorder::CallRecorder(Inject inject) : state_(new State) {
  state_->inject = std::move(inject);
  State* state = state_;
  set_fault_hook([state](const char* call, const char* path) {
    std::string where = path;
    // malloc passes the filter because its second argument is a size. Other calls outside /sdcard
    // are neither recorded nor failed.
    if (where.compare(0, 7, "/sdcard") != 0 && std::string(call) != "malloc") return 0;
    {
      // The lock is released before `inject` runs, so `inject` never holds up other threads'
      // recording.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->calls.push_back({call, where});
    }
    return state->inject ? state->inject(call, where) : 0;
  });
}

CallRecorder::~CallRecorder() {
  // The hook holds a raw pointer to the state, so it must go first.
  clear_fault_hook();
  delete state_;
}

std::vector<SeenCall> CallRecorder::calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}

size_t CallRecorder::count(const std::string& call, const std::string& path_prefix) const {
  size_t n = 0;
  for (const SeenCall& seen : calls()) {
    if (seen.call == call && seen.path.compare(0, path_prefix.size(), path_prefix) == 0) n++;
  }
  return n;
}

std::vector<std::string> api_lines() { return log_messages(FILESYS_API_TAG); }

// Helpers of the file API unit tests: the work folder's paths and planted
// states, and recording of the library's file-system calls.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sdcard_test.h"

extern const std::string kWork;
extern const std::string kFiles;
extern const std::string kDirs;

std::string test_file(unsigned number);   // api_Files/file_<n>
std::string large_file(unsigned number);  // api_Files/file_rw_<n>
std::string test_dir(unsigned number);    // api_Dirs/dir_<n>
std::string invalid_path(const char* prefix, unsigned number);

// Creates the work folder with its three sub-folders, as the driver does.
void make_work_folders();
// Creates file_0 to file_<count - 1>, each holding `content`.
void make_test_files(unsigned count, const std::string& content = "");

// One call seen by the fault hook.
struct SeenCall {
  std::string call;
  std::string path;
};

// Installs a hook that records every call on a path under /sdcard and asks
// `inject` (when given) for an errno to fail it with.
class CallRecorder {
 public:
  using Inject = std::function<int(const std::string& call, const std::string& path)>;
  explicit CallRecorder(Inject inject = nullptr);
  ~CallRecorder();
  std::vector<SeenCall> calls() const;
  size_t count(const std::string& call, const std::string& path_prefix = "/sdcard") const;

 private:
  struct State;
  State* state_;
};

// The messages logged under the file API tag.
std::vector<std::string> api_lines();

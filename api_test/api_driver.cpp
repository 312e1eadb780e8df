#include "api_test/api_driver.h"

#include <cstdio>
#include <cstring>

#include "api_test/api_paths.h"
#include "api_test/item_table.h"
#include "api_test/result_table.h"
#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/safe_folders.h"
#include "base/wall_clock.h"

namespace {

bool once_flag = false;
int32_t test_minutes = 0;

// Removes the work folder with everything in it. Returns the failures to
// count: a link or a thing that is not a folder in the work folder's place.
int remove_work_folder() { return remove_test_folder(API_WORK_DIR, kApiFolderLog); }

// Makes the work folder and its sub-folders fresh, each looked at first, so
// that no link stands in them when the first pass starts. Returns the
// failures to count: the links found in their places.
int make_work_folders() {
  memset(api_path, 0, sizeof(api_path));
  snprintf(api_path, sizeof(api_path), "%s", API_WORK_DIR);
  int failures = make_test_folder(api_path, 0777, kApiFolderLog);
  check_mkdir_api(api_path);
  const char* const folders[3] = {API_FILES_DIR, API_DIRS_DIR, API_DEPTH_DIR};
  for (const char* folder : folders) {
    memset(api_path, 0, sizeof(api_path));
    snprintf(api_path, sizeof(api_path), "%s/%s/", API_WORK_DIR, folder);
    failures += make_test_folder(api_path, 0777, kApiFolderLog);
    check_mkdir_api(api_path);
  }
  return failures;
}

}  // namespace

void check_rmdir_api(const char* name) {
  if (!storage_entry_exists(name)) return;
  LOG_API("%s exists, rmdir failed!", name);
  stop_running();
  call_state_callback_api(state_error);
}

void check_mkdir_api(const char* name) {
  if (is_real_folder(name)) return;
  LOG_API("%s not exists, mkdir failed!", name);
  stop_running();
  call_state_callback_api(state_error);
}

int32_t DoFileApiTest(int32_t test_mins, uint64_t* result) {
  if (result == nullptr) return -1;
  once_flag = test_mins == 0;
  if (!once_flag) test_minutes = test_mins;

  get_time_stamp(api_time_stamp);
  LOG_API("########################################    Start Test once_flag:%d, "
          "test_minutes:%d,%s   ########################################\n\n\n",
          once_flag ? 1 : 0, static_cast<int>(test_minutes), api_time_stamp);

  int folder_failures = remove_work_folder();
  check_rmdir_api(API_WORK_DIR);
  folder_failures += make_work_folders();

  api_res[0].store(0);
  api_res[1].store(static_cast<uint64_t>(folder_failures));
  struct timeval run_start = wall_clock_now();
  // In the one-pass mode the only pass starts with the run.
  struct timeval last_pass_start = run_start;

  if (once_flag) {
    get_time_stamp(api_time_stamp);
    LOG_API("############################################## Do once Test %s "
            "######################################\n\n\n",
            api_time_stamp);
    once_test();
  } else {
    uint32_t pass_index = 1;
    do {
      last_pass_start = wall_clock_now();
      get_time_stamp(api_time_stamp);
      LOG_API("############################################## Do Test:index:%u %s "
              "######################################\n",
              pass_index, api_time_stamp);
      once_test();
      print_test_result();
      LOG_API("#####date time:%llu\n",
              static_cast<unsigned long long>(elapsed_us(last_pass_start, wall_clock_now())));
      call_api_callback(pass_index, api_res[1].load());
      pass_index++;
    } while (is_running());
  }

  api_res[0].store(elapsed_us(run_start, last_pass_start) / 60000000u);
  print_test_result();
  get_time_stamp(api_time_stamp);
  LOG_API("\n\n########################################    Finish Test %s   "
          "########################################\n\n\n",
          api_time_stamp);
  stop_running();
  if (api_res[1].load() == 0) api_res[1].fetch_add(static_cast<uint64_t>(remove_work_folder()));
  return 0;
}

void reset_api_driver() {
  once_flag = false;
  test_minutes = 0;
}

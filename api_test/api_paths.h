// The file API test's folders, its shared path buffer and clock-text buffer.
#pragma once

#include <cstdint>

#include "base/time_stamp.h"

#define API_WORK_DIR "/sdcard/Kalvoro/filesys_api"
#define API_FILES_DIR "api_Files"
#define API_DIRS_DIR "api_Dirs"
#define API_DEPTH_DIR "api_DeepthTest"
#define API_INVALID_DIR "Invalid_dirs"
#define API_RESULT_FILE "/sdcard/Kalvoro/filesys_api/api_test_result.txt"

// Path buffer of the driver and the items; one thread uses it at a time.
constexpr int kApiPathSize = 256;
extern char api_path[kApiPathSize];

// Clock text of the driver's banners and the result tables.
extern TimeStamp api_time_stamp;

// Clears the path buffer and forms "<work folder>/<folder>/<prefix>_<number>".
void format_api_path(const char* folder, const char* prefix, uint32_t number);

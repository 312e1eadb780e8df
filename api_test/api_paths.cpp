/*
 * Holds the shared path buffer, where each call replaces the last path, cut at 255 characters.
 */
#include "api_test/api_paths.h"

#include <cstdio>
#include <cstring>

char api_path[kApiPathSize];
TimeStamp api_time_stamp;

void format_api_path(const char* folder, const char* prefix, uint32_t number) {
  memset(api_path, 0, sizeof(api_path));
  snprintf(api_path, sizeof(api_path), "%s/%s/%s_%u", API_WORK_DIR, folder, prefix, number);
}

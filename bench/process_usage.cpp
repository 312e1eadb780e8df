/*
 * Takes one reading of the process's memory and open descriptors from the proc file system.
 */
#include "bench/process_usage.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t status_field_kib(const char* text, const char* field) {
  const char* at = strstr(text, field);
  if (at == nullptr) return 0;
  // strtoull skips the blanks after the field name and stops at the unit, so "VmRSS:   1234 kB"
  // gives 1234.
  return strtoull(at + strlen(field), nullptr, 10);
}

}  // namespace

ProcessUsage read_process_usage() {
  ProcessUsage usage = {0, 0, 0};
  char text[4096] = {0};
  FILE* status = fopen("/proc/self/status", "r");
  if (status != nullptr) {
    size_t got = fread(text, 1, sizeof(text) - 1, status);
    text[got] = '\0';
    fclose(status);
    usage.rss_kib = status_field_kib(text, "VmRSS:");
    usage.peak_kib = status_field_kib(text, "VmHWM:");
  }
  DIR* fds = opendir("/proc/self/fd");
  if (fds != nullptr) {
    uint32_t count = 0;
    while (struct dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') count++;
    }
    closedir(fds);
    // The scan counts opendir's own descriptor too: five entries give 4.
    usage.fds = count > 0 ? count - 1 : 0;
  }
  return usage;
}

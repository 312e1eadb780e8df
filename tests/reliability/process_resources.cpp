/*
 * Counts the entries of /proc/self folders for descriptors and threads, and parses the status file
 * and a descriptor's link for the rest; a failed read gives -1, or an empty string for the link.
 */
#include "tests/reliability/process_resources.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int count_entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) count++;
  }
  closedir(dir);
  return count;
}

}  // namespace

int open_descriptor_count() {
  int entries = count_entries("/proc/self/fd");
  // With only 0, 1 and 2 open, the listing shows four entries, its own included, and the result is
  // 3.
  return entries < 0 ? -1 : entries - 1;  // the listing's own descriptor
}

int thread_count() { return count_entries("/proc/self/task"); }

int thread_count_settled(int baseline) {
  int count = thread_count();
  for (int wait = 0; count > baseline && wait < 200; wait++) {
    usleep(10000);
    count = thread_count();
  }
  return count;
}

long resident_kib() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), status) != nullptr) {
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

std::string descriptor_target(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[512];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink(link, target, sizeof(target) - 1);
  if (length < 0) return "";
  return std::string(target, static_cast<size_t>(length));
}

/*
 * Decides whether a return address belongs to one watched object by comparing it with remembered
 * code ranges. init_caller_range has to run first, since it fills in the names that find_object
 * compares. called_from_library tries the range shared by all threads, then the thread's own table
 * of other ranges, and walks the loaded objects only when both miss. The outcome of the walk is
 * stored, so the next call from the same range needs no walk.
 */
#include "host/latency/caller_range.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

char watched[NAME_MAX + 1];
char program[NAME_MAX + 1];

// The watched object's code, once a call from it was seen.
std::atomic<uintptr_t> library_start{0};
std::atomic<uintptr_t> library_end{0};

// Code ranges of other objects that this thread has already looked up.
constexpr int kKnownOthers = 16;
struct OtherRanges {
  uintptr_t start[kKnownOthers];
  uintptr_t end[kKnownOthers];
  int next;
};
// Zeroed entries have equal start and end, so they match no address.
thread_local OtherRanges others __attribute__((tls_model("initial-exec")));

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

struct Lookup {
  uintptr_t address;
  uintptr_t start;
  uintptr_t end;
  bool found;
  bool watched;
};

int find_object(struct dl_phdr_info* info, size_t, void* data) {
  Lookup* lookup = static_cast<Lookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    uintptr_t end = start + header.p_memsz;
    if (lookup->address < start || lookup->address >= end) continue;
    // An object reported without a name is taken for the main program and compared under the name
    // read from /proc/self/exe.
    const char* name = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0' ? program
                                                                               : base_name(info->dlpi_name);
    lookup->start = start;
    lookup->end = end;
    lookup->found = true;
    lookup->watched = watched[0] != '\0' && strcmp(name, watched) == 0;
    return 1;
  }
  return 0;
}

}  // namespace

void init_caller_range(const char* object_name) {
  size_t watched_size = strnlen(object_name, sizeof(watched) - 1);
  memcpy(watched, object_name, watched_size);
  watched[watched_size] = '\0';
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length > 0) {
    exe[length] = '\0';
    const char* name = base_name(exe);
    size_t size = strnlen(name, sizeof(program) - 1);
    memcpy(program, name, size);
    program[size] = '\0';
  }
}

bool called_from_library(uintptr_t return_address) {
  uintptr_t start = library_start.load(std::memory_order_acquire);
  if (start != 0 && return_address >= start && return_address < library_end.load(std::memory_order_relaxed)) {
    return true;
  }
  for (int i = 0; i < kKnownOthers; i++) {
    if (return_address >= others.start[i] && return_address < others.end[i]) return false;
  }
  Lookup lookup = {return_address, 0, 0, false, false};
  dl_iterate_phdr(find_object, &lookup);
  if (!lookup.found) {
    // Code outside every object (generated code): its page is remembered.
    lookup.start = return_address & ~static_cast<uintptr_t>(0xffff);
    // For example, 0x12345678 gives the range from 0x12340000 up to, but not including,
    // 0x12350000.
    lookup.end = lookup.start + 0x10000;
  }
  if (lookup.watched) {
    // The end is stored before the start is released: a thread that reads a nonzero start with
    // acquire then also sees an end.
    library_end.store(lookup.end, std::memory_order_relaxed);
    library_start.store(lookup.start, std::memory_order_release);
    return true;
  }
  // The table is a ring: once its 16 entries are full, the oldest is overwritten and its object is
  // looked up again if it calls later.
  int slot = others.next;
  others.start[slot] = lookup.start;
  others.end[slot] = lookup.end;
  others.next = (slot + 1) % kKnownOthers;
  return false;
}

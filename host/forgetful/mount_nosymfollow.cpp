#include "host/forgetful/mount_nosymfollow.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kernel's struct mount_attr and flag values (linux/mount.h, which clashes
// with sys/mount.h in some C libraries).
struct MountAttributes {
  uint64_t attr_set;
  uint64_t attr_clr;
  uint64_t propagation;
  uint64_t userns_fd;
};
constexpr uint64_t kAttrNoSymfollow = 0x00200000;
constexpr unsigned long kMsNoSymfollow = 256;

// The per-mount options ("rw,nosuid,relatime") of the mount on top of
// `mountpoint` in /proc/self/mountinfo, or "" when none is found. Read from
// the table, not from the mount: a FUSE mount answers statfs only once its
// daemon serves requests.
std::string mount_options(const char* mountpoint) {
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return "";
  std::string options;
  char line[4096];
  while (fgets(line, sizeof(line), table) != nullptr) {
    // id parent major:minor root mount-point options ...
    char point[1024];
    char flags[512];
    if (sscanf(line, "%*s %*s %*s %*s %1023s %511s", point, flags) != 2) continue;
    if (strcmp(point, mountpoint) == 0) options = flags;  // the last one is on top
  }
  fclose(table);
  return options;
}

bool has_option(const std::string& options, const char* option) {
  std::string list = "," + options + ",";
  return list.find(std::string(",") + option + ",") != std::string::npos;
}

// The mount flags a remount of the mount must keep (in a user namespace the
// kernel refuses to clear the locked ones).
unsigned long kept_flags(const std::string& options) {
  unsigned long flags = 0;
  if (has_option(options, "ro")) flags |= MS_RDONLY;
  if (has_option(options, "nosuid")) flags |= MS_NOSUID;
  if (has_option(options, "nodev")) flags |= MS_NODEV;
  if (has_option(options, "noexec")) flags |= MS_NOEXEC;
  if (has_option(options, "noatime")) flags |= MS_NOATIME;
  if (has_option(options, "nodiratime")) flags |= MS_NODIRATIME;
  if (has_option(options, "relatime")) flags |= MS_RELATIME;
  return flags;
}

}  // namespace

int mount_nosymfollow(const char* mountpoint) {
  int error = ENOSYS;
#ifdef SYS_mount_setattr
  MountAttributes attributes = {kAttrNoSymfollow, 0, 0, 0};
  error = syscall(SYS_mount_setattr, AT_FDCWD, mountpoint, 0, &attributes, sizeof(attributes)) == 0 ? 0 : errno;
#endif
  if (error == ENOSYS) {
    // Before mount_setattr (Linux 5.12): a remount with the mount's own flags.
    unsigned long flags = MS_REMOUNT | MS_BIND | kMsNoSymfollow | kept_flags(mount_options(mountpoint));
    error = mount(nullptr, mountpoint, nullptr, flags, nullptr) == 0 ? 0 : errno;
  }
  if (error != 0) return error;
  return has_option(mount_options(mountpoint), "nosymfollow") ? 0 : EOPNOTSUPP;
}

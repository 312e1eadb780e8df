/*
 * Works on a folder tree through one kept root descriptor, so mount paths become relative ones
 * before they reach the kernel. backing_setup has to come first, since the descriptor is -1 until
 * then. Listing is the base for both tree operations: removal recurses into the sorted entries,
 * while the walk queues their folders. Functions that return int as an error code hand back the
 * errno value itself, while the ones that open return -1 and leave errno set.
 */
#include "host/forgetful/backing_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

namespace {

int g_root_fd = -1;

}  // namespace

const char kPrivateFolder[] = ".forgetful-storage";

// Stores the descriptor without duplicating it, so the caller must keep it open for as long as the
// other functions are used.
void backing_setup(int root_fd) { g_root_fd = root_fd; }

int backing_root() { return g_root_fd; }

const char* backing_relative(const char* path) {
  while (*path == '/') path++;
  return *path ? path : ".";
}

std::string parent_path(const char* path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  size_t slash = text.rfind('/');
  // A slash at index 0 or none at all means the parent is the root: "/a" gives "/". "/a/b/" loses
  // its last slash first, then gives "/a".
  if (slash == std::string::npos || slash == 0) return "/";
  return text.substr(0, slash);
}

std::string base_name(const char* path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  size_t slash = text.rfind('/');
  // For "/" this is the empty string, since nothing follows the slash.
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

int open_below_root(const char* path, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  // openat2 fails with EINVAL on a mode without O_CREAT or on bits outside 07777.
  how.mode = (flags & O_CREAT) ? (mode & 07777) : 0;  // a request's mode holds the file type too
  // With these flags "a/../../b" fails instead of climbing above the root, and a link in a middle
  // part fails too.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, g_root_fd, backing_relative(path), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) return openat(g_root_fd, backing_relative(path), flags | O_NOFOLLOW, mode);
  return static_cast<int>(fd);
}

bool is_private_path(const char* path) {
  const char* relative = backing_relative(path);
  size_t length = sizeof kPrivateFolder - 1;
  // The character after the prefix decides: ".forgetful-storage2" matches 18 characters, but then
  // has '2' and is not private. Equal prefixes mean that relative[length] is at most the
  // terminator, so the read stays in bounds.
  return std::strncmp(relative, kPrivateFolder, length) == 0 &&
         (relative[length] == '\0' || relative[length] == '/');
}

int open_private_folder(const char* name) {
  // An existing folder is fine; the O_NOFOLLOW and O_DIRECTORY open below fails if the name is a
  // link or a plain file.
  if (mkdirat(g_root_fd, kPrivateFolder, 0700) < 0 && errno != EEXIST) return -1;
  int top = openat(g_root_fd, kPrivateFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return -1;
  if (mkdirat(top, name, 0700) < 0 && errno != EEXIST) {
    int error = errno;
    close(top);
    errno = error;
    return -1;
  }
  int fd = openat(top, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // close may change errno, so it is kept for the caller, who owns the returned descriptor.
  int error = errno;
  close(top);
  errno = error;
  return fd;
}

void remove_private_folder(const char* name) {
  if (name == nullptr) {
    remove_tree_at(g_root_fd, kPrivateFolder);
    return;
  }
  int top = openat(g_root_fd, kPrivateFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return;
  remove_tree_at(top, name);
  close(top);
}

int remove_tree_at(int dir_fd, const char* name) {
  struct stat st;
  // An entry already gone counts as removed.
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    int child = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return errno;
    std::vector<ListedEntry> entries;
    // Passing false keeps even an entry named like the private folder in the list; left out, it
    // would make the final rmdir fail.
    int error = list_folder(child, false, &entries);
    for (const ListedEntry& entry : entries) {
      int result = remove_tree_at(child, entry.name.c_str());
      // A failure doesn't stop the siblings from being removed. Each nesting level holds one
      // descriptor open meanwhile.
      if (result != 0) error = result;
    }
    close(child);
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) < 0) error = errno;
    return error;
  }
  return unlinkat(dir_fd, name, 0) < 0 ? errno : 0;
}

int list_folder(int dir_fd, bool is_root, std::vector<ListedEntry>* entries) {
  // A fresh open has its own read position, and closedir closes it, so the caller's dir_fd stays
  // open and can be listed again.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  int error = 0;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    if (is_root && !std::strcmp(entry->d_name, kPrivateFolder)) continue;
    ListedEntry listed;
    listed.name = entry->d_name;
    if (fstatat(dirfd(dir), entry->d_name, &listed.st, AT_SYMLINK_NOFOLLOW) < 0) {
      // An entry deleted since readdir is dropped silently. Other failures drop it too, but the
      // last errno is returned with the remaining entries.
      if (errno != ENOENT) error = errno;
      continue;
    }
    entries->push_back(std::move(listed));
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return error;
}

std::string join_path(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

int walk_backing(const std::function<void(const std::string&, const struct stat&, const std::vector<ListedEntry>&)>&
                     visit) {
  struct stat root;
  if (fstat(g_root_fd, &root) < 0) return errno;
  // Device and inode of folders already queued, the root included, so a folder reachable twice
  // can't make the walk loop.
  std::set<FileKey> seen{key_of(root)};
  std::deque<std::pair<std::string, struct stat>> folders{{".", root}};
  int error = 0;
  while (!folders.empty()) {
    // Copies the pair, which pop_front would otherwise destroy while still in use.
    auto [path, folder] = folders.front();
    folders.pop_front();
    int fd = open_below_root(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (error == 0) error = errno;
      continue;
    }
    std::vector<ListedEntry> entries;
    int result = list_folder(fd, path == ".", &entries);
    close(fd);
    if (result != 0 && error == 0) error = result;
    for (const ListedEntry& entry : entries) {
      if (S_ISDIR(entry.st.st_mode) && seen.insert(key_of(entry.st)).second) {
        folders.emplace_back(join_path(path, entry.name), entry.st);
      }
    }
    visit(path, folder, entries);
  }
  return error;
}

int write_all_at(int fd, const char* data, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    // A short write continues where it stopped: 10 bytes at offset 100 with 4 taken leave 6 for
    // offset 104.
    ssize_t n = pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int copy_content(int src_fd, int dst_fd) {
  struct stat st;
  if (fstat(src_fd, &st) < 0) return errno;
  // Cutting to 0 first drops old content, which would otherwise show through where the source has
  // holes. Growing again leaves one hole of the full size, so a trailing hole needs no write.
  if (ftruncate(dst_fd, 0) < 0 || ftruncate(dst_fd, st.st_size) < 0) return errno;
  const size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  off_t at = 0;
  while (at < st.st_size) {
    off_t data = lseek(src_fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      return errno;
    }
    // The end of the file counts as a hole, so data running up to it still gets an end. With 10
    // MiB and data from 4 to 6.5 MiB, this reads up to 1 MiB at a time from 4 to 6.5, then
    // SEEK_DATA reports ENXIO and the copy ends.
    off_t hole = lseek(src_fd, data, SEEK_HOLE);
    if (hole < 0) return errno;
    for (off_t from = data; from < hole;) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - from, static_cast<off_t>(kBuffer)));
      ssize_t n = pread(src_fd, buffer.get(), want, from);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;  // the file shrank meanwhile
      int error = write_all_at(dst_fd, buffer.get(), static_cast<size_t>(n), from);
      if (error != 0) return error;
      from += n;
    }
    at = hole;
  }
  return 0;
}

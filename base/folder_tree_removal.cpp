#include "base/folder_tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Folders deeper than this below the removed one are not descended into:
// each level holds a descriptor while its entries go. What lies deeper
// stays, and so do the folders above it, as with any entry that cannot be
// removed.
constexpr int kMaxDepth = 128;

// A folder is listed again while the last listing still found entries (new
// ones may come while it is emptied), at most this often.
constexpr int kListings = 3;

int remove_folder(int parent_fd, const char* name, int depth);

bool is_dot_or_dot_dot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Removes the entry `name` of the folder `folder_fd`: a folder with what it
// holds, anything else (a link too) by its name alone.
void remove_entry(int folder_fd, const char* name, int depth) {
  if (unlinkat(folder_fd, name, 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR && errno != EPERM) return;
  // Swapped for something else since the unlink: it goes by its name.
  if (remove_folder(folder_fd, name, depth) != 0) unlinkat(folder_fd, name, 0);
}

// Removes every entry of the listed folder; true when it found any.
bool empty_folder(DIR* listing, int depth) {
  bool found = false;
  int folder_fd = dirfd(listing);
  while (struct dirent* entry = readdir(listing)) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    found = true;
    remove_entry(folder_fd, entry->d_name, depth + 1);
  }
  return found;
}

// What stands at `name` in `parent_fd` when it could not be opened as a
// folder: ELOOP a link, ENOTDIR anything else, 0 nothing.
int what_stands_at(int parent_fd, const char* name) {
  struct stat status;
  if (fstatat(parent_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(status.st_mode)) return ELOOP;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int remove_folder(int parent_fd, const char* name, int depth) {
  int folder_fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (folder_fd < 0) {
    int error = errno;
    if (error == ENOENT) return 0;
    if (error == ENOTDIR || error == ELOOP) {
      int standing = what_stands_at(parent_fd, name);
      if (standing != 0) return standing;
    }
    // A folder that cannot be listed (no read permission) goes when it is empty.
    unlinkat(parent_fd, name, AT_REMOVEDIR);
    return 0;
  }
  DIR* listing = fdopendir(folder_fd);
  if (listing == nullptr) {
    close(folder_fd);
  } else {
    if (depth < kMaxDepth) {
      for (int pass = 0; pass < kListings && empty_folder(listing, depth); pass++) rewinddir(listing);
    }
    closedir(listing);
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
  return 0;
}

}  // namespace

int remove_folder_tree(int parent_fd, const char* name) { return remove_folder(parent_fd, name, 0); }

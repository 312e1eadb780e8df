// The backing folder as the daemon works on it: paths below its root opened
// without following links, the daemon's own folder in its root (hidden from
// the mount), listings and content copies.
#ifndef FORGETFUL_BACKING_FOLDER_H
#define FORGETFUL_BACKING_FOLDER_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A backing file's identity: it survives renames, unlike its path.
using FileKey = std::pair<dev_t, ino_t>;
inline FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The backing folder's root, kept open (the mount may cover it).
void backing_setup(int root_fd);
int backing_root();

// A mount path ("/a/b") as a path below the root ("a/b"; "." for "/").
const char* backing_relative(const char* path);
// The folder part of a mount path: "/a/b" gives "/a", "/a" gives "/".
std::string parent_path(const char* path);
// The last part of a mount path.
std::string base_name(const char* path);

// Opens a path below the backing folder without following a link in any of
// its parts and without leaving the folder (openat2; plain openat with
// O_NOFOLLOW on a kernel without it). -1 with errno set on failure.
int open_below_root(const char* path, int flags, mode_t mode = 0);

// The daemon's own folder in the backing's root: what a record keeps and
// what a strict cut moves aside. The mount never shows it.
extern const char kPrivateFolder[];
// True for the private folder's path or a path below it ("/.forgetful-storage/...").
bool is_private_path(const char* path);
// Opens the private folder's sub-folder `name`, made when missing; -1 with errno.
int open_private_folder(const char* name);
// Removes the private folder (or only its sub-folder `name`) with all it holds.
void remove_private_folder(const char* name = nullptr);

// Removes the entry `name` of the folder open at dir_fd with everything below
// it, following no link. Returns 0 or an errno.
int remove_tree_at(int dir_fd, const char* name);

struct ListedEntry {
  std::string name;
  struct stat st;
};
// The entries of the folder open at dir_fd, sorted by name, without "." and
// "..", and in the root without the private folder. Returns 0 or an errno.
int list_folder(int dir_fd, bool is_root, std::vector<ListedEntry>* entries);

// Walks every folder of the backing from the root, breadth first, a folder
// met again by another path skipped: visit(path below the root, the
// folder's status, its entries). Returns 0 or the errno of the first folder
// that could not be read (the walk goes on without it).
int walk_backing(const std::function<void(const std::string&, const struct stat&, const std::vector<ListedEntry>&)>&
                     visit);
// A path below the root joined with a name ("." joined with a is a).
std::string join_path(const std::string& folder, const std::string& name);

// Copies the whole content of the regular file src into dst (at offset 0,
// dst's size set to src's), holes kept as holes. Returns 0 or an errno.
int copy_content(int src_fd, int dst_fd);

// Writes all of data at offset; 0 or an errno.
int write_all_at(int fd, const char* data, size_t length, off_t offset);

#endif

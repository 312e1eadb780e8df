/*
 * Remembers, for each changed folder, the entries it had when last durable, and at a cut renames,
 * links and unlinks in the backing folder to bring the live names back to them. The hooks called
 * around name operations fill and clear g_pending, which is keyed by file identity and not by
 * path. Files about to lose a name get a link in the keep folder, where pending_restore looks for
 * them. The restore compares the live tree with the durable one, moves aside the names that are
 * not durable, and only then puts back the missing ones.
 */
#include "host/forgetful/pending_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/forgetful/backing_folder.h"
#include "host/forgetful/durable_tree.h"

namespace {

struct Entry {
  std::string name;
  FileKey key;
  struct stat st;
  bool is_dir() const { return S_ISDIR(st.st_mode); }
};
using Entries = std::vector<Entry>;  // sorted by name

struct PendingFolder {
  Entries durable;
};

// Folders whose entries changed since they were last durable.
std::map<FileKey, PendingFolder> g_pending;

const char kKeepFolder[] = "keep";

Entries entries_of(const std::vector<ListedEntry>& listed) {
  Entries entries;
  for (const ListedEntry& item : listed) entries.push_back(Entry{item.name, key_of(item.st), item.st});
  return entries;
}

// Does not follow a symbolic link: a link to a folder counts as a file to the callers, which test
// S_ISDIR on the result.
bool stat_path(const char* path, struct stat* st) {
  return fstatat(backing_root(), backing_relative(path), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Built from the key alone, so all hard links of one file share one kept name: a file with the key
// (0x801, 0x2a) becomes "f-801-2a", a folder "d-801-2a".
std::string keep_name(const FileKey& key, bool folder) {
  char name[64];
  std::snprintf(name, sizeof name, "%c-%llx-%llx", folder ? 'd' : 'f', static_cast<unsigned long long>(key.first),
                static_cast<unsigned long long>(key.second));
  return name;
}

const Entry* find_entry(const Entries& entries, const std::string& name) {
  for (const Entry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Name and key must both match: a new file written under an old name is another entry, so it is
// moved aside and the old one comes back.
bool holds_same(const Entries& entries, const Entry& wanted) {
  const Entry* found = find_entry(entries, wanted.name);
  return found != nullptr && found->key == wanted.key;
}

// The live folders of the backing, walked from the root: each one's place
// (its parent and name) and entries, and one path of every other file.
struct LiveTree {
  FileKey root;
  std::map<FileKey, Entries> entries;
  std::map<FileKey, std::string> file_path;
};

int walk_live(LiveTree* tree) {
  struct stat root;
  if (fstat(backing_root(), &root) < 0) return errno;
  tree->root = key_of(root);
  return walk_backing([&](const std::string& path, const struct stat& folder, const std::vector<ListedEntry>& listed) {
    Entries entries = entries_of(listed);
    for (const Entry& entry : entries) {
      // emplace keeps the first path found for a file with several hard links; one is enough as
      // the source of a link.
      if (!entry.is_dir()) tree->file_path.emplace(entry.key, join_path(path, entry.name));
    }
    tree->entries[key_of(folder)] = std::move(entries);
  });
}

// Where each folder is while a cut puts names back: its parent and name.
// Folders moved aside lie in the keep folder.
class Places {
 public:
  explicit Places(const FileKey& root) : root_(root) {}
  void set(const FileKey& folder, const FileKey& parent, const std::string& name) {
    places_[folder] = {parent, name, false};
  }
  void set_kept(const FileKey& folder, const std::string& name) { places_[folder] = {FileKey{}, name, true}; }
  bool known(const FileKey& folder) const { return folder == root_ || places_.count(folder) > 0; }
  // The folder's path below the backing's root.
  std::string path(const FileKey& folder) const {
    // Worked out from the parents' present places at each call, so moving a folder also moves the
    // paths of those below it. places_.at throws for a folder without a place, so check known()
    // first.
    if (folder == root_) return ".";
    const Place& place = places_.at(folder);
    if (place.kept) return std::string(kPrivateFolder) + "/" + kKeepFolder + "/" + place.name;
    return join_path(path(place.parent), place.name);
  }

 private:
  struct Place {
    FileKey parent;
    std::string name;
    bool kept;
  };
  FileKey root_;
  std::map<FileKey, Place> places_;
};

}  // namespace

void pending_before_change(const char* folder_path) {
  struct stat st;
  if (!stat_path(folder_path, &st) || !S_ISDIR(st.st_mode)) return;
  FileKey key = key_of(st);
  // The first change since the folder was durable has already recorded its entries; listing them
  // again would take names that were never durable for durable ones.
  if (g_pending.count(key)) return;
  int fd = open_below_root(folder_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<ListedEntry> listed;
  struct stat root;
  bool is_root = fstat(backing_root(), &root) == 0 && key_of(root) == key;
  list_folder(fd, is_root, &listed);
  close(fd);
  g_pending[key].durable = entries_of(listed);
}

void pending_keep_file(const char* path) {
  struct stat st;
  if (!stat_path(path, &st) || S_ISDIR(st.st_mode)) return;
  int keep = open_private_folder(kKeepFolder);
  if (keep < 0) return;
  // The extra link keeps the file's content after its last name goes, under the name that
  // pending_restore links back from.
  linkat(backing_root(), backing_relative(path), keep, keep_name(key_of(st), false).c_str(), 0);
  close(keep);
}

void pending_folder_made(const char* path) {
  struct stat st;
  // The empty record itself marks the folder as changed. clear() matters when the key already has
  // a record, as when a removed folder's identity is given out again.
  if (stat_path(path, &st)) g_pending[key_of(st)].durable.clear();
}

void pending_folder_removed(const struct stat& removed) {
  // Its live entries were none; unless it changed since it was durable, so
  // were its durable ones. A cut that brings its name back makes it again.
  g_pending.emplace(key_of(removed), PendingFolder{});
}

void pending_folder_synced(int dir_fd) {
  struct stat st;
  if (fstat(dir_fd, &st) < 0) return;
  auto it = g_pending.find(key_of(st));
  if (it == g_pending.end()) return;
  if (st.st_nlink == 0) {
    it->second.durable.clear();  // a removed folder: it holds nothing
  } else {
    // Without a record, pending_restore takes the folder's live entries as its durable ones.
    g_pending.erase(it);
  }
}

void pending_commit() { g_pending.clear(); }

bool pending_any() { return !g_pending.empty(); }

// For a durable folder "a" renamed to "b", the live name "b" is not durable, so the folder moves
// to the keep folder; then "a" is missing, so it is renamed from there. That counts one name
// removed and one restored.
NameRestore pending_restore() {
  NameRestore result;
  if (g_pending.empty()) {
    // Kept links can outlast the records, for example after a commit, so they are dropped here
    // too.
    remove_private_folder(kKeepFolder);
    return result;
  }
  LiveTree live;
  result.error = walk_live(&live);
  auto durable_entries = [&](const FileKey& folder) -> Entries {
    auto pending = g_pending.find(folder);
    if (pending != g_pending.end()) return pending->second.durable;
    auto found = live.entries.find(folder);
    return found != live.entries.end() ? found->second : Entries{};
  };
  std::map<FileKey, Entries> target;
  std::vector<FileKey> order{live.root};
  // Makes the root's entry even when no durable name lies in it; without it the loop that moves
  // names aside would skip the root.
  target[live.root];
  walk_durable_tree(live.root, durable_entries, [&](const FileKey& parent, const Entry& entry) {
    target[parent].push_back(entry);
    // A folder joins the order only when it is first reached, so it is handled once.
    if (entry.is_dir() && target.emplace(entry.key, Entries{}).second) order.push_back(entry.key);
  });
  auto note = [&](int error) {
    // Only the first error is kept, and the steps after it still run, so one failed name does not
    // stop the others.
    if (error != 0 && result.error == 0) result.error = error;
  };
  int keep = open_private_folder(kKeepFolder);
  if (keep < 0) {
    note(errno);
    return result;
  }
  const int root = backing_root();
  Places places(live.root);
  for (const auto& [folder, entries] : live.entries) {
    for (const Entry& entry : entries) {
      if (entry.is_dir()) places.set(entry.key, folder, entry.name);
    }
  }
  // Every file that a durable name needs and that only a live name holds is
  // kept first: the names are moved aside next.
  for (const auto& [folder, entries] : target) {
    // A folder without a record loses no names below, so its files need no kept link.
    if (!g_pending.count(folder)) continue;
    for (const Entry& entry : entries) {
      auto path = live.file_path.find(entry.key);
      if (entry.is_dir() || path == live.file_path.end()) continue;
      // EEXIST means that the file is kept already, by pending_keep_file or through another of its
      // names.
      if (linkat(root, path->second.c_str(), keep, keep_name(entry.key, false).c_str(), 0) < 0 && errno != EEXIST) {
        note(errno);
      }
    }
  }
  // Every live name of a changed folder that is not durable is moved aside.
  for (const auto& [folder, pending] : g_pending) {
    auto live_entries = live.entries.find(folder);
    auto wanted = target.find(folder);
    // A removed folder has no live names to move, and one that no durable name reaches has no
    // entries to be put right.
    if (live_entries == live.entries.end() || wanted == target.end()) continue;
    // Asked for only now, because an earlier turn of this loop may have moved a parent into the
    // keep folder.
    std::string folder_path = places.path(folder);
    for (const Entry& entry : live_entries->second) {
      if (holds_same(wanted->second, entry)) continue;
      std::string path = join_path(folder_path, entry.name);
      std::string kept = keep_name(entry.key, entry.is_dir());
      if (entry.is_dir()) {
        // Folders cannot be hard-linked, so the folder itself is renamed, with everything in it.
        if (renameat(root, path.c_str(), keep, kept.c_str()) < 0) {
          note(errno);
          continue;
        }
        places.set_kept(entry.key, kept);
      } else {
        if (linkat(root, path.c_str(), keep, kept.c_str(), 0) < 0 && errno != EEXIST) note(errno);
        if (unlinkat(root, path.c_str(), 0) < 0) {
          note(errno);
          continue;
        }
      }
      result.removed++;
    }
  }
  // Every durable name that is missing comes back, parents first.
  for (const FileKey& folder : order) {
    // A folder that could not be made again has no place, and path() would throw for it.
    if (!g_pending.count(folder) || !places.known(folder)) continue;
    auto live_entries = live.entries.find(folder);
    std::string folder_path = places.path(folder);
    for (const Entry& entry : target[folder]) {
      if (live_entries != live.entries.end() && holds_same(live_entries->second, entry)) continue;
      std::string path = join_path(folder_path, entry.name);
      if (!entry.is_dir()) {
        // A link and not a rename, because several durable names may need the same kept file.
        if (linkat(keep, keep_name(entry.key, false).c_str(), root, path.c_str(), 0) < 0) {
          note(errno);
          continue;
        }
      } else if (places.known(entry.key)) {
        // The folder may lie deeper than the keep folder itself: after "mkdir new" and "mv a
        // new/a", "new" was moved aside with "a" inside, and path() leads through its kept name to
        // "a".
        if (renameat(root, places.path(entry.key).c_str(), root, path.c_str()) < 0) {
          note(errno);
          continue;
        }
        // Recorded at once, so that the folder's own entries, handled later, are put back below
        // its new path.
        places.set(entry.key, folder, entry.name);
      } else {
        // Removed since it was durable: made again, empty, with its mode and owner.
        if (mkdirat(root, path.c_str(), entry.st.st_mode & 07777) < 0) {
          note(errno);
          continue;
        }
        // mkdirat takes the umask's bits away from the mode, so the mode is set again in full.
        fchmodat(root, path.c_str(), entry.st.st_mode & 07777, 0);
        fchownat(root, path.c_str(), entry.st.st_uid, entry.st.st_gid, AT_SYMLINK_NOFOLLOW);
        places.set(entry.key, folder, entry.name);
      }
      result.restored++;
    }
  }
  close(keep);
  remove_private_folder(kKeepFolder);
  g_pending.clear();
  return result;
}

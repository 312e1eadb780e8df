// The names of strict-names that no folder's fsync has made durable yet.
//
// Name operations are applied to the backing folder at once, as in every
// mode; what is remembered is what a cut must put back. A folder whose
// entries change keeps the entries it had before its first change since its
// last fsync, the last cut or the last commit (its durable entries); a new
// folder's durable entries are none. A file whose last name goes is kept by
// a link in the daemon's private folder, so that a cut can bring it back.
// At the cut every folder reached from the root through durable entries gets
// exactly those back: what was made since vanishes, what was removed or
// renamed away returns.
//
// The callers serialise every name operation (forgetful_fs.cpp's name lock)
// and call these around it.
#ifndef FORGETFUL_PENDING_NAMES_H
#define FORGETFUL_PENDING_NAMES_H

#include <sys/stat.h>

#include <cstdint>

// Before the entries of the folder at folder_path (a mount path) change.
void pending_before_change(const char* folder_path);
// Before the name at path (not a folder) is unlinked or renamed over: its
// file is kept for a cut that brings the name back.
void pending_keep_file(const char* path);
// After a folder was made at path: none of its entries is durable.
void pending_folder_made(const char* path);
// After the folder `removed` (its status before the removal) was removed.
void pending_folder_removed(const struct stat& removed);
// The folder open at dir_fd was synced: its entries are durable.
void pending_folder_synced(int dir_fd);
// Every name is durable (a commit of the whole storage).
void pending_commit();
// True when some folder's entries differ from its durable ones.
bool pending_any();

struct NameRestore {
  uint64_t removed = 0;   // names that were not durable, removed
  uint64_t restored = 0;  // durable names brought back
  int error = 0;          // errno of the first step that failed, else 0
};
// The cut: puts every folder back to its durable entries and forgets what
// was pending.
NameRestore pending_restore();

#endif

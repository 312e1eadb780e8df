// The record of a boot's durability boundaries.
//
// record-start notes the durable state of the backing folder: every name,
// folder, mode and owner in memory, and each file's content by a link in the
// daemon's private folder (a file whose content is about to change is copied
// there first, so the link keeps what it held at the start). Then every
// operation that changes what a cut would leave is recorded in order: each
// is a boundary (a cut right after it is a point of its own). A sync keeps
// the data it made durable (offsets, lengths, and the bytes, spilled to a
// file in the control folder); nothing unsynced is kept. record-stop (or the
// next cut) ends the record; `rebuild K TARGET` then writes the durable
// state after boundary K into an empty folder (durable_rebuild.cpp).
//
// Hooks are called by forgetful_fs.cpp: the name hooks with its name lock
// held, after the operation succeeded on the backing; the sync hook with the
// file's lock held, just before the sync is applied.
#ifndef FORGETFUL_BOOT_RECORD_H
#define FORGETFUL_BOOT_RECORD_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/forgetful/backing_folder.h"
#include "host/forgetful/forgetful_modes.h"

class VolatileFile;

enum class RecordKind : uint8_t {
  create,
  mkdir,
  mknod,
  symlink,
  link,
  unlink,
  rmdir,
  rename,
  chmod,
  chown,
  fsyncdir,
  commit,
  fsync,
  fdatasync,
  sync_write,        // a write through an O_SYNC or O_DSYNC handle
  close_write_back,  // lying-data: a live process's close
  write_back,        // lying-delay: the delay passed
};
const char* record_kind_name(RecordKind kind);

struct RecordedExtent {
  uint64_t offset;    // in the file
  uint64_t spill_at;  // in the spill file
  uint64_t length;
};

// One boundary. Nodes are numbered by the record (a node is a file, folder,
// link or special file; its number outlives renames and a reuse of its
// inode number).
struct RecordedEvent {
  RecordKind kind;
  pid_t tid = 0;                       // the calling task, 0 for the daemon's own write-back
  // When it was recorded, with the record's lock held: microseconds since the
  // epoch by CLOCK_REALTIME, the clock that the host's log records read.
  uint64_t micros = 0;
  uint64_t node = 0;                   // made, synced, linked, changed
  uint64_t parent = 0, to_parent = 0;  // folders of name and to_name
  std::string name, to_name;
  std::string path, to_path;  // as the mount saw them (a sync: the path last opened under)
  mode_t mode = 0;            // a new node's st_mode; chmod's permission bits
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  dev_t rdev = 0;
  std::string link_target;
  unsigned flags = 0;  // rename's
  // A sync: what VolatileFile::apply did, in its order (synced false: it
  // made nothing durable).
  bool synced = false;
  bool truncate = false;
  uint64_t truncate_to = 0;
  uint64_t size = 0;
  std::vector<RecordedExtent> extents;
  uint64_t bytes = 0;
};

struct RecordedNode {
  mode_t mode = 0;  // st_mode
  uid_t uid = 0;
  gid_t gid = 0;
  dev_t rdev = 0;
  std::string link_target;
  bool has_content = false;  // a regular file of the start: its link in the record folder
};

using RecordedFolder = std::map<std::string, uint64_t>;

// The durable state at the start and every boundary since.
struct BootRecord {
  ForgetfulMode mode = ForgetfulMode::honest;  // the mode it was made in
  uint64_t root = 0;
  std::map<uint64_t, RecordedNode> nodes;      // at the start
  std::map<uint64_t, RecordedFolder> folders;  // at the start
  std::vector<RecordedEvent> events;
  uint64_t spilled = 0;
  // The first boundary that the record could not follow (an operation it
  // missed, a sync that failed half way), 0 when none; rebuilds stop before it.
  uint64_t broken_at = 0;
  std::string broken_why;
  // Why the content of the start is lost (no rebuild then), else empty.
  std::string start_lost;
};

// Starts a record (dropping the one before, unless it refuses): spill_folder
// is where the synced data goes (an unnamed file there). Fails when a
// strict-names folder has names that are not durable yet (start it right
// after a cut). On success fills summary ("files=F folders=D bytes=B") and
// returns "". The caller keeps every operation out meanwhile
// (forgetful_record_start).
std::string record_start(const std::string& spill_folder, ForgetfulMode mode, std::string* summary);
// Ends the record; returns "boundaries=N spilled-bytes=S[ broken-at=K]" and
// then its boundaries, one line each:
// "K KIND tid=T time=S.UUUUUU bytes=N [size=S ]path=P[ to=P2]" (paths %-escaped).
std::string record_stop(uint64_t* count);
// Called by the cut: the record ends there.
void record_cut();
// "off", "on" or "stopped", and the boundaries so far.
std::string record_status();

// The hooks (see the top of this file). Paths are mount paths; each hook
// runs after its operation succeeded on the backing.
void record_made(RecordKind kind, const char* path, const char* link_target = nullptr);
void record_link(const char* from, const char* to);
void record_removed(RecordKind kind, const char* path);
void record_renamed(const char* from, const char* to, unsigned flags);
void record_mode(const FileKey& node, const char* path, mode_t mode);
void record_owner(const FileKey& node, const char* path, uid_t uid, gid_t gid);
void record_folder_synced(const FileKey& folder, const char* path);
void record_commit();
// Just before the volatile state `data` of the file `key` is applied (null:
// a sync that makes nothing durable, as a lying mode's fsync). Returns the
// event's number, 0 when nothing is recorded.
uint64_t record_sync(RecordKind kind, const FileKey& key, const VolatileFile* data, const std::string& path);
// The apply after record_sync failed: the record cannot follow from there.
void record_sync_failed(uint64_t event, int error);
// Before the backing's content of the file `key` (open at fd) changes in any
// way: a file of a record's start is copied, so the record keeps it.
void record_before_content_change(const FileKey& key, int fd);

// True when the record's private folder holds a link to the file `key` (a
// file of the record's start that has not changed since): a name the mount
// does not show, so its link count leaves it out.
bool record_holds_link(const FileKey& key);

// Drops the record and its private folder (at the daemon's end).
void record_clear();

// For the rebuild: the stopped record (null while none is stopped) and the
// descriptors of its spill file and record folder. The caller holds
// record_read_lock() for as long as it reads them.
class RecordReadLock {
 public:
  RecordReadLock();
  ~RecordReadLock();
  RecordReadLock(const RecordReadLock&) = delete;
  RecordReadLock& operator=(const RecordReadLock&) = delete;
  const BootRecord* record() const;
  int spill_fd() const;
  int content_fd() const;
};

#endif

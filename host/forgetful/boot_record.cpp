/*
 * Keeps one in-memory record of how the backing folder changes, from which its durable state after
 * a chosen boundary can be worked out later. A start takes a snapshot that numbers the inodes as
 * nodes and links the files' contents into a private folder; from then on the hooks append events
 * that name those nodes. Synced bytes go to a spill file, and the events hold only their
 * positions. One lock guards it all, with two atomics read ahead of it so that hooks cost little
 * while idle. A hook that meets an unknown inode marks the record broken from that boundary and
 * lets the operation go on.
 */
#include "host/forgetful/boot_record.h"

#define FUSE_USE_VERSION 314
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "host/forgetful/pending_names.h"
#include "host/forgetful/volatile_file.h"

namespace {

// record_start moves to on, record_stop or record_cut from on to stopped, and clear_locked back to
// off. A stopped record keeps its events, spill file and links, because the rebuild reads them in
// that state.
enum class RecordState { off, on, stopped };

// Guards everything below: hooks and the start, stop and cut hold it alone,
// a rebuild shares it.
std::shared_mutex g_mutex;
std::atomic<RecordState> g_state{RecordState::off};
BootRecord g_record;
// Entries outlive an unlink, so a sync through a handle still open on a removed file finds its
// node.
std::map<FileKey, uint64_t> g_nodes;  // the node of each inode the record knows, by the backing's key
// Starts at 1 because node 0 stands for an inode that could not be resolved.
uint64_t g_next_node = 1;
// Files of the start whose link in the record folder still is the live
// inode: copied before their content changes.
std::map<FileKey, uint64_t> g_uncopied;
std::atomic<bool> g_any_uncopied{false};
int g_spill_fd = -1;
int g_content_fd = -1;  // the record folder in the private folder
const char kRecordFolder[] = "record";

pid_t caller_tid() {
  struct fuse_context* context = fuse_get_context();
  return context != nullptr ? context->pid : 0;
}

std::string content_name(uint64_t node) { return std::to_string(node); }

// Marks the next boundary as the first one the record cannot follow; the first call wins. The
// hooks look up nodes before add_event, so with 4 events so far a failed lookup sets 5, the number
// of the event about to be added.
void break_record(const std::string& why) {
  if (g_record.broken_at != 0) return;
  g_record.broken_at = g_record.events.size() + 1;
  g_record.broken_why = why;
}

// The node of the inode at a mount path, or 0 (the record breaks: it missed
// how that inode came to be).
uint64_t node_at(const char* path) {
  struct stat st;
  if (fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) < 0) {
    break_record(std::string("cannot see ") + path + ": " + std::strerror(errno));
    return 0;
  }
  auto found = g_nodes.find(key_of(st));
  if (found != g_nodes.end()) return found->second;
  break_record(std::string("an inode the record does not know at ") + path);
  return 0;
}

uint64_t node_of(const FileKey& key, const char* path) {
  auto found = g_nodes.find(key);
  if (found != g_nodes.end()) return found->second;
  break_record(std::string("an inode the record does not know at ") + (path ? path : "?"));
  return 0;
}

// Appends the next boundary, whose number is its position in events counted from 1. The reference
// points into the vector, so the next add_event may void it.
RecordedEvent& add_event(RecordKind kind, const char* path) {
  g_record.events.emplace_back();
  RecordedEvent& event = g_record.events.back();
  event.kind = kind;
  event.tid = caller_tid();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // 12 s and 3456789 ns become 12003456, which record_stop splits again into 12.003456.
  event.micros = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec / 1000);
  if (path != nullptr) event.path = path;
  return event;
}

void close_record_files() {
  if (g_spill_fd >= 0) close(g_spill_fd);
  if (g_content_fd >= 0) close(g_content_fd);
  g_spill_fd = g_content_fd = -1;
}

// Needs g_mutex held alone. Node numbers may start over because the maps and events that used the
// old ones go too.
void clear_locked() {
  close_record_files();
  remove_private_folder(kRecordFolder);
  g_record = BootRecord{};
  g_nodes.clear();
  g_uncopied.clear();
  g_any_uncopied = false;
  g_next_node = 1;
  g_state = RecordState::off;
}

// An unnamed file in folder for the spilled data: nothing is left when the
// daemon ends.
int open_spill(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  // These three errors are taken to mean that O_TMPFILE is not supported here and lead to the
  // named file below; others are returned.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = folder + "/forgetful-record.spill";
  // O_EXCL refuses a name that exists already. After the unlink the file is reachable through fd
  // alone, and closing that frees its space.
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// Notes the backing as it is: every inode a node, every folder's entries,
// every regular file's content by a link.
std::string snapshot(std::string* summary) {
  uint64_t files = 0, folders = 0, bytes = 0;
  std::string failure;
  auto node_for = [&](const struct stat& st) {
    auto [it, made] = g_nodes.emplace(key_of(st), g_next_node);
    if (made) {
      g_next_node++;
      RecordedNode& node = g_record.nodes[it->second];
      node.mode = st.st_mode;
      node.uid = st.st_uid;
      node.gid = st.st_gid;
      node.rdev = st.st_rdev;
    }
    return std::make_pair(it->second, made);
  };
  int error = walk_backing([&](const std::string& path, const struct stat& folder,
                               const std::vector<ListedEntry>& entries) {
    uint64_t folder_node = node_for(folder).first;
    if (path == ".") g_record.root = folder_node;
    folders++;
    RecordedFolder& listing = g_record.folders[folder_node];
    for (const ListedEntry& entry : entries) {
      auto [node, made] = node_for(entry.st);
      listing[entry.name] = node;
      // An inode met before, such as a second hard link: with a and b on one inode, both entries
      // hold the same node, and its content is linked once.
      if (!made) continue;
      std::string entry_path = join_path(path, entry.name);
      RecordedNode& recorded = g_record.nodes[node];
      if (S_ISREG(entry.st.st_mode)) {
        files++;
        bytes += static_cast<uint64_t>(entry.st.st_size);
        // A hard link copies no data but shares the inode with the live file. The entry in
        // g_uncopied below is what gets it copied before the first change.
        if (linkat(backing_root(), entry_path.c_str(), g_content_fd, content_name(node).c_str(), 0) < 0) {
          failure = "cannot keep " + entry_path + ": " + std::strerror(errno);
        }
        recorded.has_content = true;
        g_uncopied[key_of(entry.st)] = node;
      } else if (S_ISLNK(entry.st.st_mode)) {
        char target[4096];
        ssize_t n = readlinkat(backing_root(), entry_path.c_str(), target, sizeof target);
        // A result that fills the buffer may be cut short, so it counts as a failure too.
        if (n < 0 || n == static_cast<ssize_t>(sizeof target)) {
          failure = "cannot read the link " + entry_path;
        } else {
          recorded.link_target.assign(target, static_cast<size_t>(n));
        }
      }
    }
  });
  if (error != 0 && failure.empty()) failure = std::string("cannot read the backing: ") + std::strerror(error);
  g_any_uncopied = !g_uncopied.empty();
  char line[128];
  std::snprintf(line, sizeof line, "files=%llu folders=%llu bytes=%llu", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(folders), static_cast<unsigned long long>(bytes));
  *summary = line;
  return failure;
}

// Paths in a boundary's line: a blank, "%" or a control byte as %XX.
std::string escaped(const std::string& text) {
  // A blank becomes %20, "%" becomes %25 and a line feed %0A, so a path stays one word on one
  // line. Bytes from 0x80 up pass unchanged.
  std::string out;
  for (unsigned char c : text) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

const char* record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::create: return "create";
    case RecordKind::mkdir: return "mkdir";
    case RecordKind::mknod: return "mknod";
    case RecordKind::symlink: return "symlink";
    case RecordKind::link: return "link";
    case RecordKind::unlink: return "unlink";
    case RecordKind::rmdir: return "rmdir";
    case RecordKind::rename: return "rename";
    case RecordKind::chmod: return "chmod";
    case RecordKind::chown: return "chown";
    case RecordKind::fsyncdir: return "fsyncdir";
    case RecordKind::commit: return "commit";
    case RecordKind::fsync: return "fsync";
    case RecordKind::fdatasync: return "fdatasync";
    case RecordKind::sync_write: return "sync-write";
    case RecordKind::close_write_back: return "close-write-back";
    case RecordKind::write_back: return "write-back";
  }
  return "?";
}

std::string record_start(const std::string& spill_folder, ForgetfulMode mode, std::string* summary) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  // Tested before clear_locked, so a refusal leaves the earlier record as it was. The snapshot
  // takes the names it sees as durable, which would be false for pending ones.
  if (pending_any()) {
    return "names are not durable yet (strict-names): start the record right after a cut, or after the folders' "
           "fsync";
  }
  clear_locked();
  g_spill_fd = open_spill(spill_folder);
  if (g_spill_fd < 0) return "cannot make the spill file in " + spill_folder + ": " + std::strerror(errno);
  remove_private_folder(kRecordFolder);
  g_content_fd = open_private_folder(kRecordFolder);
  if (g_content_fd < 0) {
    std::string why = std::string("cannot make the record folder: ") + std::strerror(errno);
    clear_locked();
    return why;
  }
  g_record.mode = mode;
  std::string failure = snapshot(summary);
  if (!failure.empty()) {
    clear_locked();
    return failure;
  }
  // Set last, so that hooks see on only with a complete snapshot behind it.
  g_state = RecordState::on;
  return "";
}

std::string record_stop(uint64_t* count) {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state == RecordState::on) g_state = RecordState::stopped;
  *count = g_record.events.size();
  std::string lines = "boundaries=" + std::to_string(*count) + " spilled-bytes=" + std::to_string(g_record.spilled);
  if (g_record.broken_at != 0) lines += " broken-at=" + std::to_string(g_record.broken_at);
  lines += "\n";
  uint64_t number = 0;
  for (const RecordedEvent& event : g_record.events) {
    char head[160];
    std::snprintf(head, sizeof head, "%llu %s tid=%d time=%llu.%06llu bytes=%llu ",
                  static_cast<unsigned long long>(++number), record_kind_name(event.kind), static_cast<int>(event.tid),
                  static_cast<unsigned long long>(event.micros / 1000000u),
                  static_cast<unsigned long long>(event.micros % 1000000u), static_cast<unsigned long long>(event.bytes));
    lines += head;
    if (event.synced) lines += "size=" + std::to_string(event.size) + " ";
    lines += "path=" + escaped(event.path.empty() ? "-" : event.path);
    if (!event.to_path.empty()) lines += " to=" + escaped(event.to_path);
    lines += "\n";
  }
  return lines;
}

void record_cut() {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state == RecordState::on) g_state = RecordState::stopped;
}

std::string record_status() {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  const char* state = g_state == RecordState::on ? "on" : g_state == RecordState::stopped ? "stopped" : "off";
  return std::string("record=") + state + " boundaries=" + std::to_string(g_record.events.size());
}

void record_made(RecordKind kind, const char* path, const char* link_target) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  // Tested again because a stop or cut may have come between the first test and the lock.
  if (g_state != RecordState::on) return;
  struct stat st;
  // The operation is done already, so mode and owner are read from the new inode itself. If that
  // fails no event is added, and the next event takes the broken number.
  if (fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) < 0) {
    break_record(std::string("cannot see the new ") + path);
    return;
  }
  uint64_t parent = node_at(parent_path(path).c_str());
  RecordedEvent& event = add_event(kind, path);
  event.node = g_next_node++;
  g_nodes[key_of(st)] = event.node;  // a reused inode number is a new node
  event.parent = parent;
  event.name = base_name(path);
  event.mode = st.st_mode;
  event.uid = st.st_uid;
  event.gid = st.st_gid;
  event.rdev = st.st_rdev;
  if (link_target != nullptr) event.link_target = link_target;
}

void record_link(const char* from, const char* to) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t node = node_at(from);
  uint64_t parent = node_at(parent_path(to).c_str());
  RecordedEvent& event = add_event(RecordKind::link, from);
  event.node = node;
  event.to_parent = parent;
  event.to_name = base_name(to);
  event.to_path = to;
}

// The name is gone from the backing by now, so node stays 0 and the event gives folder and name,
// by which the replay erases the entry.
void record_removed(RecordKind kind, const char* path) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t parent = node_at(parent_path(path).c_str());
  RecordedEvent& event = add_event(kind, path);
  event.parent = parent;
  event.name = base_name(path);
}

// Only the two folders are looked up; the replay finds the moved node under parent and name. The
// flags are kept because an exchange replays differently.
void record_renamed(const char* from, const char* to, unsigned flags) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t parent = node_at(parent_path(from).c_str());
  uint64_t to_parent = node_at(parent_path(to).c_str());
  RecordedEvent& event = add_event(RecordKind::rename, from);
  event.parent = parent;
  event.name = base_name(from);
  event.to_parent = to_parent;
  event.to_name = base_name(to);
  event.to_path = to;
  event.flags = flags;
}

void record_mode(const FileKey& key, const char* path, mode_t mode) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t node = node_of(key, path);
  RecordedEvent& event = add_event(RecordKind::chmod, path);
  event.node = node;
  // Drops the file type: 0100644 is stored as 0644, and the replay takes the type from the node.
  event.mode = mode & 07777;
}

// A uid or gid of -1 means unchanged; it is stored as given and the replay skips it.
void record_owner(const FileKey& key, const char* path, uid_t uid, gid_t gid) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t node = node_of(key, path);
  RecordedEvent& event = add_event(RecordKind::chown, path);
  event.node = node;
  event.uid = uid;
  event.gid = gid;
}

void record_folder_synced(const FileKey& folder, const char* path) {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  uint64_t node = node_of(folder, path);
  add_event(RecordKind::fsyncdir, path).node = node;
}

void record_commit() {
  if (g_state != RecordState::on) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return;
  add_event(RecordKind::commit, "/");
}

uint64_t record_sync(RecordKind kind, const FileKey& key, const VolatileFile* data, const std::string& path) {
  if (g_state != RecordState::on) return 0;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  if (g_state != RecordState::on) return 0;
  uint64_t node = node_of(key, path.c_str());
  RecordedEvent& event = add_event(kind, path.c_str());
  event.node = node;
  // Nothing becomes durable, so synced stays false, but the call still counts as a boundary.
  if (data == nullptr) return g_record.events.size();
  event.synced = true;
  // Read before the apply, while the volatile state still tells what it will do: cut to
  // truncate_to, write the extents, then set the size.
  event.truncate = data->truncates_below_durable();
  event.truncate_to = data->floor();
  event.size = data->size();
  // A lying mode's data reaches the backing by its own rules, which no
  // rebuild follows: only how much is noted.
  bool keep_data = mode_keeps_sync_promise(g_record.mode);
  data->each_extent([&](uint64_t offset, const char* bytes, size_t length) {
    event.bytes += length;
    if (!keep_data) return;
    int error = write_all_at(g_spill_fd, bytes, length, static_cast<off_t>(g_record.spilled));
    if (error != 0) {
      break_record(std::string("cannot spill synced data: ") + std::strerror(error));
      return;
    }
    // With spilled at 100, an extent of 50 bytes for offset 4096 is noted as {4096, 100, 50} and
    // spilled becomes 150.
    event.extents.push_back(RecordedExtent{offset, g_record.spilled, length});
    g_record.spilled += length;
  });
  return g_record.events.size();
}

void record_sync_failed(uint64_t number, int error) {
  if (number == 0) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  // The earliest broken boundary counts: if 9 was marked before and the sync numbered 7 fails, 7
  // takes its place along with its reason.
  if (g_record.broken_at == 0 || g_record.broken_at > number) {
    g_record.broken_at = number;
    g_record.broken_why = std::string("a sync failed half way: ") + std::strerror(error);
  }
}

void record_before_content_change(const FileKey& key, int fd) {
  // g_state is not asked, because a stopped record still needs its start until it is cleared. Past
  // this test the caller waits while a rebuild holds the lock shared, so a linked file does not
  // change while it is being read.
  if (!g_any_uncopied) return;
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  auto found = g_uncopied.find(key);
  if (found == g_uncopied.end()) return;
  // The link becomes a copy of what the file holds now, before the change.
  std::string name = content_name(found->second);
  std::string copy_name = name + ".copy";
  int copy = openat(g_content_fd, copy_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = copy < 0 ? errno : copy_content(fd, copy);
  if (copy >= 0) close(copy);
  // For node 12 the copy is written as 12.copy and then renamed over 12. The rename swaps the name
  // in one step, so 12 names either the old link or the full copy, not a part of one.
  if (error == 0 && renameat(g_content_fd, copy_name.c_str(), g_content_fd, name.c_str()) < 0) error = errno;
  if (error != 0) {
    // The link still shares its inode with the live file and will change with it, so the start is
    // given up: a rebuild refuses with this text.
    unlinkat(g_content_fd, copy_name.c_str(), 0);
    g_record.start_lost = std::string("cannot copy a file of the start before it changed: ") + std::strerror(error);
  }
  g_uncopied.erase(found);
  g_any_uncopied = !g_uncopied.empty();
}

bool record_holds_link(const FileKey& key) {
  if (!g_any_uncopied) return false;
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  return g_uncopied.count(key) != 0;
}

void record_clear() {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  clear_locked();
}

// Holds g_mutex shared for the object's lifetime. The same thread must not call the functions
// above that lock this mutex meanwhile, as it is not recursive.
RecordReadLock::RecordReadLock() { g_mutex.lock_shared(); }
RecordReadLock::~RecordReadLock() { g_mutex.unlock_shared(); }
// A record that is still on is hidden, as it has no fixed end yet.
const BootRecord* RecordReadLock::record() const { return g_state == RecordState::stopped ? &g_record : nullptr; }
int RecordReadLock::spill_fd() const { return g_spill_fd; }
int RecordReadLock::content_fd() const { return g_content_fd; }

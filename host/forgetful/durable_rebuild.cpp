/*
 * Writes into an empty folder what would be left after the first k boundaries of a stopped record.
 * The start's names and nodes are copied into a model, k events are replayed on it, and the tree
 * is then walked from the root while the Writer makes the entries. Names come from the live or the
 * durable side of the model, depending on the rules asked for. File contents come from the record
 * folder, with the spilled syncs laid over them in order. The record's read lock is held
 * throughout.
 */
#include "host/forgetful/durable_rebuild.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/forgetful/backing_folder.h"
#include "host/forgetful/boot_record.h"
#include "host/forgetful/durable_tree.h"

namespace {

struct ModelNode {
  RecordedNode attributes;
  // Pointers into the record's events, in boundary order; they hold as long as the RecordReadLock
  // does.
  std::vector<const RecordedEvent*> syncs;
};

// The names and nodes of the record's start with boundaries replayed on them.
struct Model {
  std::map<uint64_t, ModelNode> nodes;
  std::map<uint64_t, RecordedFolder> live;     // every folder's entries as they are
  std::map<uint64_t, RecordedFolder> durable;  // as a folder's last fsync left them
};

// Name changes alter entries in live alone; durable follows at an fsyncdir or commit. Attributes
// are kept per node, so a chmod or chown counts at once under either set of rules.
void replay(Model& model, const RecordedEvent& event) {
  switch (event.kind) {
    case RecordKind::create:
    case RecordKind::mkdir:
    case RecordKind::mknod:
    case RecordKind::symlink: {
      RecordedNode& node = model.nodes[event.node].attributes;
      node.mode = event.mode;
      node.uid = event.uid;
      node.gid = event.gid;
      node.rdev = event.rdev;
      node.link_target = event.link_target;
      model.live[event.parent][event.name] = event.node;
      // A new folder starts with no entries on both sides; the bare lookups insert the empty maps.
      if (S_ISDIR(event.mode)) {
        model.live[event.node];
        model.durable[event.node];
      }
      break;
    }
    case RecordKind::link:
      model.live[event.to_parent][event.to_name] = event.node;
      break;
    case RecordKind::unlink:
    case RecordKind::rmdir:
      model.live[event.parent].erase(event.name);
      break;
    case RecordKind::rename: {
      RecordedFolder& from = model.live[event.parent];
      RecordedFolder& to = model.live[event.to_parent];
      auto source = from.find(event.name);
      if (source == from.end()) break;
      auto destination = to.find(event.to_name);
      // Both names stay and trade nodes: a=5 and b=8 become a=8 and b=5.
      if (event.flags & RENAME_EXCHANGE) {
        if (destination != to.end()) std::swap(source->second, destination->second);
        break;
      }
      // The node must be read before the erase, which voids source. If to_name is taken, the
      // assignment replaces its node, which loses that name.
      uint64_t moving = source->second;
      if (destination != to.end() && destination->second == moving) break;  // two links of one file: nothing
      from.erase(source);
      to[event.to_name] = moving;
      break;
    }
    case RecordKind::chmod: {
      RecordedNode& node = model.nodes[event.node].attributes;
      // The type bits come from the node, since the event has only permission bits: 0100644 with
      // 0600 gives 0100600.
      node.mode = (node.mode & S_IFMT) | (event.mode & 07777);
      break;
    }
    case RecordKind::chown: {
      RecordedNode& node = model.nodes[event.node].attributes;
      if (event.uid != static_cast<uid_t>(-1)) node.uid = event.uid;
      if (event.gid != static_cast<gid_t>(-1)) node.gid = event.gid;
      break;
    }
    case RecordKind::fsyncdir:
      // Copies this folder's own entries: a new subfolder's name becomes durable here, but not the
      // names inside it.
      model.durable[event.node] = model.live[event.node];
      break;
    case RecordKind::commit:
      model.durable = model.live;
      break;
    case RecordKind::fsync:
    case RecordKind::fdatasync:
    case RecordKind::sync_write:
    case RecordKind::close_write_back:
    case RecordKind::write_back:
      model.nodes[event.node].syncs.push_back(&event);
      break;
  }
}

struct TreeEntry {
  std::string name;
  uint64_t key;
  bool dir;
  bool is_dir() const { return dir; }
};

// Writes the files and folders of the durable tree below target_fd.
class Writer {
 public:
  Writer(const Model& model, int target_fd, int spill_fd, int content_fd)
      : model_(model), target_(target_fd), spill_(spill_fd), content_(content_fd) {}

  std::string failure;
  uint64_t files = 0, folders = 0, bytes = 0;

  void root_is(uint64_t root) { paths_[root] = "."; }

  // Needs the parent's path in paths_, so a folder must be written before its entries. After the
  // first failure the rest of the walk does nothing here.
  void write(uint64_t parent, const TreeEntry& entry) {
    if (!failure.empty()) return;
    std::string path = join_path(paths_.at(parent), entry.name);
    const RecordedNode& node = model_.nodes.at(entry.key).attributes;
    auto first = first_link_.find(entry.key);
    int error = 0;
    if (entry.dir) {
      // 0700 for now, so that entries can be made inside even if the final mode would forbid it.
      error = mkdirat(target_, path.c_str(), 0700) < 0 ? errno : 0;
      paths_[entry.key] = path;
      made_folders_.push_back(entry.key);
      folders++;
    } else if (first != first_link_.end()) {
      // A node already written under another name becomes a hard link to that one, and files
      // counts it once.
      error = linkat(target_, first->second.c_str(), target_, path.c_str(), 0) < 0 ? errno : 0;
    } else if (S_ISREG(node.mode)) {
      error = write_file(path, entry.key);
      files++;
    } else if (S_ISLNK(node.mode)) {
      error = symlinkat(node.link_target.c_str(), target_, path.c_str()) < 0 ? errno : 0;
    } else {
      error = mknodat(target_, path.c_str(), (node.mode & S_IFMT) | 0600, node.rdev) < 0 ? errno : 0;
    }
    if (error == 0 && !entry.dir && first == first_link_.end()) {
      first_link_[entry.key] = path;
      error = set_attributes(path, node);
    }
    if (error != 0) failure = "cannot write " + path + ": " + std::strerror(error);
  }

  // Folders get their modes and owners last, once they hold everything.
  void finish() {
    // Backwards, so that subfolders come before their parents: a parent that first got a mode
    // without search permission could bar the way to them.
    for (auto it = made_folders_.rbegin(); failure.empty() && it != made_folders_.rend(); ++it) {
      const std::string& path = paths_.at(*it);
      int error = set_attributes(path, model_.nodes.at(*it).attributes);
      if (error != 0) failure = "cannot set the mode of " + path + ": " + std::strerror(error);
    }
  }

 private:
  int set_attributes(const std::string& path, const RecordedNode& node) {
    // Owner before mode, because a chown can clear the setuid and setgid bits.
    if (fchownat(target_, path.c_str(), node.uid, node.gid, AT_SYMLINK_NOFOLLOW) < 0) return errno;
    // fchmodat with flags 0 would follow the link to its target.
    if (S_ISLNK(node.mode)) return 0;
    return fchmodat(target_, path.c_str(), node.mode & 07777, 0) < 0 ? errno : 0;
  }

  // The file's content at the start, then every sync in order, as
  // VolatileFile::apply made it on the backing.
  int write_file(const std::string& path, uint64_t key) {
    const ModelNode& node = model_.nodes.at(key);
    int fd = openat(target_, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    // A file made after the start has no content in the record folder: it begins empty, and stays
    // so without a sync.
    if (node.attributes.has_content) {
      int start = openat(content_, std::to_string(key).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      error = start < 0 ? errno : copy_content(start, fd);
      if (start >= 0) close(start);
    }
    for (const RecordedEvent* sync : node.syncs) {
      if (error != 0) break;
      // The order matters: if 100 durable bytes are cut to 10 and the file then grows back to 100,
      // truncate_to is 10 and size is 100, so bytes 10 to 99 read as zeros. Setting only the final
      // size would leave the old bytes there.
      if (sync->truncate && ftruncate(fd, static_cast<off_t>(sync->truncate_to)) < 0) error = errno;
      for (const RecordedExtent& extent : sync->extents) {
        if (error == 0) error = copy_spilled(extent, fd);
      }
      if (error == 0 && ftruncate(fd, static_cast<off_t>(sync->size)) < 0) error = errno;
    }
    struct stat st;
    if (error == 0 && fstat(fd, &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
    if (close(fd) < 0 && error == 0) error = errno;
    return error;
  }

  int copy_spilled(const RecordedExtent& extent, int fd) {
    const size_t kBuffer = 1 << 20;
    if (!buffer_) buffer_.reset(new char[kBuffer]);
    for (uint64_t done = 0; done < extent.length;) {
      // An extent of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. A short read is fine, as done moves
      // by what came.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kBuffer, extent.length - done));
      ssize_t n = pread(spill_, buffer_.get(), want, static_cast<off_t>(extent.spill_at + done));
      if (n < 0 && errno == EINTR) continue;
      // An end of file inside an extent means that the spill lacks noted bytes, hence EIO.
      if (n <= 0) return n < 0 ? errno : EIO;
      int error = write_all_at(fd, buffer_.get(), static_cast<size_t>(n), static_cast<off_t>(extent.offset + done));
      if (error != 0) return error;
      done += static_cast<uint64_t>(n);
    }
    return 0;
  }

  const Model& model_;
  int target_, spill_, content_;
  std::map<uint64_t, std::string> paths_;
  std::map<uint64_t, std::string> first_link_;
  std::vector<uint64_t> made_folders_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

bool rebuild_follows(ForgetfulMode mode) {
  return mode == ForgetfulMode::honest || mode == ForgetfulMode::strict_names;
}

std::string rebuild_durable_state(uint64_t k, const std::string& target, ForgetfulMode rules, std::string* summary) {
  if (!rebuild_follows(rules)) {
    return std::string("a rebuild follows the rules of honest or strict-names, not ") + forgetful_mode_name(rules);
  }
  RecordReadLock lock;
  const BootRecord* record = lock.record();
  if (record == nullptr) return "no stopped record (record-start, the boot, then record-stop)";
  if (!mode_keeps_sync_promise(record->mode)) {
    return std::string("the record was made in ") + forgetful_mode_name(record->mode) +
           ", whose data reaches the backing by rules that no rebuild follows";
  }
  if (!record->start_lost.empty()) return record->start_lost;
  if (k > record->events.size()) {
    return "the record has " + std::to_string(record->events.size()) + " boundaries, not " + std::to_string(k);
  }
  // k is the number of boundaries to apply, with 0 for the start itself. If broken_at is 5, a k of
  // 4 is accepted and 5 is refused.
  if (record->broken_at != 0 && k >= record->broken_at) {
    return "the record cannot follow boundary " + std::to_string(record->broken_at) + ": " + record->broken_why;
  }
  int target_fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (target_fd < 0) return "cannot open the target folder " + target + ": " + std::strerror(errno);
  std::vector<ListedEntry> present;
  int error = list_folder(target_fd, false, &present);
  if (error != 0 || !present.empty()) {
    close(target_fd);
    return "the target folder " + target + " is not empty" + (error ? std::string(": ") + std::strerror(error) : "");
  }

  Model model;
  for (const auto& [key, node] : record->nodes) model.nodes[key].attributes = node;
  // Both sides begin equal because record_start refuses while names are pending.
  model.live = record->folders;
  model.durable = record->folders;
  for (uint64_t i = 0; i < k; i++) replay(model, record->events[i]);

  // Under honest a name counts as durable as soon as it is made, so live is read; strict-names
  // reads what the folder syncs and commits left.
  const bool at_once = rules == ForgetfulMode::honest;
  auto entries = [&](uint64_t folder) {
    std::vector<TreeEntry> list;
    const auto& folders = at_once ? model.live : model.durable;
    auto found = folders.find(folder);
    if (found == folders.end()) return list;
    for (const auto& [name, node] : found->second) {
      list.push_back(TreeEntry{name, node, S_ISDIR(model.nodes.at(node).attributes.mode)});
    }
    return list;
  };
  Writer writer(model, target_fd, lock.spill_fd(), lock.content_fd());
  writer.root_is(record->root);
  walk_durable_tree(record->root, entries, [&](uint64_t parent, const TreeEntry& entry) { writer.write(parent, entry); });
  writer.finish();
  close(target_fd);
  // The first error is the one reported, and summary is left untouched.
  if (!writer.failure.empty()) return writer.failure;
  char line[128];
  std::snprintf(line, sizeof line, "files=%llu folders=%llu bytes=%llu", static_cast<unsigned long long>(writer.files),
                static_cast<unsigned long long>(writer.folders), static_cast<unsigned long long>(writer.bytes));
  *summary = line;
  return "";
}

#include "host/forgetful/forgetful_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/forgetful/backing_folder.h"
#include "host/forgetful/boot_record.h"
#include "host/forgetful/pending_names.h"
#include "host/forgetful/volatile_file.h"

namespace {

using Clock = std::chrono::steady_clock;

struct FileState {
  FileState(FileKey file, int backing_fd, uint64_t durable_size, std::string opened_as)
      : key(file), fd(backing_fd), data(durable_size), path(std::move(opened_as)) {}
  ~FileState() {
    if (fd >= 0) close(fd);
  }
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  const FileKey key;
  // A descriptor of the backing file of its own: a write-back or a cut
  // reaches the file when no handle is open.
  const int fd;
  std::mutex mutex;
  VolatileFile data;
  std::string path;  // the path it was last opened under, for the cut's report
  Clock::time_point dirtied_at;  // when it last went from clean to dirty
  int opens = 0;     // guarded by g_table_mutex
};

struct OpenFile {
  int fd;
  FileKey key;
  std::shared_ptr<FileState> state;
  uint64_t epoch;
  bool append;
  bool sync_writes;
  std::atomic<bool> wrote{false};  // a write or truncate came through this handle
};

// A folder handle: the backing folder's listing stream.
struct OpenFolder {
  DIR* dir;
  bool root;
  std::string path;  // as it was opened, for a record (folder calls get no path)
};

ForgetfulMode g_mode = ForgetfulMode::honest;
ForgetfulOptions g_options;
// Every operation holds it shared; the cut holds it alone.
std::shared_mutex g_cut_lock;
// Every name operation holds it, so that strict-names and a record see them
// in the order the backing does.
std::mutex g_name_mutex;
std::atomic<uint64_t> g_epoch{0};
std::atomic<int64_t> g_volatile_bytes{0};
std::mutex g_table_mutex;
// Files with open handles or volatile state; a clean closed file has none.
std::map<FileKey, std::shared_ptr<FileState>> g_files;
// lying-all and lose-round: everything created since the last cut.
std::set<FileKey> g_created;
// Every handle of the mounted session, so that the session's end frees those
// that the kernel never released (it does not after an unmount).
std::set<OpenFile*> g_open_files;
// Folder handles, under g_table_mutex: a session that ends (a remount at a
// cut, the unmount) never releases those still open, so they go with it.
std::set<OpenFolder*> g_open_folders;

// The timer of lying-delay's write-back and strict-names' commit.
std::thread g_timer;
std::mutex g_timer_mutex;
std::condition_variable g_timer_wake;
bool g_timer_stop = false;

// The folders of the sync-reboot test's round, below the backing's root:
// lose-round makes the files created in them since the last cut vanish.
const char* const kRoundFolders[] = {"Kalvoro/filesys_sync/sync_files/A", "Kalvoro/filesys_sync/sync_files/B"};

bool strict_names() { return g_mode == ForgetfulMode::strict_names; }

OpenFile* open_file(struct fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

bool stale(const OpenFile* file) { return file->epoch != g_epoch.load(); }

// Runs an edit of a file's volatile state and keeps the global count in step.
template <typename Edit>
auto edit_state(FileState& state, Edit edit) {
  bool was_dirty = state.data.dirty();
  uint64_t before = state.data.volatile_bytes();
  auto result = edit(state.data);
  g_volatile_bytes += static_cast<int64_t>(state.data.volatile_bytes()) - static_cast<int64_t>(before);
  if (!was_dirty && state.data.dirty()) state.dirtied_at = Clock::now();
  return result;
}

// Makes a file's volatile state durable (the file's lock held), as one
// boundary of a running record.
int make_durable(FileState& state, RecordKind kind) {
  record_before_content_change(state.key, state.fd);
  uint64_t event = record_sync(kind, state.key, &state.data, state.path);
  int result = edit_state(state, [&](VolatileFile& data) { return data.apply(state.fd); });
  if (result < 0) record_sync_failed(event, -result);
  return result;
}

// Forgets the state of a file that lost its last name while no handle holds it.
void forget_if_unlinked(const FileKey& key) {
  std::lock_guard<std::mutex> table(g_table_mutex);
  auto it = g_files.find(key);
  if (it == g_files.end() || it->second->opens > 0) return;
  std::lock_guard<std::mutex> file(it->second->mutex);
  edit_state(*it->second, [](VolatileFile& data) { return data.drop(); });
  g_files.erase(it);
}

void note_created(const char* path) {
  if (g_mode != ForgetfulMode::lying_all && g_mode != ForgetfulMode::lose_round) return;
  struct stat st;
  if (fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::lock_guard<std::mutex> table(g_table_mutex);
    g_created.insert(key_of(st));
  }
}

// True when the task that made the request is ending: its files are being
// closed by its exit, not by a close call of its own.
bool requester_is_exiting() {
  pid_t pid = fuse_get_context()->pid;
  if (pid <= 0) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  const char* after_name = std::strrchr(text, ')');
  if (after_name == nullptr) return true;
  // After the name: state ppid pgrp session tty_nr tpgid flags.
  unsigned long flags = 0;
  if (std::sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) return true;
  const unsigned long kExiting = 0x4;
  return (flags & kExiting) != 0;
}

int apply_locked(OpenFile* file, RecordKind kind) {
  std::lock_guard<std::mutex> lock(file->state->mutex);
  return make_durable(*file->state, kind);
}

void* op_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // Every read and write reaches the daemon (no page cache can keep a byte
  // the cut dropped), nothing is cached about names or attributes (a cut
  // changes sizes and, in lying-all, names), and inode numbers are the
  // backing's.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  // Writes come in pieces of up to 1 MiB, as the sync test writes them; the
  // kernel's write-back cache stays off, so fsync and every write reach us.
  conn->max_write = 1 << 20;
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
  return nullptr;
}

int op_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (fi != nullptr) {
    OpenFile* file = open_file(fi);
    if (stale(file)) return -EIO;
    if (fstat(file->fd, st) < 0) return -errno;
  } else if (is_private_path(path)) {
    return -ENOENT;
  } else if (fstatat(backing_root(), backing_relative(path), st, AT_SYMLINK_NOFOLLOW) < 0) {
    return -errno;
  }
  if (!S_ISREG(st->st_mode)) return 0;
  // The record's link to a file of its start is no name on the mount.
  if (st->st_nlink > 0 && record_holds_link(key_of(*st))) st->st_nlink--;
  std::shared_ptr<FileState> state;
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    auto it = g_files.find(key_of(*st));
    if (it != g_files.end()) state = it->second;
  }
  if (state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    st->st_size = static_cast<off_t>(state->data.size());
    st->st_blocks = static_cast<blkcnt_t>((state->data.size() + 511) / 512);
  }
  return 0;
}

// The state of the backing file open at fd, made when it has none; its own
// descriptor is a copy of fd. Called with g_table_mutex held.
std::shared_ptr<FileState> state_for(const struct stat& st, int fd, const char* path) {
  auto& slot = g_files[key_of(st)];
  if (!slot) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    slot = std::make_shared<FileState>(key_of(st), own, static_cast<uint64_t>(st.st_size), path);
  }
  return slot;
}

// Opens the backing file for a new handle and ties it to the file's state.
int attach(const char* path, int fd, int flags, struct fuse_file_info* fi) {
  struct stat st;
  if (fstat(fd, &st) < 0) {
    int error = errno;
    close(fd);
    return -error;
  }
  std::shared_ptr<FileState> state;
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    state = state_for(st, fd, path);
    if (!state) {
      int error = errno;
      close(fd);
      return -error;
    }
    state->opens++;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->path = path;
  }
  auto* file = new OpenFile{fd, key_of(st), state, g_epoch.load(), (flags & O_APPEND) != 0,
                            (flags & (O_SYNC | O_DSYNC)) != 0};
  file->wrote = (flags & O_TRUNC) != 0;
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    g_open_files.insert(file);
  }
  if (flags & O_TRUNC) {
    std::lock_guard<std::mutex> lock(state->mutex);
    edit_state(*state, [](VolatileFile& data) {
      data.truncate(0);
      return 0;
    });
  }
  fi->fh = reinterpret_cast<uint64_t>(file);
  fi->direct_io = 1;
  return 0;
}

// The flags of the backing's descriptor: always read-write (a sync writes
// through it whatever the handle's mode), never truncating or appending
// (both are volatile), never following a link; of the caller's flags only
// O_NONBLOCK carries over (the request's flags may hold kernel-internal bits
// that openat2 refuses).
int backing_flags(int flags) { return (flags & O_NONBLOCK) | O_RDWR | O_NOFOLLOW | O_CLOEXEC; }

int op_open(const char* path, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -ENOENT;
  int fd = open_below_root(path, backing_flags(fi->flags));
  if (fd < 0) return -errno;
  return attach(path, fd, fi->flags, fi);
}

int op_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  if (strict_names()) pending_before_change(parent_path(path).c_str());
  bool created = true;
  int fd = open_below_root(path, backing_flags(fi->flags) | O_CREAT | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL)) {
    created = false;
    fd = open_below_root(path, backing_flags(fi->flags));
  }
  if (fd < 0) return -errno;
  if (created) {
    note_created(path);
    record_made(RecordKind::create, path);
  }
  return attach(path, fd, fi->flags, fi);
}

int op_read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  OpenFile* file = open_file(fi);
  if (stale(file)) return -EIO;
  std::lock_guard<std::mutex> lock(file->state->mutex);
  return static_cast<int>(file->state->data.read(file->fd, static_cast<uint64_t>(offset), buf, size));
}

int op_write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  OpenFile* file = open_file(fi);
  if (stale(file)) return -EIO;
  std::lock_guard<std::mutex> lock(file->state->mutex);
  file->wrote = true;
  uint64_t at = file->append ? file->state->data.size() : static_cast<uint64_t>(offset);
  edit_state(*file->state, [&](VolatileFile& data) {
    data.write(at, buf, size);
    return 0;
  });
  if (file->sync_writes && mode_keeps_sync_promise(g_mode)) {
    int result = make_durable(*file->state, RecordKind::sync_write);
    if (result < 0) return result;
  }
  return static_cast<int>(size);
}

int op_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  std::shared_ptr<FileState> state;
  if (fi != nullptr) {
    OpenFile* file = open_file(fi);
    if (stale(file)) return -EIO;
    file->wrote = true;
    state = file->state;
  } else {
    if (is_private_path(path)) return -ENOENT;
    struct stat st;
    if (fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) < 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    int fd = open_below_root(path, backing_flags(0));
    if (fd < 0) return -errno;
    std::lock_guard<std::mutex> table(g_table_mutex);
    state = state_for(st, fd, path);
    close(fd);
    if (!state) return -EMFILE;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  edit_state(*state, [&](VolatileFile& data) {
    data.truncate(static_cast<uint64_t>(size));
    return 0;
  });
  return 0;
}

int op_flush(const char*, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  OpenFile* file = open_file(fi);
  if (stale(file)) return 0;
  // lying-data's device writes its cache back lazily, once the file is left
  // alone: modelled as at the close of a handle that wrote, made by the
  // application. A close made by a process's exit (killed, or ending
  // without closing) is no such moment: the power went with the process.
  bool writes_back_at_close = g_mode == ForgetfulMode::lying_data || g_mode == ForgetfulMode::lying_all;
  if (writes_back_at_close && file->wrote && !requester_is_exiting()) {
    return apply_locked(file, RecordKind::close_write_back);
  }
  return 0;
}

int op_release(const char*, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  std::unique_ptr<OpenFile> file(open_file(fi));
  struct stat st;
  bool unlinked = fstat(file->fd, &st) == 0 && st.st_nlink == 0;
  close(file->fd);
  std::lock_guard<std::mutex> table(g_table_mutex);
  g_open_files.erase(file.get());
  auto it = g_files.find(file->key);
  if (it == g_files.end() || it->second != file->state) return 0;  // a cut forgot it already
  if (--it->second->opens > 0) return 0;
  std::lock_guard<std::mutex> lock(it->second->mutex);
  if (unlinked) {
    edit_state(*it->second, [](VolatileFile& data) { return data.drop(); });
    g_files.erase(it);
  } else if (!it->second->data.dirty()) {
    g_files.erase(it);
  }
  return 0;
}

int op_fsync(const char*, int datasync, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  OpenFile* file = open_file(fi);
  if (stale(file)) return -EIO;
  RecordKind kind = datasync ? RecordKind::fdatasync : RecordKind::fsync;
  if (!mode_keeps_sync_promise(g_mode)) {
    // The lie: success, and nothing durable.
    std::lock_guard<std::mutex> lock(file->state->mutex);
    record_sync(kind, file->key, nullptr, file->state->path);
    return 0;
  }
  return apply_locked(file, kind);
}

int op_fsyncdir(const char*, int, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  auto* folder = reinterpret_cast<OpenFolder*>(fi->fh);
  struct stat st;
  if (fstat(dirfd(folder->dir), &st) < 0) return -errno;
  std::lock_guard<std::mutex> names(g_name_mutex);
  // Only strict-names keeps names pending: in the other modes they are
  // durable when they are made (or, in lying-all, never before a cut).
  if (strict_names()) pending_folder_synced(dirfd(folder->dir));
  record_folder_synced(key_of(st), folder->path.c_str());
  return 0;
}

int op_mkdir(const char* path, mode_t mode) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  if (strict_names()) pending_before_change(parent_path(path).c_str());
  if (mkdirat(backing_root(), backing_relative(path), mode) < 0) return -errno;
  if (strict_names()) pending_folder_made(path);
  note_created(path);
  record_made(RecordKind::mkdir, path);
  return 0;
}

int op_mknod(const char* path, mode_t mode, dev_t rdev) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  if (strict_names()) pending_before_change(parent_path(path).c_str());
  if (mknodat(backing_root(), backing_relative(path), mode, rdev) < 0) return -errno;
  note_created(path);
  record_made(RecordKind::mknod, path);
  return 0;
}

int op_symlink(const char* target, const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  if (strict_names()) pending_before_change(parent_path(path).c_str());
  if (symlinkat(target, backing_root(), backing_relative(path)) < 0) return -errno;
  note_created(path);
  record_made(RecordKind::symlink, path, target);
  return 0;
}

int op_link(const char* from, const char* to) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(from)) return -ENOENT;
  if (is_private_path(to)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  if (strict_names()) pending_before_change(parent_path(to).c_str());
  if (linkat(backing_root(), backing_relative(from), backing_root(), backing_relative(to), 0) < 0) return -errno;
  record_link(from, to);
  return 0;
}

int op_unlink(const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -ENOENT;
  std::lock_guard<std::mutex> names(g_name_mutex);
  struct stat st;
  bool known = fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (strict_names()) {
    pending_before_change(parent_path(path).c_str());
    pending_keep_file(path);
  }
  if (unlinkat(backing_root(), backing_relative(path), 0) < 0) return -errno;
  if (known && S_ISREG(st.st_mode) && st.st_nlink == 1) forget_if_unlinked(key_of(st));
  record_removed(RecordKind::unlink, path);
  return 0;
}

int op_rmdir(const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -ENOENT;
  std::lock_guard<std::mutex> names(g_name_mutex);
  struct stat st;
  bool known = fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (strict_names()) pending_before_change(parent_path(path).c_str());
  if (unlinkat(backing_root(), backing_relative(path), AT_REMOVEDIR) < 0) return -errno;
  if (strict_names() && known) pending_folder_removed(st);
  record_removed(RecordKind::rmdir, path);
  return 0;
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(from)) return -ENOENT;
  if (is_private_path(to)) return -EPERM;
  std::lock_guard<std::mutex> names(g_name_mutex);
  struct stat replaced;
  bool replaces = fstatat(backing_root(), backing_relative(to), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                  !(flags & RENAME_EXCHANGE);
  if (strict_names()) {
    pending_before_change(parent_path(from).c_str());
    pending_before_change(parent_path(to).c_str());
    if (replaces && !S_ISDIR(replaced.st_mode)) pending_keep_file(to);
  }
  if (renameat2(backing_root(), backing_relative(from), backing_root(), backing_relative(to), flags) < 0) return -errno;
  if (replaces && S_ISREG(replaced.st_mode) && replaced.st_nlink == 1) forget_if_unlinked(key_of(replaced));
  if (strict_names() && replaces && S_ISDIR(replaced.st_mode)) pending_folder_removed(replaced);
  record_renamed(from, to, flags);
  return 0;
}

int op_readlink(const char* path, char* buf, size_t size) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (size == 0) return -EINVAL;
  if (is_private_path(path)) return -ENOENT;
  ssize_t n = readlinkat(backing_root(), backing_relative(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

// The key of the file a metadata change is made on (through its handle, or by path).
bool changed_key(const char* path, struct fuse_file_info* fi, FileKey* key) {
  struct stat st;
  int result = fi != nullptr ? fstat(open_file(fi)->fd, &st)
                             : fstatat(backing_root(), backing_relative(path), &st, AT_SYMLINK_NOFOLLOW);
  if (result == 0) *key = key_of(st);
  return result == 0;
}

int op_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (fi == nullptr && is_private_path(path)) return -ENOENT;
  int result = fi != nullptr ? fchmod(open_file(fi)->fd, mode)
                             : fchmodat(backing_root(), backing_relative(path), mode, 0);
  if (result < 0) return -errno;
  FileKey key;
  if (changed_key(path, fi, &key)) record_mode(key, path, mode);
  return 0;
}

int op_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (fi == nullptr && is_private_path(path)) return -ENOENT;
  int result = fi != nullptr ? fchown(open_file(fi)->fd, uid, gid)
                             : fchownat(backing_root(), backing_relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  if (result < 0) return -errno;
  FileKey key;
  if (changed_key(path, fi, &key)) record_owner(key, path, uid, gid);
  return 0;
}

int op_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (fi == nullptr && is_private_path(path)) return -ENOENT;
  int result = fi != nullptr ? futimens(open_file(fi)->fd, tv)
                             : utimensat(backing_root(), backing_relative(path), tv, AT_SYMLINK_NOFOLLOW);
  return result < 0 ? -errno : 0;
}

int op_statfs(const char*, struct statvfs* st) {
  return fstatvfs(backing_root(), st) < 0 ? -errno : 0;
}

int op_access(const char* path, int mask) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -ENOENT;
  return faccessat(backing_root(), backing_relative(path), mask, AT_SYMLINK_NOFOLLOW) < 0 ? -errno : 0;
}

// A folder handle holds the backing folder's listing stream: with nullpath_ok
// the listing calls get no path.
int op_opendir(const char* path, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (is_private_path(path)) return -ENOENT;
  int fd = open_below_root(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return -error;
  }
  auto* folder = new OpenFolder{dir, std::strcmp(backing_relative(path), ".") == 0, path};
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    g_open_folders.insert(folder);
  }
  fi->fh = reinterpret_cast<uint64_t>(folder);
  return 0;
}

int op_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info* fi,
               enum fuse_readdir_flags) {
  auto* folder = reinterpret_cast<OpenFolder*>(fi->fh);
  rewinddir(folder->dir);
  while (struct dirent* entry = readdir(folder->dir)) {
    if (folder->root && !std::strcmp(entry->d_name, kPrivateFolder)) continue;
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (filler(buf, entry->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

int op_releasedir(const char*, struct fuse_file_info* fi) {
  auto* folder = reinterpret_cast<OpenFolder*>(fi->fh);
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    g_open_folders.erase(folder);
  }
  closedir(folder->dir);
  delete folder;
  return 0;
}

// lying-all and lose-round: removes every name below the folder open at fd
// (which it closes) that was created since the last cut, a new folder with
// everything it holds (all: every name below fd; root: fd is the backing's
// root, whose private folder stays). Counts the names removed; returns 0 or
// the errno of a name that could not be removed.
int vanish_created(int fd, bool all, bool root, uint64_t* vanished) {
  std::vector<ListedEntry> entries;
  int error = list_folder(fd, root, &entries);
  for (const ListedEntry& entry : entries) {
    bool created = all || g_created.count(key_of(entry.st)) > 0;
    bool folder = S_ISDIR(entry.st.st_mode);
    if (folder) {
      int child = openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int result = child < 0 ? errno : vanish_created(child, created, false, vanished);
      if (result) error = result;
    }
    if (!created) continue;
    if (unlinkat(fd, entry.name.c_str(), folder ? AT_REMOVEDIR : 0) < 0) {
      error = errno;
    } else {
      (*vanished)++;
    }
  }
  close(fd);
  return error;
}

// torn-writes: where a cut tears the unsynced writes of a file: a 4 KiB
// boundary between the lowest changed byte and the visible end, drawn from
// the seed, the cut's number and the file's path, so that the same boot
// tears the same way again.
uint64_t tear_limit(const FileState& state) {
  const uint64_t kPage = 4096;
  uint64_t low = std::min(state.data.floor(), state.data.durable_size()) / kPage * kPage;
  uint64_t high = (state.data.size() + kPage - 1) / kPage * kPage;
  if (high <= low) return low;
  uint64_t mix = g_options.seed ^ (g_epoch.load() * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : state.path) mix = (mix ^ c) * 0x100000001B3ull;
  // splitmix64's finaliser
  mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
  mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
  mix ^= mix >> 31;
  return low + kPage * (mix % ((high - low) / kPage + 1));
}

// What a cut does to one dirty file by the mode's rules; returns the
// volatile bytes lost.
uint64_t cut_file(FileState& state, int* error) {
  uint64_t bytes = state.data.volatile_bytes();
  int result = 0;
  if (g_mode == ForgetfulMode::keep_size) {
    record_before_content_change(state.key, state.fd);
    result = edit_state(state, [&](VolatileFile& data) { return data.apply_size(state.fd); });
  } else if (g_mode == ForgetfulMode::torn_writes) {
    uint64_t limit = tear_limit(state);
    uint64_t kept = 0;
    record_before_content_change(state.key, state.fd);
    result = edit_state(state, [&](VolatileFile& data) { return data.apply_below(state.fd, limit, &kept); });
    bytes -= kept;
  }
  if (result < 0 && *error == 0) *error = -result;
  // Whatever the mode kept is on the backing now; the rest goes.
  edit_state(state, [](VolatileFile& data) { return data.drop(); });
  return bytes;
}

// lying-delay's write-back of every file dirty for longer than the delay,
// and strict-names' commit.
void run_timer() {
  auto delay = std::chrono::milliseconds(g_options.write_back_ms);
  auto commit = std::chrono::milliseconds(g_options.commit_ms);
  auto tick = std::chrono::milliseconds(
      std::max(10u, std::min(250u, (g_mode == ForgetfulMode::lying_delay ? g_options.write_back_ms
                                                                         : g_options.commit_ms) / 4)));
  Clock::time_point last_commit = Clock::now();
  std::unique_lock<std::mutex> wait(g_timer_mutex);
  while (!g_timer_wake.wait_for(wait, tick, [] { return g_timer_stop; })) {
    std::shared_lock<std::shared_mutex> cut(g_cut_lock);
    Clock::time_point now = Clock::now();
    if (g_mode == ForgetfulMode::lying_delay) {
      std::vector<std::shared_ptr<FileState>> dirty;
      {
        std::lock_guard<std::mutex> table(g_table_mutex);
        for (auto& entry : g_files) dirty.push_back(entry.second);
      }
      for (auto& state : dirty) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->data.dirty() && now - state->dirtied_at >= delay) make_durable(*state, RecordKind::write_back);
      }
    } else if (now - last_commit >= commit) {
      std::lock_guard<std::mutex> names(g_name_mutex);
      pending_commit();
      record_commit();
      last_commit = now;
    }
  }
}

}  // namespace

ForgetfulMode forgetful_mode() { return g_mode; }

std::string forgetful_record_start(const std::string& spill_folder, std::string* summary) {
  // No operation runs while the start is noted.
  std::unique_lock<std::shared_mutex> cut(g_cut_lock);
  std::lock_guard<std::mutex> names(g_name_mutex);
  return record_start(spill_folder, g_mode, summary);
}

void forgetful_setup(ForgetfulMode mode, int backing_fd, const ForgetfulOptions& options) {
  g_mode = mode;
  g_options = options;
  backing_setup(backing_fd);
  // What an earlier daemon on this backing kept for itself is stale.
  remove_private_folder();
  bool timer = mode == ForgetfulMode::lying_delay || (mode == ForgetfulMode::strict_names && options.commit_ms > 0);
  if (timer) {
    g_timer_stop = false;
    g_timer = std::thread(run_timer);
  }
}

void forgetful_shutdown() {
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    g_timer_stop = true;
  }
  g_timer_wake.notify_all();
  if (g_timer.joinable()) g_timer.join();
  record_clear();
  remove_private_folder();
}

CutReport forgetful_cut() {
  std::unique_lock<std::shared_mutex> cut(g_cut_lock);
  CutReport report;
  record_cut();
  g_epoch++;
  std::lock_guard<std::mutex> table(g_table_mutex);
  for (auto& entry : g_files) {
    std::lock_guard<std::mutex> lock(entry.second->mutex);
    if (!entry.second->data.dirty()) continue;
    uint64_t bytes = cut_file(*entry.second, &report.error);
    report.dropped_bytes += bytes;
    report.dropped_files++;
    char line[64];
    std::snprintf(line, sizeof line, "dropped %llu ", static_cast<unsigned long long>(bytes));
    report.files += line;
    for (char c : entry.second->path) report.files += (c == '\n' ? '?' : c);
    report.files += '\n';
  }
  // Handles of before the cut keep their state objects; nothing else does.
  g_files.clear();
  auto note = [&](int error) {
    if (error != 0 && report.error == 0) report.error = error;
  };
  if (g_mode == ForgetfulMode::lying_all) {
    int fd = openat(backing_root(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    note(fd < 0 ? errno : vanish_created(fd, false, true, &report.vanished_names));
  } else if (g_mode == ForgetfulMode::lose_round) {
    for (const char* folder : kRoundFolders) {
      int fd = open_below_root(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;
      note(fd < 0 ? errno : vanish_created(fd, false, false, &report.vanished_names));
    }
  } else if (g_mode == ForgetfulMode::strict_names) {
    std::lock_guard<std::mutex> names(g_name_mutex);
    NameRestore restore = pending_restore();
    report.vanished_names += restore.removed;
    report.restored_names += restore.restored;
    note(restore.error);
  }
  g_created.clear();
  return report;
}

void forgetful_session_ended() {
  std::unique_lock<std::shared_mutex> cut(g_cut_lock);
  std::lock_guard<std::mutex> table(g_table_mutex);
  for (OpenFile* file : g_open_files) {
    close(file->fd);
    delete file;
  }
  g_open_files.clear();
  for (OpenFolder* folder : g_open_folders) {
    closedir(folder->dir);
    delete folder;
  }
  g_open_folders.clear();
  for (auto it = g_files.begin(); it != g_files.end();) {
    it->second->opens = 0;
    std::lock_guard<std::mutex> lock(it->second->mutex);
    it = it->second->data.dirty() ? std::next(it) : g_files.erase(it);
  }
}

std::string forgetful_status() {
  size_t files;
  {
    std::lock_guard<std::mutex> table(g_table_mutex);
    files = g_files.size();
  }
  char line[160];
  std::snprintf(line, sizeof line, "mode=%s volatile-bytes=%lld files=%zu cuts=%llu ", forgetful_mode_name(g_mode),
                static_cast<long long>(g_volatile_bytes.load()), files,
                static_cast<unsigned long long>(g_epoch.load()));
  return line + record_status();
}

const struct fuse_operations* forgetful_operations() {
  static const struct fuse_operations operations = [] {
    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.truncate = op_truncate;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.fsyncdir = op_fsyncdir;
    ops.mkdir = op_mkdir;
    ops.mknod = op_mknod;
    ops.symlink = op_symlink;
    ops.link = op_link;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.readlink = op_readlink;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.utimens = op_utimens;
    ops.statfs = op_statfs;
    ops.access = op_access;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    return ops;
  }();
  return &operations;
}

#include "host/forgetful/forgetful_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include "host/forgetful/volatile_file.h"

namespace {

// A backing file's identity: it survives renames, unlike its path.
using FileKey = std::pair<dev_t, ino_t>;

struct FileState {
  explicit FileState(uint64_t durable_size, std::string opened_as)
      : data(durable_size), path(std::move(opened_as)) {}
  std::mutex mutex;
  VolatileFile data;
  std::string path;  // the path it was last opened under, for the cut's report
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

ForgetfulMode g_mode = ForgetfulMode::honest;
int g_root_fd = -1;
// Every operation holds it shared; the cut holds it alone.
std::shared_mutex g_cut_lock;
std::atomic<uint64_t> g_epoch{0};
std::atomic<int64_t> g_volatile_bytes{0};
std::mutex g_table_mutex;
// Files with open handles or volatile state; a clean closed file has none.
std::map<FileKey, std::shared_ptr<FileState>> g_files;
// lying-all: everything created since the last cut.
std::set<FileKey> g_created;
// Every handle of the mounted session, so that the session's end frees those
// that the kernel never released (it does not after an unmount).
std::set<OpenFile*> g_open_files;

const char* relative(const char* path) {
  while (*path == '/') path++;
  return *path ? path : ".";
}

FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Opens a path below the backing folder without following a link in any of
// its parts and without leaving the folder, even if someone changes the
// backing folder behind the kernel's back (openat2; plain openat with
// O_NOFOLLOW on a kernel without it).
int open_below_root(const char* path, int flags, mode_t mode = 0) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? (mode & 07777) : 0;  // the request's mode holds the file type too
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, g_root_fd, relative(path), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) return openat(g_root_fd, relative(path), flags | O_NOFOLLOW, mode);
  return static_cast<int>(fd);
}

OpenFile* open_file(struct fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

bool stale(const OpenFile* file) { return file->epoch != g_epoch.load(); }

// Runs an edit of a file's volatile state and keeps the global count in step.
template <typename Edit>
auto edit_state(FileState& state, Edit edit) {
  uint64_t before = state.data.volatile_bytes();
  auto result = edit(state.data);
  g_volatile_bytes += static_cast<int64_t>(state.data.volatile_bytes()) - static_cast<int64_t>(before);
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
  if (g_mode != ForgetfulMode::lying_all) return;
  struct stat st;
  if (fstatat(g_root_fd, relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0) {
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

int apply_locked(OpenFile* file) {
  std::lock_guard<std::mutex> lock(file->state->mutex);
  return edit_state(*file->state, [&](VolatileFile& data) { return data.apply(file->fd); });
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
  } else if (fstatat(g_root_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) < 0) {
    return -errno;
  }
  if (!S_ISREG(st->st_mode)) return 0;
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
    auto& slot = g_files[key_of(st)];
    if (!slot) slot = std::make_shared<FileState>(static_cast<uint64_t>(st.st_size), path);
    slot->opens++;
    slot->path = path;
    state = slot;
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
  int fd = open_below_root(path, backing_flags(fi->flags));
  if (fd < 0) return -errno;
  return attach(path, fd, fi->flags, fi);
}

int op_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  bool created = true;
  int fd = open_below_root(path, backing_flags(fi->flags) | O_CREAT | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL)) {
    created = false;
    fd = open_below_root(path, backing_flags(fi->flags));
  }
  if (fd < 0) return -errno;
  if (created) note_created(path);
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
  if (file->sync_writes && g_mode == ForgetfulMode::honest) {
    int result = edit_state(*file->state, [&](VolatileFile& data) { return data.apply(file->fd); });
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
    struct stat st;
    if (fstatat(g_root_fd, relative(path), &st, AT_SYMLINK_NOFOLLOW) < 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    std::lock_guard<std::mutex> table(g_table_mutex);
    auto& slot = g_files[key_of(st)];
    if (!slot) slot = std::make_shared<FileState>(static_cast<uint64_t>(st.st_size), path);
    state = slot;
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
  // A lying device writes its cache back lazily, once the file is left
  // alone: modelled as at the close of a handle that wrote, made by the
  // application. A close made by a process's exit (killed, or ending
  // without closing) is no such moment: the power went with the process.
  if (g_mode != ForgetfulMode::honest && file->wrote && !requester_is_exiting()) return apply_locked(file);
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

int op_fsync(const char*, int, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  OpenFile* file = open_file(fi);
  if (stale(file)) return -EIO;
  if (g_mode != ForgetfulMode::honest) return 0;  // the lie: success, and nothing durable
  return apply_locked(file);
}

int op_fsyncdir(const char*, int, struct fuse_file_info*) {
  // Names are durable when they are made (honest, lying-data) or never
  // before a cut (lying-all): a folder's sync changes nothing.
  return 0;
}

int op_mkdir(const char* path, mode_t mode) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (mkdirat(g_root_fd, relative(path), mode) < 0) return -errno;
  note_created(path);
  return 0;
}

int op_mknod(const char* path, mode_t mode, dev_t rdev) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (mknodat(g_root_fd, relative(path), mode, rdev) < 0) return -errno;
  note_created(path);
  return 0;
}

int op_symlink(const char* target, const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (symlinkat(target, g_root_fd, relative(path)) < 0) return -errno;
  note_created(path);
  return 0;
}

int op_link(const char* from, const char* to) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (linkat(g_root_fd, relative(from), g_root_fd, relative(to), 0) < 0) return -errno;
  return 0;
}

int op_unlink(const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  struct stat st;
  bool known = fstatat(g_root_fd, relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (unlinkat(g_root_fd, relative(path), 0) < 0) return -errno;
  if (known && S_ISREG(st.st_mode) && st.st_nlink == 1) forget_if_unlinked(key_of(st));
  return 0;
}

int op_rmdir(const char* path) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (unlinkat(g_root_fd, relative(path), AT_REMOVEDIR) < 0) return -errno;
  return 0;
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  struct stat replaced;
  bool replaces = fstatat(g_root_fd, relative(to), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  if (renameat2(g_root_fd, relative(from), g_root_fd, relative(to), flags) < 0) return -errno;
  if (replaces && !(flags & RENAME_EXCHANGE) && S_ISREG(replaced.st_mode) && replaced.st_nlink == 1) {
    forget_if_unlinked(key_of(replaced));
  }
  return 0;
}

int op_readlink(const char* path, char* buf, size_t size) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  if (size == 0) return -EINVAL;
  ssize_t n = readlinkat(g_root_fd, relative(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int op_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  int result = fi != nullptr ? fchmod(open_file(fi)->fd, mode) : fchmodat(g_root_fd, relative(path), mode, 0);
  return result < 0 ? -errno : 0;
}

int op_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  int result = fi != nullptr ? fchown(open_file(fi)->fd, uid, gid)
                             : fchownat(g_root_fd, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return result < 0 ? -errno : 0;
}

int op_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  int result = fi != nullptr ? futimens(open_file(fi)->fd, tv)
                             : utimensat(g_root_fd, relative(path), tv, AT_SYMLINK_NOFOLLOW);
  return result < 0 ? -errno : 0;
}

int op_statfs(const char*, struct statvfs* st) {
  return fstatvfs(g_root_fd, st) < 0 ? -errno : 0;
}

int op_access(const char* path, int mask) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  return faccessat(g_root_fd, relative(path), mask, AT_SYMLINK_NOFOLLOW) < 0 ? -errno : 0;
}

// A folder handle holds the backing folder's listing stream: with nullpath_ok
// the listing calls get no path.
int op_opendir(const char* path, struct fuse_file_info* fi) {
  std::shared_lock<std::shared_mutex> cut(g_cut_lock);
  int fd = open_below_root(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int op_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info* fi,
               enum fuse_readdir_flags) {
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (filler(buf, entry->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

int op_releasedir(const char*, struct fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

// lying-all: removes every name below the folder open at fd that was created
// since the last cut, a new folder with everything it holds (all: every name
// below fd). Counts the names removed; returns 0 or the errno of a name that
// could not be removed.
int vanish_created(int fd, bool all, uint64_t* vanished) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  int error = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) continue;
    bool created = all || g_created.count(key_of(st)) > 0;
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int result = child < 0 ? errno : vanish_created(child, created, vanished);
      if (result) error = result;
    }
    if (!created) continue;
    if (unlinkat(dirfd(dir), entry->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) < 0) {
      error = errno;
    } else {
      (*vanished)++;
    }
  }
  closedir(dir);
  return error;
}

}  // namespace

const ForgetfulModeName kForgetfulModes[kForgetfulModeCount] = {
    {ForgetfulMode::honest, "honest"},
    {ForgetfulMode::lying_data, "lying-data"},
    {ForgetfulMode::lying_all, "lying-all"},
};

bool parse_forgetful_mode(const std::string& text, ForgetfulMode* mode) {
  for (const ForgetfulModeName& entry : kForgetfulModes) {
    if (text == entry.name) {
      *mode = entry.mode;
      return true;
    }
  }
  return false;
}

const char* forgetful_mode_name(ForgetfulMode mode) {
  for (const ForgetfulModeName& entry : kForgetfulModes) {
    if (entry.mode == mode) return entry.name;
  }
  return "?";
}

void forgetful_setup(ForgetfulMode mode, int backing_fd) {
  g_mode = mode;
  g_root_fd = backing_fd;
}

CutReport forgetful_cut() {
  std::unique_lock<std::shared_mutex> cut(g_cut_lock);
  CutReport report;
  g_epoch++;
  std::lock_guard<std::mutex> table(g_table_mutex);
  for (auto& entry : g_files) {
    std::lock_guard<std::mutex> lock(entry.second->mutex);
    if (!entry.second->data.dirty()) continue;
    uint64_t bytes = edit_state(*entry.second, [](VolatileFile& data) { return data.drop(); });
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
  if (g_mode == ForgetfulMode::lying_all) {
    int fd = openat(g_root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    report.error = fd < 0 ? errno : vanish_created(fd, false, &report.vanished_names);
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
  std::snprintf(line, sizeof line, "mode=%s volatile-bytes=%lld files=%zu cuts=%llu", forgetful_mode_name(g_mode),
                static_cast<long long>(g_volatile_bytes.load()), files,
                static_cast<unsigned long long>(g_epoch.load()));
  return line;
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

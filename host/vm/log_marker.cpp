// filesys_log_marker: the guest's copy of a record boot's log records, each
// marked in the boot's write log the moment it is copied.
//
//   filesys_log_marker FIFO OUT DEVICE
//
// Reads the records that the boot's command writes into FIFO (one line each,
// each written with one write, so never interleaved), appends each line to
// OUT, and sends the device-mapper target of DEVICE (log-writes) the message
// "mark L<n>" for the n-th line, right after the line is written: a mark
// sent with one ioctl, so that marks keep up with the records however fast
// the command logs. A write log then shows, for each of its crash states,
// how many of the boot's records had been logged by then. Ends at the end
// of FIFO (the command ended). Exit status 0; 1 when FIFO, OUT or the
// device cannot be used (what went wrong on standard error), 2 for bad usage.
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kControl[] = "/dev/mapper/control";

// Sends "mark NAME" to the target of the mapped device `device`.
bool send_mark(int control, const char* device, const std::string& name) {
  alignas(struct dm_ioctl) char buffer[sizeof(struct dm_ioctl) + sizeof(struct dm_target_msg) + 128] = {};
  struct dm_ioctl* io = reinterpret_cast<struct dm_ioctl*>(buffer);
  io->version[0] = DM_VERSION_MAJOR;
  io->data_size = sizeof buffer;
  io->data_start = sizeof(struct dm_ioctl);
  snprintf(io->name, sizeof io->name, "%s", device);
  struct dm_target_msg* message = reinterpret_cast<struct dm_target_msg*>(buffer + io->data_start);
  message->sector = 0;
  size_t room = sizeof buffer - io->data_start - offsetof(struct dm_target_msg, message);
  int length = snprintf(message->message, room, "mark %s", name.c_str());
  if (length < 0 || static_cast<size_t>(length) >= room) return false;
  while (ioctl(control, DM_TARGET_MSG, io) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: filesys_log_marker FIFO OUT DEVICE\n");
    return 2;
  }
  const char* device = argv[3];
  if (strlen(device) >= DM_NAME_LEN) {
    fprintf(stderr, "filesys_log_marker: the device name %s is too long\n", device);
    return 2;
  }
  int control = open(kControl, O_RDWR | O_CLOEXEC);
  if (control < 0) {
    fprintf(stderr, "filesys_log_marker: cannot open %s: %s\n", kControl, strerror(errno));
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    fprintf(stderr, "filesys_log_marker: cannot open %s: %s\n", argv[2], strerror(errno));
    close(control);
    return 1;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fprintf(stderr, "filesys_log_marker: cannot open %s: %s\n", argv[1], strerror(errno));
    close(out);
    close(control);
    return 1;
  }
  std::string pending;
  unsigned long lines = 0;
  unsigned long unmarked = 0;
  bool written = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fprintf(stderr, "filesys_log_marker: cannot read %s: %s\n", argv[1], strerror(errno));
      break;
    }
    if (got == 0 && !pending.empty()) pending += '\n';  // a last line without its end
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!write_all(out, pending.data() + start, end + 1 - start)) written = false;
      lines++;
      if (!send_mark(control, device, "L" + std::to_string(lines))) unmarked++;
    }
    pending.erase(0, start);
    if (got == 0) break;
  }
  close(in);
  int status = 0;
  if (!written) {
    fprintf(stderr, "filesys_log_marker: cannot write %s\n", argv[2]);
    status = 1;
  }
  if (close(out) != 0) status = 1;
  if (unmarked > 0) {
    fprintf(stderr, "filesys_log_marker: %lu of %lu records not marked in %s's write log: %s\n", unmarked, lines, device,
            strerror(errno));
    status = 1;
  }
  close(control);
  return status;
}

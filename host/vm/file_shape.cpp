// filesys_file_shape FILE...: for each regular file, one line with its size
// and the shape of its content, as the sync test's workers write it: chunks
// that are runs of one byte, each a multiple of 1024 bytes long.
//
//   FILE size=BYTES kib=N runs=R zero_kib=Z mixed_kib=M tail=T
//
// kib: the file's whole 1024-byte blocks; runs: the runs of one byte value
// over those blocks (neighbouring chunks of the same byte make one run);
// zero_kib: blocks of zero bytes (a chunk filled with byte 0, or a block the
// file system allocated but never got the data of); mixed_kib: blocks that
// hold more than one byte value (no chunk makes them); tail: the bytes after
// the last whole block (no chunk leaves one). A path that is not a regular
// file (a link, a folder, a device) is named with "not-a-regular-file" and
// not opened.
//
// Exit status: 0 every file read, 1 a file could not be read, 2 usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBlock = 1024;
constexpr size_t kBlocksPerRead = 1024;

struct Shape {
  long long size = 0;
  long long kib = 0;
  long long runs = 0;
  long long zero_kib = 0;
  long long mixed_kib = 0;
  long long tail = 0;
  int last_byte = -1;
};

// The byte value of a uniform block, or -1 when it holds several.
int uniform_byte(const unsigned char* block) {
  for (size_t i = 1; i < kBlock; i++) {
    if (block[i] != block[0]) return -1;
  }
  return block[0];
}

void add_block(Shape& shape, const unsigned char* block) {
  shape.kib++;
  int byte = uniform_byte(block);
  if (byte < 0) {
    shape.mixed_kib++;
    shape.last_byte = -1;
    shape.runs++;
    return;
  }
  if (byte == 0) shape.zero_kib++;
  if (byte != shape.last_byte) shape.runs++;
  shape.last_byte = byte;
}

// Reads the open file to its end; false (errno set) when a read fails.
bool read_shape(int fd, Shape& shape) {
  static unsigned char buffer[kBlock * kBlocksPerRead];
  size_t held = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + held, sizeof buffer - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    held += static_cast<size_t>(got);
    size_t whole = held - held % kBlock;
    if (got == 0 || whole == sizeof buffer) {
      for (size_t at = 0; at < whole; at += kBlock) add_block(shape, buffer + at);
      shape.size += static_cast<long long>(whole);
      memmove(buffer, buffer + whole, held - whole);
      held -= whole;
    }
    if (got == 0) break;
  }
  shape.tail = static_cast<long long>(held);
  shape.size += shape.tail;
  return true;
}

// Prints the line of one path; false when it could not be read.
bool print_shape(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      printf("%s not-a-regular-file\n", path);
      return true;
    }
    fprintf(stderr, "filesys_file_shape: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    int stat_error = errno;
    close(fd);
    fprintf(stderr, "filesys_file_shape: cannot stat %s: %s\n", path, strerror(stat_error));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    printf("%s not-a-regular-file\n", path);
    return true;
  }
  Shape shape;
  bool read_ok = read_shape(fd, shape);
  int read_error = errno;
  close(fd);
  if (!read_ok) {
    fprintf(stderr, "filesys_file_shape: cannot read %s: %s\n", path, strerror(read_error));
    return false;
  }
  printf("%s size=%lld kib=%lld runs=%lld zero_kib=%lld mixed_kib=%lld tail=%lld\n", path,
         shape.size, shape.kib, shape.runs, shape.zero_kib, shape.mixed_kib, shape.tail);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: filesys_file_shape FILE...\n");
    return 2;
  }
  bool all_read = true;
  for (int i = 1; i < argc; i++) all_read = print_shape(argv[i]) && all_read;
  return all_read ? 0 : 1;
}

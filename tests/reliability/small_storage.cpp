/*
 * Mounts a tmpfs of a chosen size over a folder, fills it on request and detaches it on
 * destruction.
 */
#include "tests/reliability/small_storage.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

SmallStorage::SmallStorage(const std::string& folder, const std::string& size) : folder_(folder) {
  std::string command = "mkdir -p '" + folder + "'";
  if (system(command.c_str()) != 0) return;
  std::string options = "size=" + size + ",mode=0777";
  mounted_ = mount("filesys_small", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallStorage::~SmallStorage() {
  // A lazy detach succeeds even while a file in the folder is still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

void SmallStorage::fill() {
  std::string path = folder_ + "/filler";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  std::vector<char> block(65536, 'f');
  // A short write still returns a positive count, so the loop goes on until nothing is accepted.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // The last pages that a whole block no longer fits.
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

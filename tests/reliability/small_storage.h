// Storage that runs out: a tmpfs of a given size mounted on a folder inside
// the sandbox's /sdcard, unmounted again when the object goes.
#pragma once

#include <string>

class SmallStorage {
 public:
  // Mounts a tmpfs of `size` ("8m") on `folder`, which is made when missing.
  SmallStorage(const std::string& folder, const std::string& size);
  ~SmallStorage();
  SmallStorage(const SmallStorage&) = delete;
  SmallStorage& operator=(const SmallStorage&) = delete;
  bool mounted() const { return mounted_; }
  // Writes a filler file in the folder until the storage refuses more.
  void fill();

 private:
  std::string folder_;
  bool mounted_ = false;
};

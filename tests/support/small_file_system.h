// A small tmpfs for the tests of a full disk: mounted where asked (which needs root), unmounted on destruction.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace novrek::testing {

// A tmpfs of a given size, unmounted again on destruction.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::size_t size) : path_(path) {
    mkdir(path.c_str(), 0777);
    const std::string options = "size=" + std::to_string(size) + ",mode=0777";
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace novrek::testing

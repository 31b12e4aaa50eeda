#pragma once
// A disk that fills up: a tmpfs of a few pages mounted at a fresh folder, for the tests of a
// full disk. Mounting needs root (or a mount namespace); where it is not possible mounted() is
// false and the test cannot run (testing/cannot_run.h).

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace testsupport {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes = 8192) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = !dir_.path().empty() && ::mount("tmpfs", dir_.path().c_str(), "tmpfs",
                                               MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

  // Takes every free byte with a file of its own, so the next write anywhere fails.
  void fill() const {
    const int fd = ::open((dir_.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace testsupport

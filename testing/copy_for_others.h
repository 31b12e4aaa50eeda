#pragma once
// A program copied where another user can run it: the build tree may sit in a folder that only
// its owner can enter (a root CI's home is 0700), and the tests that run datrak as nobody must
// not depend on where the tree was cloned.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace testsupport {

class CopyForOthers {
 public:
  // Copies `program` into a fresh folder of mode 0755; path() is empty when that failed.
  explicit CopyForOthers(const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (dir_.path().empty() || ::chmod(dir_.path().c_str(), 0755) != 0) return;
    const std::string copy = dir_.path() + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, ec);
    if (!ec && ::chmod(copy.c_str(), 0755) == 0) path_ = copy;
  }

  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace testsupport

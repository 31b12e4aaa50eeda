#include "platform/file_names.h"

#include <dirent.h>
#include <strings.h>

#include <memory>

namespace platform {

std::string find_case_insensitive(const std::string& dir, const std::string& name) {
  const std::string base = dir.empty() ? std::string(".") : dir;
  const std::string exact = base + "/" + name;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(base.c_str()), closedir);
  if (!d) return exact;
  std::string found;
  while (dirent* e = readdir(d.get())) {
    if (name == e->d_name) return exact;
    if (found.empty() && strcasecmp(name.c_str(), e->d_name) == 0) found = base + "/" + e->d_name;
  }
  return found.empty() ? exact : found;
}

}  // namespace platform

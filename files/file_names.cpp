#include "files/file_names.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <memory>

namespace files {
namespace {

bool has_upper(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
bool has_lower(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string base_dir(const std::string& dir) {
  return dir.empty() ? std::string(".") : dir;
}

// The one rule: lower case first, else byte order (variants are sorted).
const std::string& chosen(const std::vector<std::string>& variants) {
  for (const std::string& v : variants)
    if (!has_upper(v)) return v;
  return variants.front();
}

}  // namespace

std::vector<std::string> case_variants(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(base_dir(dir).c_str()), closedir);
  if (!d) return found;
  while (dirent* e = readdir(d.get())) {
    if (strcasecmp(name.c_str(), e->d_name) == 0) found.emplace_back(e->d_name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string find_case_insensitive(const std::string& dir, const std::string& name) {
  const std::vector<std::string> variants = case_variants(dir, name);
  return base_dir(dir) + "/" + (variants.empty() ? name : chosen(variants));
}

std::string case_choice_note(const std::string& dir, const std::string& name) {
  const std::vector<std::string> variants = case_variants(dir, name);
  if (variants.size() < 2) return "";
  std::string list;
  for (const std::string& v : variants) list += (list.empty() ? "" : ", ") + v;
  return "several files in " + base_dir(dir) + " differ only in letter case (" + list + "); " +
         chosen(variants) + " is used";
}

std::string find_companion(const std::string& log_path, const std::string& companion_name) {
  const auto slash = log_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : log_path.substr(0, slash);
  const std::string log_name = slash == std::string::npos ? log_path : log_path.substr(slash + 1);
  if (case_variants(dir, log_name).size() < 2) return find_case_insensitive(dir, companion_name);
  // Another spelling of the log stands beside it: only the exact partner will do. Its ending
  // takes the case of the log's (ABS_4.DAT pairs with ABS_4.TIM, abs_4.dat with abs_4.tim).
  std::string exact = companion_name;
  const auto log_dot = log_name.rfind('.');
  const auto dot = exact.rfind('.');
  if (log_dot != std::string::npos && dot != std::string::npos) {
    const std::string log_ending = log_name.substr(log_dot + 1);
    const bool upper = has_upper(log_ending) && !has_lower(log_ending);
    for (std::size_t k = dot + 1; k < exact.size(); ++k) {
      char& c = exact[k];
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return dir + "/" + exact;
}

}  // namespace files

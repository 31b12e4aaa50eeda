#include "serial/own_terminal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "process/exit_chain.h"

namespace serial {
namespace {

// The controlling terminal's device number from /proc/self/stat (field 7), 0 when none.
unsigned long controlling_tty() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold blanks: count from its end.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  unsigned long tty_nr = 0;
  if (!(rest >> state >> ppid >> pgrp >> session >> tty_nr)) return 0;
  return tty_nr;
}

}  // namespace

bool is_own_terminal(const std::string& path) {
  struct stat port {};
  if (::stat(path.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return false;
  if (port.st_rdev == makedev(5, 0)) return true;  // /dev/tty: whatever terminal we have
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    // Only a terminal counts: a service's standard input is /dev/null, no keyboard to lose.
    if (isatty(fd) == 1 && ::fstat(fd, &st) == 0 && st.st_rdev == port.st_rdev) return true;
  }
  const unsigned long tty = controlling_tty();
  return tty != 0 && tty == static_cast<unsigned long>(port.st_rdev);
}

void refuse_own_terminal(const std::string& path, const std::string& program) {
  if (!is_own_terminal(path)) return;
  process::diagnostic(
      program + ": " + path +
      " is this program's own terminal, not the ALDL cable; name the cable's device in "
      "ALDL_PORT (e.g. ALDL_PORT=/dev/ttyUSB0)");
  process::end_program(1);
}

}  // namespace serial

// Replaces the file argv[1] with the text argv[2] through files::FileReplacement and prints what
// commit() returned (0 or the errno), for tests that run it under a shim of the system calls.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files/file_replace.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  files::FileReplacement file(argv[1]);
  if (file.error() != 0) {
    std::printf("open %d\n", file.error());
    return 1;
  }
  const std::size_t n = std::strlen(argv[2]);
  if (::write(file.fd(), argv[2], n) != static_cast<ssize_t>(n)) return 1;
  std::printf("commit %d\n", file.commit());
  return 0;
}

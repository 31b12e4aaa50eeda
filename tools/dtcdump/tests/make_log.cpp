// Writes a test log: `make_log sample FILE` (the tests' sample) or `make_log drive N FILE`
// (a drive of N records, for the benchmark and the closed-pipe test).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/dtcdump/tests/log_fixture.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "";
  std::vector<std::uint8_t> log;
  const char* path = nullptr;
  if (kind == "sample" && argc == 3) {
    log = dtcdump::fixture::sample_log();
    path = argv[2];
  } else if (kind == "drive" && argc == 4) {
    log = dtcdump::fixture::drive_log(std::strtoull(argv[2], nullptr, 10));
    path = argv[3];
  } else {
    std::fputs("usage: make_log sample FILE | make_log drive N FILE\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(log.data(), 1, log.size(), f) != log.size() || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

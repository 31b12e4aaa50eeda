// Writes a test log: `make_log sample FILE` (the tests' sample), `make_log damaged FILE` (a
// noisy line's drive, where DTC 44 shows only in damaged replies) or `make_log drive N FILE
// [EVERY]` (a drive of N records whose stored codes change every EVERY records, default 4000;
// for the benchmark and the closed-pipe test). `make_log sample-index FILE` and `make_log
// drive-index N FILE [RUN_LENGTH]` write the time index of the same log (a run of datrak every
// RUN_LENGTH records, default 300000); `make_log damaged-index FILE` that of the damaged log.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "drive/tests/log_fixture.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "";
  std::vector<std::uint8_t> log;
  const char* path = nullptr;
  if (kind == "sample" && argc == 3) {
    log = drive::fixture::sample_log();
    path = argv[2];
  } else if (kind == "damaged" && argc == 3) {
    log = drive::fixture::damaged_log();
    path = argv[2];
  } else if (kind == "damaged-index" && argc == 3) {
    log = drive::fixture::index_bytes(drive::fixture::damaged_index());
    path = argv[2];
  } else if (kind == "drive" && (argc == 4 || argc == 5)) {
    const unsigned long long every = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 4000;
    log = drive::fixture::drive_log(std::strtoull(argv[2], nullptr, 10), every ? every : 1);
    path = argv[3];
  } else if (kind == "sample-index" && argc == 3) {
    log = drive::fixture::index_bytes(drive::fixture::sample_index());
    path = argv[2];
  } else if (kind == "drive-index" && (argc == 4 || argc == 5)) {
    const unsigned long long run = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 300000;
    log = drive::fixture::drive_index(std::strtoull(argv[2], nullptr, 10), run ? run : 1);
    path = argv[3];
  } else {
    std::fputs(
        "usage: make_log sample FILE | make_log damaged FILE | make_log drive N FILE [EVERY]"
        " | make_log sample-index FILE | make_log damaged-index FILE"
        " | make_log drive-index N FILE [RUN_LENGTH]\n",
        stderr);
    return 2;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(log.data(), 1, log.size(), f) != log.size() || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

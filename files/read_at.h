#pragma once
// Reading a part of a file that is held open, at an offset, without moving the file's offset:
// the one pread loop the readers of a log share.

#include <cstddef>
#include <cstdint>

namespace files {

// Reads `n` bytes at `at` into `to`, retrying EINTR and short reads. False on an error or when
// the file ends before `at + n` (what was read so far is in `to`).
bool read_at(int fd, std::uint8_t* to, std::size_t n, std::uint64_t at);

}  // namespace files

#pragma once
// Lining a log's records up again at the reply headers. An older recorder appended behind the
// incomplete record a full disk left (the first bytes of a reply), so every record after such a
// tail is displaced by its length and the 38-byte grid no longer meets the headers.
//
// line_up() walks the bytes once: a record lies wherever a reply's header begins (as the
// logger's receiver tests it) and another header, the file's end, the first bytes of a reply
// at the end or zeros to the end follow 38 bytes later. What lies between two such records is
// kept as records where it is a whole number of them (damaged ones, as in any log); otherwise
// it is stray, the bytes of a tail that displaced what followed: listed, and left out of the
// lined-up log. An ordinary log lines up with nothing stray; what its end holds (an
// incomplete tail, a power cut's zeros) is left to the reader or the repair, as ever.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drive {

struct StrayBytes {
  std::uint64_t offset = 0;  // in the file
  std::uint64_t length = 0;  // 1 to 37 in a log that lines up again
};

struct LinedUp {
  std::vector<StrayBytes> stray;  // in file order
  // Whole records of the lined-up log (the file without its stray bytes).
  std::uint64_t records = 0;
  // Whole records behind the first stray bytes, which they displaced.
  std::uint64_t displaced = 0;
  // Every stretch that does not line up is shorter than a record, what a full disk leaves:
  // the file is a log that lines up again. False for a file that is no log at all.
  bool lines_up = false;
};

LinedUp line_up(std::span<const std::uint8_t> bytes);

// The most line_up_file() reads: far more than any diskette of the older recorder held.
inline constexpr std::uint64_t kLineUpLimit = 64ull << 20;

// Reads the whole file open on `fd` (at any position; read from its start) into `bytes` and
// lines it up; nullopt when it cannot be read or is larger than kLineUpLimit.
std::optional<LinedUp> line_up_file(int fd, std::vector<std::uint8_t>& bytes);

// For a reader: the log open on `fd` when its end is none that datrak's start-up repair takes
// (drive/log_repair.h) but the whole file lines up again behind stray bytes; `bytes` then holds
// the whole file. nullopt for every other file, which is read as ever.
std::optional<LinedUp> displaced_log(int fd, std::vector<std::uint8_t>& bytes);

// Calls `keep(piece)` for the stretches of `bytes` between the stray bytes of `lined`, in
// order: together they are the lined-up log.
template <class Keep>
void for_each_kept(std::span<const std::uint8_t> bytes, const LinedUp& lined, Keep&& keep) {
  std::uint64_t at = 0;
  for (const StrayBytes& s : lined.stray) {
    if (s.offset > at) keep(bytes.subspan(at, s.offset - at));
    at = s.offset + s.length;
  }
  if (at < bytes.size()) keep(bytes.subspan(at));
}

}  // namespace drive

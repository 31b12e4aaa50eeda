#pragma once
// Test support: the reply the simulated module gives in the end-to-end tests of the recorder
// (ebcmsim --frame kFrameHex), as text for the flag and as the bytes a log holds.

#include <cstddef>
#include <string>

namespace testsupport {

// Header, 33 data bytes, checksum.
inline const std::string kFrameHex =
    "F9 78 01 04 00 00 00 00 00 00 00 00 00 34 FA A8 FD 95 FD D7 E0 86 FE F3 F3 FF 00 FF 00 FF "
    "00 5A 5A 5A 5A 5A 5A EB";

inline std::string frame_bytes() {
  std::string bytes;
  for (std::size_t k = 0; k < kFrameHex.size(); k += 3)
    bytes += static_cast<char>(std::stoi(kFrameHex.substr(k, 2), nullptr, 16));
  return bytes;
}

inline std::string repeat(const std::string& s, std::size_t n) {
  std::string r;
  for (std::size_t k = 0; k < n; ++k) r += s;
  return r;
}

}  // namespace testsupport

#pragma once
// A made-up reply for the clear's tests: `codes` slots taken (21, 22, ...) and the last code the
// first of them; no code at all when `codes` is 0. Its checksum is not made right.

#include <cstdint>

#include "aldl/frames.h"

namespace clearing::test_frames {

inline aldl::Message4Frame frame_with(int codes) {
  aldl::Message4Frame f{};
  f.fill(0xFF);
  f[0] = 0xF9, f[1] = 0x78, f[2] = 0x01, f[3] = 0x04;
  for (int k = 0; k < codes; ++k) f[13 + k] = static_cast<std::uint8_t>(0x21 + k);
  if (codes > 0) f[33] = 0x21;
  return f;
}

}  // namespace clearing::test_frames

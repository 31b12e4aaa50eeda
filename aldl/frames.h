#pragma once
// The fixed frames of the ALDL line.
//
// Every frame on the line, in both directions, is: device id, length byte (0x52 + frame
// length), mode, the mode's data bytes, and a checksum that makes all bytes sum to 0 mod 256.
// The four command frames are stored as the exact bytes the controller must hear; the
// static_asserts below check each against that rule, so a mistyped constant cannot build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aldl {

inline constexpr std::size_t kMessage4Length = 38;
inline constexpr std::size_t kMessage4HeaderLength = 4;
inline constexpr std::array<std::uint8_t, kMessage4HeaderLength> kMessage4Header{0xF9, 0x78, 0x01,
                                                                                 0x04};

// A request frame the programs send; `bytes` holds exactly `length` bytes.
struct CommandFrame {
  std::array<std::uint8_t, 5> bytes{};
  std::size_t length = 0;
  const char* name = "";

  constexpr std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
};

// What device 0xF9, the ABS module, answers to the message-4 request: 38 bytes.
using Message4Frame = std::array<std::uint8_t, kMessage4Length>;

// True when the bytes follow the frame rule: length byte 0x52 + n and a zero byte sum.
constexpr bool follows_frame_rule(std::span<const std::uint8_t> frame) {
  if (frame.size() < 3 || frame[1] != static_cast<std::uint8_t>(0x52 + frame.size())) return false;
  unsigned sum = 0;
  for (std::uint8_t b : frame) sum += b;
  return (sum & 0xFFu) == 0;
}

// Mode 8: device 0xF4 stops its normal-mode chatter, so that nothing talks over the reply.
inline constexpr CommandFrame kMode8Frame{{0xF4, 0x56, 0x08, 0xAE}, 4, "mode8"};
// Mode 9: device 0xF4 may talk again.
inline constexpr CommandFrame kMode9Frame{{0xF4, 0x56, 0x09, 0xAD}, 4, "mode9"};
// Mode 1, message 4: the request for the ABS module's stored trouble codes.
inline constexpr CommandFrame kMessage4Request{{0xF9, 0x57, 0x01, 0x04, 0xAB}, 5, "message4"};
// Mode 10: clears the ABS module's stored trouble codes.
inline constexpr CommandFrame kClearCodesFrame{{0xF9, 0x56, 0x0A, 0xA7}, 4, "clear"};

static_assert(follows_frame_rule(kMode8Frame.view()));
static_assert(follows_frame_rule(kMode9Frame.view()));
static_assert(follows_frame_rule(kMessage4Request.view()));
static_assert(follows_frame_rule(kClearCodesFrame.view()));
static_assert(kMessage4Header[1] == 0x52 + kMessage4Length, "reply length byte");

inline constexpr std::array<const CommandFrame*, 4> kCommandFrames{&kMode8Frame, &kMode9Frame,
                                                                   &kMessage4Request,
                                                                   &kClearCodesFrame};

}  // namespace aldl

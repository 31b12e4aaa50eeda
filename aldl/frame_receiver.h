#pragma once
// The byte machine that finds the message-4 reply in the stream of line bytes.
//
// Every byte from the line goes through receive_byte, one call at a time, in arrival order.
// write_index counts the bytes accepted since the last reset: 38 means a complete frame lies in
// capture_buffer[0..37], 0 that nothing was captured, 1..37 a frame begun and not finished.
// The first `tested_header_length` bytes must match F9 78 01 04 (the viewer tests all four,
// the logger only three, so it also captures F9 78 01 xx); the rest are stored unchecked and
// the 38th completes the frame by count alone. A header byte that does not match is thrown
// away, never tried again as the start of a new frame; a byte that comes in on top of a whole
// frame is thrown away too, and sets the index back to 0. Neither the length byte nor the
// checksum is tested.
//
// receive_byte is constant-time and allocation-free: it runs for every line byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "aldl/frames.h"

namespace aldl {

class FrameReceiver {
 public:
  static constexpr std::size_t kViewerBufferSize = 46;
  static constexpr std::size_t kLoggerBufferSize = kMessage4Length;

  // tested_header_length: 4 (viewer) or 3 (logger). buffer_size: 46 (viewer) or 38 (logger);
  // only positions 0..37 are ever written by the receiver.
  constexpr FrameReceiver(std::size_t tested_header_length, std::size_t buffer_size)
      : tested_header_length_(tested_header_length), buffer_size_(buffer_size) {
    capture_buffer_.fill(0);
  }

  static constexpr FrameReceiver viewer() { return FrameReceiver(4, kViewerBufferSize); }
  static constexpr FrameReceiver logger() { return FrameReceiver(3, kLoggerBufferSize); }

  void receive_byte(std::uint8_t b) {
    const std::uint16_t i = write_index_;
    if (i >= kMessage4Length) {
      write_index_ = 0;
    } else if (i >= tested_header_length_ || b == kMessage4Header[i]) {
      capture_buffer_[i] = b;
      write_index_ = static_cast<std::uint16_t>(i + 1);
    } else {
      write_index_ = 0;
    }
  }

  void reset() { write_index_ = 0; }
  // Viewer: marks the buffer as holding a frame (start-up, replay) without touching it.
  void mark_frame_present() { write_index_ = kMessage4Length; }

  std::uint16_t write_index() const { return write_index_; }
  std::size_t tested_header_length() const { return tested_header_length_; }

  std::span<const std::uint8_t> capture_buffer() const { return {capture_buffer_.data(), buffer_size_}; }
  // Direct access for the viewer's 0xFF fill and for the replay source, which bypasses the receiver.
  std::span<std::uint8_t> capture_buffer() { return {capture_buffer_.data(), buffer_size_}; }

  // Copy of positions 0..37, taken when a wait has ended: later line bytes may overwrite the buffer.
  Message4Frame frame_copy() const {
    Message4Frame f{};
    for (std::size_t k = 0; k < kMessage4Length; ++k) f[k] = capture_buffer_[k];
    return f;
  }

 private:
  std::uint16_t write_index_ = 0;
  std::size_t tested_header_length_;
  std::size_t buffer_size_;
  std::array<std::uint8_t, kViewerBufferSize> capture_buffer_{};
};

}  // namespace aldl

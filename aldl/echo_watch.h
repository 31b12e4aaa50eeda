#pragma once
// Does the line give our own bytes back? The byte machine that tells.
//
// On the single-wire ALDL line every byte sent comes back as an echo; some adapters cancel it.
// The poll uses the answer only to guess when a reply can be complete at the earliest (the
// request's echo comes before the reply), so a wrong guess costs a wakeup, never a byte.
// expect() names the frame just sent (the poll's mode 8); receive_byte() sees every line byte
// after it. The verdict of one expectation counts from the next expect(): the frame came back
// whole among the bytes heard, or bytes came and it was not among them. When nothing at all
// came (a silent or missing line) the verdict stays as it was. It starts as "no echo", the
// guess that wakes early.
//
// receive_byte is constant-time and allocation-free: it runs for every line byte. Frames
// whose first byte does not recur inside them (every command frame) are matched exactly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aldl {

class EchoWatch {
 public:
  void expect(std::span<const std::uint8_t> frame) {
    conclude();
    length_ = frame.size() < frame_.size() ? frame.size() : frame_.size();
    for (std::size_t k = 0; k < length_; ++k) frame_[k] = frame[k];
    matched_ = 0;
    heard_ = false;
  }

  void receive_byte(std::uint8_t b) {
    heard_ = true;
    if (length_ == 0 || matched_ == length_) return;
    if (b == frame_[matched_]) {
      ++matched_;
    } else {
      matched_ = b == frame_[0] ? 1 : 0;
    }
  }

  // The verdict: the current expectation's, once its frame has come back, else the last one's.
  bool line_echoes() const { return (length_ != 0 && matched_ == length_) || echoes_; }

 private:
  void conclude() {
    if (length_ != 0 && matched_ == length_) {
      echoes_ = true;
    } else if (heard_) {
      echoes_ = false;
    }
  }

  std::array<std::uint8_t, 8> frame_{};
  std::size_t length_ = 0;
  std::size_t matched_ = 0;
  bool heard_ = false;
  bool echoes_ = false;
};

}  // namespace aldl

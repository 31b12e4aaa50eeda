#pragma once
// Whether a clear took: the controller does not answer the clear frame, so the only word on it
// is the next replies to the viewer's polls. The first sound reply (right header and checksum)
// with no stored code says the codes are gone. A controller may still answer from its old
// memory for a moment, so only a few sound replies in a row that all still hold codes say the
// clear did not take; no sound reply within a few seconds leaves it untold.
//
// Pure: frames and clock readings in, a stage out.

#include <cstdint>
#include <optional>

#include "aldl/frames.h"
#include "process/clock.h"

namespace clearing {

// The codes a frame holds: the five first stored ones, and the last stored one when it is none
// of those.
int stored_code_count(const aldl::Message4Frame& frame);

class ClearCheck {
 public:
  enum class Stage : std::uint8_t { kIdle, kWaiting, kGone, kStillStored, kNoReply };
  static constexpr int kRepliesToTell = 3;
  static constexpr process::Nanos kWaitForReply = 5'000 * process::kNanosPerMilli;

  // The clear frames have gone out; `before` is the report they cleared (none: the number of
  // codes it took is unknown, codes() -1).
  void start(const std::optional<aldl::Message4Frame>& before, process::Nanos now);
  // A live poll after the clear: the frame when a sound one came, else nothing.
  void poll(const std::optional<aldl::Message4Frame>& sound, process::Nanos now);
  void reset() { stage_ = Stage::kIdle; }

  Stage stage() const { return stage_; }
  // kGone: how many codes the clear took away (-1: unknown); kStillStored: how many are still
  // stored.
  int codes() const { return codes_; }

 private:
  Stage stage_ = Stage::kIdle;
  int codes_ = 0;
  int still_stored_replies_ = 0;
  int left_ = 0;  // codes in the last sound reply
  process::Nanos give_up_at_ = 0;
};

}  // namespace clearing

#include "clearing/clear_check.h"

#include "dtc/stored_dtc.h"

namespace clearing {

int stored_code_count(const aldl::Message4Frame& frame) {
  const dtc::StoredDtcRecord r = dtc::decode_stored_dtcs(frame);
  int n = 0;
  bool last_listed = r.last_code_byte == dtc::kEmptyCodeByte;
  for (const dtc::DtcSlot& s : r.slots) {
    if (s.code_byte == dtc::kEmptyCodeByte) continue;
    ++n;
    last_listed = last_listed || s.code_byte == r.last_code_byte;
  }
  return last_listed ? n : n + 1;
}

void ClearCheck::start(const std::optional<aldl::Message4Frame>& before, process::Nanos now) {
  stage_ = Stage::kWaiting;
  codes_ = before ? stored_code_count(*before) : -1;
  still_stored_replies_ = 0;
  give_up_at_ = now + kWaitForReply;
}

void ClearCheck::poll(const std::optional<aldl::Message4Frame>& sound, process::Nanos now) {
  if (stage_ != Stage::kWaiting) return;
  if (sound) {
    const int left = stored_code_count(*sound);
    if (left == 0) {
      stage_ = Stage::kGone;
      return;
    }
    left_ = left;
    if (++still_stored_replies_ >= kRepliesToTell) {
      stage_ = Stage::kStillStored;
      codes_ = left_;
      return;
    }
  }
  if (now < give_up_at_) return;
  // Time is up: replies that all still held codes say so; none at all tells nothing.
  stage_ = still_stored_replies_ > 0 ? Stage::kStillStored : Stage::kNoReply;
  if (stage_ == Stage::kStillStored) codes_ = left_;
}

}  // namespace clearing

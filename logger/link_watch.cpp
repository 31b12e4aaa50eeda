#include "logger/link_watch.h"

#include <algorithm>

namespace logger {

PollSeen poll_seen(bool record, bool line_open, const aldl::Message4Frame& frame,
                   const aldl::Judgement& judged) {
  PollSeen p;
  if (record) {
    p.result = PollResult::kRecord;
    const aldl::FrameCheck check = aldl::check_frame(frame);
    p.verdict = !check.header_ok     ? aldl::Verdict::kBadHeader
                : !check.checksum_ok ? aldl::Verdict::kBadChecksum
                                     : aldl::Verdict::kOk;
    return p;
  }
  p.result = line_open ? PollResult::kNothing : PollResult::kNoDevice;
  p.verdict = judged.verdict;
  p.reply_bytes = judged.reply_bytes;
  // A reply the receiver did not take whole cannot be sound: it stopped short of 38 bytes.
  if (p.verdict == aldl::Verdict::kOk || p.verdict == aldl::Verdict::kBadChecksum) {
    p.verdict = aldl::Verdict::kReplyCutShort;
    p.reply_bytes = std::min<std::size_t>(p.reply_bytes, aldl::kMessage4Length - 1);
  }
  return p;
}

void LinkWatch::change(const Condition& to) {
  before_ = now_;
  now_ = to;
}

bool LinkWatch::add(const PollSeen& poll) {
  using drive::LinkCondition;
  if (!poll.judged) return false;
  if (poll.result == PollResult::kNoDevice) {
    ++without_sound_;
    run_length_ = 0;
    faults_ = 0;
    if (now_.kind == LinkCondition::kNoDevice) return false;
    change({LinkCondition::kNoDevice});
    return true;
  }
  if (poll.verdict == aldl::Verdict::kOk) {
    run_length_ = 0;
    faults_ = 0;
    if (now_.kind == LinkCondition::kSound) {
      without_sound_ = 0;
      return false;
    }
    before_sound_ = without_sound_;
    without_sound_ = 0;
    had_sound_ = true;
    change({LinkCondition::kSound});
    return true;
  }
  ++without_sound_;
  ++faults_;
  if (run_length_ > 0 && poll.verdict == run_verdict_) {
    ++run_length_;
  } else {
    run_verdict_ = poll.verdict;
    run_length_ = 1;
  }
  const Condition fault{LinkCondition::kFault, poll.verdict,
                        poll.verdict == aldl::Verdict::kReplyCutShort ? poll.reply_bytes : 0};
  if (now_.kind == LinkCondition::kFault) {
    if (poll.verdict == now_.fault || run_length_ < kPollsForFault) return false;
    change(fault);
    return true;
  }
  // From sound, waiting or a device just back: the polls without a sound reply since then.
  if (faults_ < kPollsForFault) return false;
  change(fault);
  return true;
}

}  // namespace logger

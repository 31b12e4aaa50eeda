#pragma once
// The link's condition as datrak sees it, poll by poll: sound replies, a fault named as
// aldlprobe names it, or no device. The journal's lines, the marks on a terminal and the
// link-state file beside the log (drive/link_state.h) all say what this says, so a change is
// told once and alike everywhere.
//
// A poll is sound when it brought a record whose header and checksum are right; a record with
// a bad checksum is kept in the log, but is a fault here. One bad poll among sound ones is no
// change: the link counts as faulty after kPollsForFault polls in a row without a sound reply,
// and the fault named is that of the last of them. Once faulty, the fault is named anew only
// when another verdict has held for kPollsForFault polls in a row, so a line whose replies are
// cut at a different byte each time, or now cut and now garbled, is one fault and not a line
// per poll. The first sound reply ends a fault at once, and a device that goes is told at once.
//
// Pure: what each poll brought goes in, the condition comes out; no clock inside.

#include <cstdint>
#include <optional>

#include "aldl/frames.h"
#include "aldl/link_judge.h"
#include "drive/link_state.h"

namespace logger {

inline constexpr int kPollsForFault = 3;

// What one poll brought.
enum class PollResult { kRecord, kNothing, kNoDevice };

struct PollSeen {
  PollResult result = PollResult::kNothing;
  // kOk only for a sound record; else the poll's fault (for a record, from its own bytes).
  aldl::Verdict verdict = aldl::Verdict::kEchoNoReply;
  std::size_t reply_bytes = 0;  // with kReplyCutShort
  // False for a poll that a key or a stop ended: the line is not to blame for it.
  bool judged = true;
};

// The verdict of one poll: the judge's, except that a record stands for itself (the judge may
// blame noise before a reply the receiver found whole).
PollSeen poll_seen(bool record, bool line_open, const aldl::Message4Frame& frame,
                   const aldl::Judgement& judged);

struct Condition {
  drive::LinkCondition kind = drive::LinkCondition::kWaiting;
  aldl::Verdict fault = aldl::Verdict::kOk;  // with kFault
  std::size_t reply_bytes = 0;               // with kFault and kReplyCutShort
  bool operator==(const Condition&) const = default;
};

class LinkWatch {
 public:
  // Takes one poll; true when the condition changed with it.
  bool add(const PollSeen& poll);

  const Condition& condition() const { return now_; }
  // The condition before the last change.
  const Condition& before() const { return before_; }
  // Polls in a row without a sound reply, up to and including the last one.
  std::uint64_t polls_without_sound() const { return without_sound_; }
  // At the last change to sound: the polls without a sound reply before it.
  std::uint64_t polls_before_sound() const { return before_sound_; }
  // A sound reply came at some time in this run.
  bool had_sound() const { return had_sound_; }

 private:
  void change(const Condition& to);

  Condition now_;
  Condition before_;
  std::uint64_t without_sound_ = 0;
  std::uint64_t before_sound_ = 0;
  bool had_sound_ = false;
  // The verdict of the last polls in a row without a sound reply, and how many had it.
  aldl::Verdict run_verdict_ = aldl::Verdict::kOk;
  int run_length_ = 0;
  // Polls in a row that brought a fault (neither a sound reply nor the device's absence).
  int faults_ = 0;
};

}  // namespace logger

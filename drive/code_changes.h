#pragma once
// What happened to the stored codes between two sound replies of the controller: a code was
// stored (a slot holds a code the reply before did not), counted again (its occurrence counter
// moved) or is gone (cleared, or pushed out). With every slot taken, a code stored anew shows only
// as the last stored code: that is a code stored too, without a counter (0). The first/last-seen
// counters, the flags and the velocity are no change of a code. Codes are told apart by their code
// byte, so an unlisted byte is a code of its own; a byte in two slots counts once, at its first
// slot.
//
// CodeHistory follows a run: its first sound reply is what was stored before the run began,
// every sound reply whose memory differs from the last sound one is compared with it, and a
// damaged reply changes nothing (drive::SoundChanges decides which records are changes).

#include <cstdint>
#include <string_view>
#include <vector>

#include "drive/log_scanner.h"
#include "drive/time_index.h"
#include "dtc/stored_dtc.h"

namespace drive {

enum class CodeChangeKind { stored, counted, gone };

struct CodeChange {
  CodeChangeKind kind = CodeChangeKind::stored;
  std::uint8_t code_byte = dtc::kEmptyCodeByte;
  unsigned occurrences_before = 0;  // 0 for a code stored
  unsigned occurrences_after = 0;   // 0 for a code gone
  bool operator==(const CodeChange&) const = default;
};

// "code_stored", "code_counted", "code_gone": the keys of machine-readable output.
std::string_view code_change_key(CodeChangeKind kind);

// Appends the changes from `before` to `after`: stored and counted in the slot order of
// `after`, a new last code that no slot holds, then those gone in the slot order of `before`.
// Nothing when the codes and their counters are the same.
void code_changes(const dtc::StoredDtcRecord& before, const dtc::StoredDtcRecord& after,
                  std::vector<CodeChange>& out);

class CodeHistory {
 public:
  // A run's changes are few (each needs the controller to store or clear something); a log
  // that holds more, a damaged one, keeps the first kMaxEvents and counts the rest.
  static constexpr std::size_t kMaxEvents = 1000;

  struct Event {
    std::uint64_t record = 0;  // 1-based
    TimeEntry entry;           // its time index entry (all zero without one)
    CodeChange change;
  };

  // Every record of the run, in log order.
  void add(const LogRecord& r, const TimeEntry& e);

  // The memory of the run's first sound reply: the codes stored before it began. Null when the
  // run had no sound reply.
  const dtc::StoredDtcRecord* basis() const { return have_basis_ ? &basis_ : nullptr; }
  std::uint64_t basis_record() const { return basis_record_; }
  const std::vector<Event>& events() const { return events_; }
  std::uint64_t events_left_out() const { return left_out_; }

 private:
  SoundChanges sound_;
  dtc::StoredDtcRecord basis_{};
  dtc::StoredDtcRecord last_{};
  bool have_basis_ = false;
  std::uint64_t basis_record_ = 0;
  std::vector<Event> events_;
  std::vector<CodeChange> scratch_;
  std::uint64_t left_out_ = 0;
};

}  // namespace drive

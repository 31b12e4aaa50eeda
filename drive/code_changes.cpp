#include "drive/code_changes.h"

#include <algorithm>
#include <array>

namespace drive {
namespace {

// The slots that hold a code, each code byte once.
struct Held {
  std::array<const dtc::DtcSlot*, dtc::kDtcSlotCount> slots{};
  std::size_t size = 0;
  const dtc::DtcSlot* find(std::uint8_t code_byte) const {
    for (std::size_t i = 0; i < size; ++i)
      if (slots[i]->code_byte == code_byte) return slots[i];
    return nullptr;
  }
};

Held held(const dtc::StoredDtcRecord& r) {
  Held h;
  for (const dtc::DtcSlot& s : r.slots)
    if (s.code_byte != dtc::kEmptyCodeByte && h.find(s.code_byte) == nullptr)
      h.slots[h.size++] = &s;
  return h;
}

}  // namespace

std::string_view code_change_key(CodeChangeKind kind) {
  switch (kind) {
    case CodeChangeKind::stored:
      return "code_stored";
    case CodeChangeKind::counted:
      return "code_counted";
    case CodeChangeKind::gone:
      return "code_gone";
  }
  return "";
}

void code_changes(const dtc::StoredDtcRecord& before, const dtc::StoredDtcRecord& after,
                  std::vector<CodeChange>& out) {
  const Held was = held(before);
  const Held now = held(after);
  for (std::size_t i = 0; i < now.size; ++i) {
    const dtc::DtcSlot& s = *now.slots[i];
    const dtc::DtcSlot* old = was.find(s.code_byte);
    if (old == nullptr) {
      out.push_back({CodeChangeKind::stored, s.code_byte, 0, s.occurrences});
    } else if (old->occurrences != s.occurrences) {
      out.push_back({CodeChangeKind::counted, s.code_byte, old->occurrences, s.occurrences});
    }
  }
  // With every slot taken, a new code shows only as the last stored one (no counter of its own).
  const std::uint8_t last = after.last_code_byte;
  if (last != dtc::kEmptyCodeByte && last != before.last_code_byte && now.find(last) == nullptr &&
      was.find(last) == nullptr)
    out.push_back({CodeChangeKind::stored, last, 0, 0});
  for (std::size_t i = 0; i < was.size; ++i) {
    const dtc::DtcSlot& s = *was.slots[i];
    if (now.find(s.code_byte) == nullptr)
      out.push_back({CodeChangeKind::gone, s.code_byte, s.occurrences, 0});
  }
}

void CodeHistory::add(const LogRecord& r, const TimeEntry& e) {
  if (!sound_.change(r)) return;
  const dtc::StoredDtcRecord now = dtc::decode_stored_dtcs(r.frame());
  if (!have_basis_) {
    basis_ = now;
    basis_record_ = r.number;
    have_basis_ = true;
  } else {
    scratch_.clear();
    code_changes(last_, now, scratch_);
    for (const CodeChange& c : scratch_) {
      if (events_.size() < kMaxEvents) {
        events_.push_back({r.number, e, c});
      } else {
        ++left_out_;
      }
    }
  }
  last_ = now;
}

}  // namespace drive

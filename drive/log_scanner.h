#pragma once
// Splits a recorded log into its 38-byte records as the bytes stream in, in chunks of any size.
//
// A log is records of 38 bytes back to back from offset 0, with no file header. Whole records
// are looked at where they lie in the caller's chunk; only a record split between two chunks is
// gathered in a 38-byte buffer, so memory is constant whatever the log's size. What that buffer
// still holds when the input has ended is the incomplete tail (a write cut short by a full disk
// or a pulled cable). For every record the scanner works out what a reader of the log needs
// besides the decoded codes: is the header F9 78 01 04, do the 38 bytes sum to 0 modulo 256,
// and did the stored-DTC memory (frame bytes 13..36) change since the record before.
//
// A record is sound when its header and its checksum are right: only a sound record is news
// of what the controller holds. A damaged one (the line garbled or cut the reply, or another
// message came) is kept and shown for what it is, but its codes are not the controller's word.
//
// This is the dump's inner loop (a million records in a few milliseconds), hence the word-wise
// checksum and the comparisons of fixed size. The checksum is the frame rule's: all 38 bytes sum
// to 0 modulo 256.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "aldl/frames.h"

namespace drive {

// The stored-DTC memory: the five slots' four arrays and the last DTC, frame bytes 13..36.
inline constexpr std::size_t kMemoryFirst = 13;
inline constexpr std::size_t kMemoryLength = 24;

// The parts of that memory, as a change names them. Only the first three are the codes
// themselves (one stored, counted again or gone; another last code): the others move without
// a code changing (the starts counted since, the flags and the velocity stored with the last
// code).
enum class MemoryField : std::uint8_t {
  kCodes,          // the slots' code bytes, 13..17
  kOccurrences,    // 18..22
  kLastCode,       // 33
  kFirstSeen,      // the starts since each slot's code was first set, 23..27
  kLastSeen,       // ... last set, 28..32
  kLastStartsAgo,  // 36
  kFlags,          // 34
  kVelocity,       // 35
};
inline constexpr std::size_t kMemoryFieldCount = 8;
using MemoryFields = std::uint8_t;  // a set: bit (1 << field)
inline constexpr MemoryFields field_bit(MemoryField f) {
  return static_cast<MemoryFields>(1u << static_cast<unsigned>(f));
}
inline constexpr MemoryFields kCodeFields = field_bit(MemoryField::kCodes) |
                                            field_bit(MemoryField::kOccurrences) |
                                            field_bit(MemoryField::kLastCode);
inline constexpr MemoryFields kAllMemoryFields = 0xFF;

// The fields in which two frames' memories differ (frames at their 38-byte offsets).
inline MemoryFields changed_fields(const std::uint8_t* a, const std::uint8_t* b) {
  struct Span {
    std::uint8_t first, length;
    MemoryField field;
  };
  static constexpr Span kSpans[] = {
      {13, 5, MemoryField::kCodes},     {18, 5, MemoryField::kOccurrences},
      {23, 5, MemoryField::kFirstSeen}, {28, 5, MemoryField::kLastSeen},
      {33, 1, MemoryField::kLastCode},  {34, 1, MemoryField::kFlags},
      {35, 1, MemoryField::kVelocity},  {36, 1, MemoryField::kLastStartsAgo},
  };
  MemoryFields out = 0;
  for (const Span& s : kSpans)
    if (std::memcmp(a + s.first, b + s.first, s.length) != 0) out |= field_bit(s.field);
  return out;
}

// The field's key for programs (JSON and CSV), after the CSV's columns: "codes",
// "occurrences", "last_code", "first", "last", "last_starts_ago", "flags", "velocity_kmh".
inline const char* memory_field_key(MemoryField f) {
  static constexpr const char* kKeys[kMemoryFieldCount] = {
      "codes", "occurrences",     "last_code", "first",
      "last",  "last_starts_ago", "flags",     "velocity_kmh"};
  return kKeys[static_cast<std::size_t>(f)];
}

struct LogRecord {
  std::uint64_t number = 0;  // 1-based, as the viewer counts after "Nr:"
  std::uint64_t offset = 0;  // file offset of the record's first byte
  bool header_ok = false;
  bool checksum_ok = false;
  bool memory_changed = false;          // always true for the first record
  const std::uint8_t* bytes = nullptr;  // the record's 38 bytes, valid only during the call

  bool sound() const { return header_ok && checksum_ok; }

  aldl::Message4Frame frame() const {
    aldl::Message4Frame f;
    std::memcpy(f.data(), bytes, f.size());
    return f;
  }
};

// The bytes left over after the last whole record; length 0 means the log ends cleanly.
struct LogTail {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

namespace detail {
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// Adds the eight bytes of `w` into four 16-bit lanes.
constexpr std::uint64_t byte_pairs(std::uint64_t w) {
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
  return (w & kLow) + ((w >> 8) & kLow);
}
// The sum of four 16-bit lanes, modulo 256 (the multiply gathers them in the top lane).
constexpr unsigned fold_lanes(std::uint64_t lanes) {
  return static_cast<unsigned>((lanes * 0x0001000100010001ull) >> 48) & 0xFFu;
}
// Record bytes 0..11: the first word, and the next four bytes of the second.
constexpr std::uint64_t kLowHalf =
    std::endian::native == std::endian::little ? 0xFFFFFFFFull : ~0xFFFFFFFFull;
}  // namespace detail

// Compared as one word: a call to memcmp would cost more than the whole test.
inline bool header_ok(const std::uint8_t* record) {
  static_assert(aldl::kMessage4HeaderLength == 4);
  std::uint32_t have;
  std::uint32_t want;
  std::memcpy(&have, record, sizeof have);
  std::memcpy(&want, aldl::kMessage4Header.data(), sizeof want);
  return have == want;
}

// Whether one record looked at on its own is sound: the right header, and its 38 bytes sum
// to 0 modulo 256.
inline bool sound_record(const std::uint8_t* record) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < aldl::kMessage4Length; ++i) sum += record[i];
  return header_ok(record) && (sum & 0xFFu) == 0;
}

inline bool same_memory(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a + kMemoryFirst, b + kMemoryFirst, kMemoryLength) == 0;
}

class LogScanner {
 public:
  // Calls on_record(const LogRecord&) for every record completed by `bytes`, in log order.
  template <class OnRecord>
  void feed(std::span<const std::uint8_t> bytes, OnRecord&& on_record) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    if (held_ > 0) {
      const std::uint8_t* const split = complete_split(p, end);
      if (split == nullptr) return;
      emit(split, on_record);
    }
    for (; end - p >= static_cast<std::ptrdiff_t>(aldl::kMessage4Length);
         p += aldl::kMessage4Length)
      emit(p, on_record);
    held_ = static_cast<std::size_t>(end - p);
    if (held_ > 0) std::memcpy(split_.data(), p, held_);  // p may be null for an empty feed
  }

  // As feed(), but calls on_record only for the records a summary has to look at: the first,
  // every one with a bad header or checksum or a memory other than the record before's, and
  // the one after each damaged record (so that the reader sees where sound records resume).
  // The plain repeats between them are only counted (records() still counts every record),
  // in a loop that does little more than compare them with the record before.
  template <class OnRecord>
  void feed_unusual(std::span<const std::uint8_t> bytes, OnRecord&& on_record) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    if (held_ > 0) {
      const std::uint8_t* const split = complete_split(p, end);
      if (split == nullptr) return;
      if (seen_ && !after_damaged_ && skip_plain(split, split + aldl::kMessage4Length) != split) {
        ++records_;
      } else {
        emit(split, on_record);
      }
    }
    for (;;) {
      if (seen_ && !after_damaged_) {
        const std::uint8_t* const q = skip_plain(p, end);
        records_ += static_cast<std::size_t>(q - p) / aldl::kMessage4Length;
        p = q;
      }
      if (end - p < static_cast<std::ptrdiff_t>(aldl::kMessage4Length)) break;
      emit(p, on_record);
      p += aldl::kMessage4Length;
    }
    held_ = static_cast<std::size_t>(end - p);
    if (held_ > 0) std::memcpy(split_.data(), p, held_);  // p may be null for an empty feed
  }

  std::uint64_t records() const { return records_; }
  // Reads a part of a log: the next record fed is record `record` (1-based) at its own offset,
  // and the first one fed counts as changed. Only before the first feed.
  void start_at(std::uint64_t record) { records_ = record - 1; }
  // The partial record held now; after the last feed, the log's incomplete tail.
  LogTail tail() const { return {records_ * aldl::kMessage4Length, held_}; }

 private:
  // Completes the record split across chunks with the bytes from `p` on, moving `p` past
  // them; returns the whole record, or nullptr when `p..end` was too short to complete it.
  const std::uint8_t* complete_split(const std::uint8_t*& p, const std::uint8_t* end) {
    const std::size_t take =
        std::min(aldl::kMessage4Length - held_, static_cast<std::size_t>(end - p));
    std::memcpy(split_.data() + held_, p, take);
    held_ += take;
    p += take;
    if (held_ < aldl::kMessage4Length) return nullptr;
    held_ = 0;
    return split_.data();
  }

  // The memory is kept as three words, compared with the next record's in place. Its bytes'
  // sum is kept too: while the memory repeats, only the other 14 bytes need adding up for the
  // checksum, which makes the usual record about half the work.
  struct Memory {
    std::uint64_t words[3];
    bool operator==(const Memory&) const = default;
  };
  static Memory memory_of(const std::uint8_t* p) {
    return {{detail::load64(p + kMemoryFirst), detail::load64(p + kMemoryFirst + 8),
             detail::load64(p + kMemoryFirst + 16)}};
  }
  static std::uint64_t memory_lanes(const Memory& m) {
    using detail::byte_pairs;
    return byte_pairs(m.words[0]) + byte_pairs(m.words[1]) + byte_pairs(m.words[2]);
  }
  // Bytes 0..12 and 37 in 16-bit lanes. With the memory's lanes added, no lane sums more
  // than 12 bytes, so the lanes cannot overflow and folding them is exact.
  static std::uint64_t other_lanes(const std::uint8_t* p) {
    using detail::byte_pairs;
    return byte_pairs(detail::load64(p)) + byte_pairs(detail::load64(p + 8) & detail::kLowHalf) +
           p[12] + p[37];
  }

  // Inlined at both calls, the whole-record one being the inner loop.
  template <class OnRecord>
  [[gnu::always_inline]] void emit(const std::uint8_t* p, OnRecord& on_record) {
    LogRecord r;
    r.number = ++records_;
    r.offset = (records_ - 1) * aldl::kMessage4Length;
    r.header_ok = header_ok(p);
    const Memory m = memory_of(p);
    r.memory_changed = !seen_ || !(m == memory_);
    seen_ = true;
    if (r.memory_changed) {
      memory_ = m;
      memory_lanes_ = memory_lanes(m);
    }
    r.checksum_ok = detail::fold_lanes(other_lanes(p) + memory_lanes_) == 0;
    after_damaged_ = !r.sound();
    r.bytes = p;
    on_record(static_cast<const LogRecord&>(r));
  }

  // The first record at or after `p` that is not a plain repeat of the record before it (or
  // the first that is not whole). A plain repeat has the good header and the memory of the
  // record before, so of its checksum only bytes 4..12 and 37 are left to add: one word and
  // two bytes onto the sum of the header and the memory, taken once for the run.
  const std::uint8_t* skip_plain(const std::uint8_t* p, const std::uint8_t* end) const {
    using detail::byte_pairs;
    std::uint32_t header;
    std::memcpy(&header, aldl::kMessage4Header.data(), sizeof header);
    const Memory memory = memory_;
    const std::uint64_t run_lanes = memory_lanes_ + byte_pairs(header);
    for (; end - p >= static_cast<std::ptrdiff_t>(aldl::kMessage4Length);
         p += aldl::kMessage4Length) {
      const std::uint64_t lanes = run_lanes + byte_pairs(detail::load64(p + 4)) + p[12] + p[37];
      if (!header_ok(p) || !(memory_of(p) == memory) || detail::fold_lanes(lanes) != 0) break;
    }
    return p;
  }

  aldl::Message4Frame split_{};  // a record split between chunks, or the tail
  Memory memory_{};              // of the record before
  std::uint64_t memory_lanes_ = 0;
  std::size_t held_ = 0;
  std::uint64_t records_ = 0;
  bool seen_ = false;           // a record was fed, so memory_ holds the one before
  bool after_damaged_ = false;  // the record before was not sound
};

// Tells the changes of the stored-DTC memory between sound records only. A damaged record is
// no news of the controller's memory: it is never a change, and the sound record after it is a
// change only when its memory differs from the last sound record's.
class SoundChanges {
 public:
  // For a sound record: whether its memory differs from the last sound record's (true for the
  // first one). False for a damaged record. Records must come in log order, every one, or as
  // LogScanner::feed_unusual hands them on.
  bool change(const LogRecord& r) {
    if (!r.sound()) {
      before_sound_ = false;
      return false;
    }
    // Right after a sound record, the scanner's own comparison with the record before holds.
    const bool known_same = have_ && before_sound_ && !r.memory_changed;
    before_sound_ = true;
    if (known_same || (have_ && same_memory(r.bytes, memory_.data()))) return false;
    fields_ = have_ ? changed_fields(memory_.data(), r.bytes) : kAllMemoryFields;
    std::memcpy(memory_.data() + kMemoryFirst, r.bytes + kMemoryFirst, kMemoryLength);
    first_ = !have_;
    have_ = true;
    return true;
  }
  // After change() said true: the fields that changed, and whether that was the first sound
  // record (which is no change of anything: every field counts as new).
  MemoryFields last_fields() const { return fields_; }
  bool last_was_first() const { return first_; }
  // Whether a record's memory differs from the last sound record's (true before any).
  bool differs(const LogRecord& r) const { return !have_ || !same_memory(r.bytes, memory_.data()); }
  // The fields in which a record's memory differs from the last sound record's (all before any).
  MemoryFields fields_against(const LogRecord& r) const {
    return have_ ? changed_fields(memory_.data(), r.bytes) : kAllMemoryFields;
  }
  bool any_sound() const { return have_; }
  // Forgets the last sound record: the next sound one is a change again.
  void reset() {
    have_ = false;
    before_sound_ = true;
  }

 private:
  aldl::Message4Frame memory_{};  // the last sound record's memory, at its frame offsets
  bool have_ = false;
  bool before_sound_ = true;
  MemoryFields fields_ = 0;
  bool first_ = false;
};

}  // namespace drive

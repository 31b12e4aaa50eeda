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
// This is the dump's inner loop (a million records in a few milliseconds), hence the word-wise
// checksum and the comparisons of fixed size.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "aldl/frames.h"

namespace dtcdump {

// The stored-DTC memory: the five slots' four arrays and the last DTC, frame bytes 13..36.
inline constexpr std::size_t kMemoryFirst = 13;
inline constexpr std::size_t kMemoryLength = 24;

struct LogRecord {
  std::uint64_t number = 0;  // 1-based, as the viewer counts after "Nr:"
  std::uint64_t offset = 0;  // file offset of the record's first byte
  bool header_ok = false;
  bool checksum_ok = false;
  bool memory_changed = false;          // always true for the first record
  const std::uint8_t* bytes = nullptr;  // the record's 38 bytes, valid only during the call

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
inline std::uint64_t byte_pairs(std::uint64_t w) {
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
  return (w & kLow) + ((w >> 8) & kLow);
}
}  // namespace detail

inline bool header_ok(const std::uint8_t* record) {
  return std::memcmp(record, aldl::kMessage4Header.data(), aldl::kMessage4HeaderLength) == 0;
}

// The frame rule's checksum: all 38 bytes sum to 0 modulo 256. The sum is taken eight bytes at
// a time in 16-bit lanes; 38 x 255 fits a lane's 16 bits, so folding the lanes is exact.
inline bool checksum_ok(const std::uint8_t* record) {
  using detail::byte_pairs;
  using detail::load64;
  // Bytes 30..37 overlap the fourth word by two bytes; those two are masked off.
  constexpr std::uint64_t kDropFirstTwo =
      std::endian::native == std::endian::little ? ~0xFFFFull : ~(0xFFFFull << 48);
  const std::uint64_t lanes = byte_pairs(load64(record)) + byte_pairs(load64(record + 8)) +
                              byte_pairs(load64(record + 16)) + byte_pairs(load64(record + 24)) +
                              byte_pairs(load64(record + 30) & kDropFirstTwo);
  return ((lanes * 0x0001000100010001ull) >> 48 & 0xFFu) == 0;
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
    if (held_ > 0) {  // finish the record split across chunks
      const std::size_t take =
          std::min(aldl::kMessage4Length - held_, static_cast<std::size_t>(end - p));
      std::memcpy(split_.data() + held_, p, take);
      held_ += take;
      p += take;
      if (held_ < aldl::kMessage4Length) return;
      held_ = 0;
      emit(split_.data(), on_record);
      keep_previous(split_.data());
    }
    const std::uint8_t* last = nullptr;
    for (; end - p >= static_cast<std::ptrdiff_t>(aldl::kMessage4Length);
         p += aldl::kMessage4Length) {
      emit(p, on_record);
      last = p;
    }
    if (last) keep_previous(last);
    held_ = static_cast<std::size_t>(end - p);
    std::memcpy(split_.data(), p, held_);
  }

  std::uint64_t records() const { return records_; }
  // The partial record held now; after the last feed, the log's incomplete tail.
  LogTail tail() const { return {records_ * aldl::kMessage4Length, held_}; }

 private:
  template <class OnRecord>
  void emit(const std::uint8_t* p, OnRecord& on_record) {
    LogRecord r;
    r.number = ++records_;
    r.offset = (records_ - 1) * aldl::kMessage4Length;
    r.header_ok = header_ok(p);
    r.checksum_ok = checksum_ok(p);
    r.memory_changed = previous_ == nullptr || !same_memory(p, previous_);
    r.bytes = p;
    previous_ = p;
    on_record(static_cast<const LogRecord&>(r));
  }

  // The record before the next one must outlive the caller's chunk.
  void keep_previous(const std::uint8_t* p) {
    std::memcpy(previous_copy_.data(), p, aldl::kMessage4Length);
    previous_ = previous_copy_.data();
  }

  aldl::Message4Frame split_{};          // a record split between chunks, or the tail
  aldl::Message4Frame previous_copy_{};  // the last record of the chunk before
  const std::uint8_t* previous_ = nullptr;
  std::size_t held_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace dtcdump

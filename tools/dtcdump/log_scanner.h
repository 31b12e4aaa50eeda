#pragma once
// Splits a recorded log into its 38-byte records as the bytes stream in, in chunks of any size.
//
// A log is records of 38 bytes back to back from offset 0, with no file header. The scanner
// holds at most one partial record between chunks, so its memory is constant whatever the log's
// size; what it still holds when the input has ended is the incomplete tail (a write cut short
// by a full disk or a pulled cable). For every record it works out what a reader of the log
// needs besides the decoded codes: is the header F9 78 01 04, do the 38 bytes sum to 0 modulo
// 256, and did the stored-DTC memory (frame bytes 13..36) change since the record before.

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
  bool memory_changed = false;  // always true for the first record
  const aldl::Message4Frame* frame = nullptr;
};

// The bytes left over after the last whole record; length 0 means the log ends cleanly.
struct LogTail {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

inline bool header_ok(const aldl::Message4Frame& f) {
  return std::memcmp(f.data(), aldl::kMessage4Header.data(), aldl::kMessage4HeaderLength) == 0;
}

// The frame rule's checksum: all 38 bytes sum to 0 modulo 256.
inline bool checksum_ok(const aldl::Message4Frame& f) {
  unsigned sum = 0;
  for (std::uint8_t b : f) sum += b;
  return (sum & 0xFFu) == 0;
}

inline bool same_memory(const aldl::Message4Frame& a, const aldl::Message4Frame& b) {
  return std::memcmp(a.data() + kMemoryFirst, b.data() + kMemoryFirst, kMemoryLength) == 0;
}

class LogScanner {
 public:
  // Calls on_record(const LogRecord&) for every record completed by `bytes`, in log order. The
  // record's frame is valid only during the call.
  template <class OnRecord>
  void feed(std::span<const std::uint8_t> bytes, OnRecord&& on_record) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      aldl::Message4Frame& f = frames_[current_];
      const std::size_t take = std::min(aldl::kMessage4Length - held_, bytes.size() - i);
      std::memcpy(f.data() + held_, bytes.data() + i, take);
      held_ += take;
      i += take;
      if (held_ < aldl::kMessage4Length) break;
      held_ = 0;
      LogRecord r;
      r.number = ++records_;
      r.offset = (records_ - 1) * aldl::kMessage4Length;
      r.header_ok = header_ok(f);
      r.checksum_ok = checksum_ok(f);
      r.memory_changed = records_ == 1 || !same_memory(f, frames_[current_ ^ 1]);
      r.frame = &f;
      on_record(static_cast<const LogRecord&>(r));
      current_ ^= 1;
    }
  }

  std::uint64_t records() const { return records_; }
  // The partial record held now; after the last feed, the log's incomplete tail.
  LogTail tail() const { return {records_ * aldl::kMessage4Length, held_}; }

 private:
  aldl::Message4Frame frames_[2]{};  // the record being filled and the one before it
  unsigned current_ = 0;
  std::size_t held_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace dtcdump

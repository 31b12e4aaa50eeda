#pragma once
// Capture times as text, in the local time zone (TZ), to the millisecond:
//   text  "2026-12-22 19:43:09.123"
//   iso   "2026-12-22T19:43:09.123+01:00" (ISO 8601 with the zone's offset at that moment)
// A log's records come a few dozen a second, so the date, clock and offset of the last second
// asked for are kept and only the milliseconds are written anew (and on to another second of
// the same minute, only the seconds' digits). The zone's offset is asked of
// the C library once per quarter of an hour: when it is the same at both ends of the quarter,
// it holds for all of it (no zone changes its offset twice within 15 minutes); otherwise each
// second of that quarter is asked on its own. The date follows from the local seconds.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace drive {

class TimeText {
 public:
  // Room that put_text and put_iso may use.
  static constexpr std::size_t kMaxLength = 48;

  // Write at `p` and return the end; `p` must have room for kMaxLength characters.
  char* put_text(char* p, std::int64_t time_us) { return put(p, false, time_us); }
  char* put_iso(char* p, std::int64_t time_us) { return put(p, true, time_us); }
  // The microseconds as a whole number ("1780308000061000"), from the second's digits kept.
  char* put_micros(char* p, std::int64_t time_us) {
    const auto into = static_cast<std::uint64_t>(time_us - second_us_);
    if (!loaded_ || into >= 1'000'000 || digits_second_ != second_ || second_ <= 0)
      return put_micros_loading(p, time_us);
    std::memcpy(p, second_digits_, sizeof second_digits_);
    p += second_digits_length_;
    const auto ms = static_cast<unsigned>(into / 1000);
    std::memcpy(p, &kThreeDigits[ms], sizeof(std::uint32_t));
    std::memcpy(p + 3, &kThreeDigits[into - ms * 1000], sizeof(std::uint32_t));
    return p + 6;
  }

  // "000" to "999" in the first three bytes of a word, the fourth 0; and the fourth alone:
  // a text's milliseconds are put in as (word & kFourthByte) | kThreeDigits[ms].
  static const std::array<std::uint32_t, 1000> kThreeDigits;
  static constexpr std::uint32_t kFourthByte =
      std::bit_cast<std::uint32_t>(std::array<unsigned char, 4>{0, 0, 0, 0xFF});

  void append_text(std::string& out, std::int64_t time_us);
  void append_iso(std::string& out, std::int64_t time_us);
  // A length of time: "0:10:01.333" (hours, minutes, seconds and milliseconds).
  static void append_length(std::string& out, std::int64_t length_us);

 private:
  void load(std::int64_t second);
  long offset_at(std::int64_t second);
  // Copies the second's template (a fixed size: a few moves, no call) and puts in the
  // milliseconds as one word from a table. Inline: the formats call it for every record.
  char* put(char* p, bool iso, std::int64_t time_us) {
    const auto into = static_cast<std::uint64_t>(time_us - second_us_);
    if (!loaded_ || into >= 1'000'000) return put_loading(p, iso, time_us);
    const char* const t = iso ? iso_ : text_;
    std::memcpy(p, t, kMaxLength);
    // The template's "000" and the byte after it, with the three digits put in their place.
    std::uint32_t word;
    std::memcpy(&word, t + millis_at_, sizeof word);
    word = (word & kFourthByte) | kThreeDigits[into / 1000];
    std::memcpy(p + millis_at_, &word, sizeof word);
    return p + (iso ? iso_length_ : text_length_);
  }
  char* put_loading(char* p, bool iso, std::int64_t time_us);
  char* put_micros_loading(char* p, std::int64_t time_us);

  bool loaded_ = false;
  std::int64_t second_ = 0;
  std::int64_t second_us_ = 0;
  // "YYYY-MM-DD HH:MM:SS.000" and "YYYY-MM-DDTHH:MM:SS.000+01:00" of second_; the
  // milliseconds stand at millis_at_ in both.
  char text_[kMaxLength] = {};
  char iso_[kMaxLength] = {};
  std::size_t text_length_ = 0;
  std::size_t iso_length_ = 0;
  std::size_t millis_at_ = 0;
  // second_ in decimal for put_micros, made when it asks (when second_ is above 0).
  std::int64_t digits_second_ = 0;
  char second_digits_[24] = {};
  std::size_t second_digits_length_ = 0;
  static constexpr std::int64_t kQuarter = 900;  // seconds
  bool quarter_known_ = false;
  std::int64_t quarter_start_ = 0;  // the quarter's first second
  bool quarter_uniform_ = false;
  long quarter_offset_ = 0;
  std::int64_t minute_start_ = 0;  // the template's minute, in local seconds since 1970
};

}  // namespace drive

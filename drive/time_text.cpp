#include "drive/time_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>

namespace drive {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Rounds down where plain division rounds toward zero: -1 microsecond belongs to second -1,
// leaving a remainder of 999999 instead of a negative one.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The width is a minimum and leaves out the sign: 7 in width 2 gives 07, a five-digit year stays
// whole.
char* put_padded(char* p, long v, int width) {
  char buf[24];
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  for (int digits = static_cast<int>(end - buf); digits < width; ++digits) *p++ = '0';
  for (const char* q = buf; q < end; ++q) *p++ = *q;
  return p;
}

long zone_offset(std::int64_t second) {
  const auto t = static_cast<std::time_t>(second);
  std::tm tm{};
  return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

// Year, month, day of a count of days since 1970-01-01 (the proleptic Gregorian calendar).
void civil_from_days(std::int64_t z, long& year, unsigned& month, unsigned& day) {
  // Counts from 0000-03-01 instead, so a leap day ends its year. Day 0 becomes 719468: era 4, year
  // 369 of it, day 306, which comes out as 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so January is 10 and February 11; both belong to the next
  // calendar year, hence the 1 added below.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Bytes in memory order as a word, so that the tables hold the same text on any host.
constexpr std::uint32_t word_of(char a, char b, char c, char d) {
  return std::bit_cast<std::uint32_t>(std::array<char, 4>{a, b, c, d});
}

constexpr std::array<std::uint32_t, 1000> three_digit_words() {
  std::array<std::uint32_t, 1000> words{};
  for (unsigned n = 0; n < 1000; ++n) {
    words[n] = word_of(static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                       static_cast<char>('0' + n % 10), 0);
  }
  return words;
}

}  // namespace

const std::array<std::uint32_t, 1000> TimeText::kThreeDigits = three_digit_words();

long TimeText::offset_at(std::int64_t second) {
  const std::int64_t start = floor_div(second, kQuarter) * kQuarter;
  if (!quarter_known_ || start != quarter_start_) {
    quarter_known_ = true;
    quarter_start_ = start;
    quarter_offset_ = zone_offset(start);
    quarter_uniform_ = zone_offset(start + kQuarter - 1) == quarter_offset_;
  }
  return quarter_uniform_ ? quarter_offset_ : zone_offset(second);
}

void TimeText::load(std::int64_t second) {
  loaded_ = true;
  second_ = second;
  second_us_ = second * kMicrosPerSecond;
  // Within the same quarter (of one offset) and the same local minute, only the seconds'
  // digits change: a few comparisons, where the whole text takes a calendar and divisions.
  if (quarter_known_ && quarter_uniform_ && second >= quarter_start_ &&
      second < quarter_start_ + kQuarter) {
    // Counted in local seconds from the template's minute; a negative result or 60 and up needs a
    // new template.
    const std::int64_t into_minute = second + quarter_offset_ - minute_start_;
    if (into_minute >= 0 && into_minute < 60) {
      const auto s = static_cast<unsigned>(into_minute);
      // Three back from the milliseconds are the seconds' two digits and the point, at the same
      // place in both templates.
      text_[millis_at_ - 3] = iso_[millis_at_ - 3] = static_cast<char>('0' + s / 10);
      text_[millis_at_ - 2] = iso_[millis_at_ - 2] = static_cast<char>('0' + s % 10);
      return;
    }
  }
  const long off = offset_at(second);
  const std::int64_t local = second + off;
  const std::int64_t days = floor_div(local, 86400);
  const auto of_day = static_cast<long>(local - days * 86400);
  minute_start_ = local - of_day % 60;
  long year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  char* p = text_;
  p = put_padded(p, year, 4);
  *p++ = '-';
  p = put_padded(p, month, 2);
  *p++ = '-';
  p = put_padded(p, day, 2);
  *p++ = ' ';
  p = put_padded(p, of_day / 3600, 2);
  *p++ = ':';
  p = put_padded(p, of_day / 60 % 60, 2);
  *p++ = ':';
  p = put_padded(p, of_day % 60, 2);
  *p++ = '.';
  // Measured, not fixed at 20, since a year may take more than four characters.
  millis_at_ = static_cast<std::size_t>(p - text_);
  p = std::copy_n("000", 3, p);
  text_length_ = static_cast<std::size_t>(p - text_);
  std::memcpy(iso_, text_, text_length_);
  iso_[millis_at_ - 10] = 'T';
  // An offset of -12600 seconds gives 210 minutes, written -03:30; odd seconds are dropped.
  const long minutes = (off < 0 ? -off : off) / 60;
  char* o = iso_ + text_length_;
  *o++ = off < 0 ? '-' : '+';
  o = put_padded(o, minutes / 60, 2);
  *o++ = ':';
  o = put_padded(o, minutes % 60, 2);
  iso_length_ = static_cast<std::size_t>(o - iso_);
}

char* TimeText::put_loading(char* p, bool iso, std::int64_t time_us) {
  load(floor_div(time_us, kMicrosPerSecond));
  return put(p, iso, time_us);
}

char* TimeText::put_micros_loading(char* p, std::int64_t time_us) {
  if (!loaded_ || static_cast<std::uint64_t>(time_us - second_us_) >= kMicrosPerSecond)
    load(floor_div(time_us, kMicrosPerSecond));
  // At or below zero, joining second and remainder fails: -1 would read -1999999, and 5 would read
  // 0000005.
  if (second_ <= 0) return std::to_chars(p, p + 24, time_us).ptr;  // no digits to keep
  digits_second_ = second_;
  second_digits_length_ = static_cast<std::size_t>(
      std::to_chars(second_digits_, second_digits_ + sizeof second_digits_, second_).ptr -
      second_digits_);
  return put_micros(p, time_us);
}

void TimeText::append_text(std::string& out, std::int64_t time_us) {
  char buf[kMaxLength];
  out.append(buf, put_text(buf, time_us));
}

void TimeText::append_iso(std::string& out, std::int64_t time_us) {
  char buf[kMaxLength];
  out.append(buf, put_iso(buf, time_us));
}

void TimeText::append_length(std::string& out, std::int64_t length_us) {
  if (length_us < 0) {
    out.push_back('-');
    length_us = -length_us;
  }
  // Cut, not rounded: 601333999 microseconds print as 0:10:01.333. Hours have no upper limit and
  // do not turn into days.
  const std::int64_t ms = length_us / 1000;
  char buf[48];
  char* p = buf;
  p = put_padded(p, static_cast<long>(ms / 3'600'000), 1);
  *p++ = ':';
  p = put_padded(p, static_cast<long>(ms / 60'000 % 60), 2);
  *p++ = ':';
  p = put_padded(p, static_cast<long>(ms / 1000 % 60), 2);
  *p++ = '.';
  p = put_padded(p, static_cast<long>(ms % 1000), 3);
  out.append(buf, p);
}

}  // namespace drive

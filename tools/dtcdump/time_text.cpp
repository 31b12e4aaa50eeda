/*
 * Turns microsecond times into text through one path: both styles go through put_date_time, which
 * calls load when the second differs from the cached one, then copies the cached text and adds
 * milliseconds. The ISO style appends the offset that the same load produced. Formatting changes
 * the cache, so threads sharing an object need a lock.
 */
#include "tools/dtcdump/time_text.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace dtcdump {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Rounds down where plain division rounds towards zero: -1 microsecond falls in second -1, not 0,
// which leaves 999 milliseconds rather than a negative remainder.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

char* put_padded(char* p, long v, int width) {
  char buf[24];
  if (v < 0) {
    *p++ = '-';
    v = -v;
  }
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  // The width is a minimum: longer numbers are written in full, and a minus sign is not counted.
  for (int digits = static_cast<int>(end - buf); digits < width; ++digits) *p++ = '0';
  for (const char* q = buf; q < end; ++q) *p++ = *q;
  return p;
}

}  // namespace

void TimeText::load(std::int64_t second) {
  loaded_ = true;
  second_ = second;
  const auto t = static_cast<std::time_t>(second);
  std::tm tm{};
  // If local conversion fails, UTC is used and the offset reads +00:00.
  if (localtime_r(&t, &tm) == nullptr) gmtime_r(&t, &tm);
  char* p = date_time_;
  p = put_padded(p, tm.tm_year + 1900L, 4);
  *p++ = '-';
  p = put_padded(p, tm.tm_mon + 1, 2);
  *p++ = '-';
  p = put_padded(p, tm.tm_mday, 2);
  *p++ = ' ';
  p = put_padded(p, tm.tm_hour, 2);
  *p++ = ':';
  p = put_padded(p, tm.tm_min, 2);
  *p++ = ':';
  p = put_padded(p, tm.tm_sec, 2);
  date_time_length_ = static_cast<std::size_t>(p - date_time_);
  const long off = tm.tm_gmtoff;
  // The sign is taken off before dividing, so -12600 seconds gives 210 minutes and then -03:30.
  const long minutes = (off < 0 ? -off : off) / 60;
  char* o = offset_;
  *o++ = off < 0 ? '-' : '+';
  o = put_padded(o, minutes / 60, 2);
  *o++ = ':';
  o = put_padded(o, minutes % 60, 2);
  offset_length_ = static_cast<std::size_t>(o - offset_);
}

char* TimeText::put_date_time(char* p, std::int64_t time_us, char separator) {
  const std::int64_t second = floor_div(time_us, kMicrosPerSecond);
  if (!loaded_ || second != second_) load(second);
  std::memcpy(p, date_time_, date_time_length_);
  // The clock takes the last eight characters, so counting from the end finds the separator
  // whatever the length of the year.
  p[date_time_length_ - 9] = separator;
  p += date_time_length_;
  const auto ms = static_cast<unsigned>((time_us - second * kMicrosPerSecond) / 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + ms / 100);
  *p++ = static_cast<char>('0' + ms / 10 % 10);
  *p++ = static_cast<char>('0' + ms % 10);
  return p;
}

char* TimeText::put_text(char* p, std::int64_t time_us) {
  return put_date_time(p, time_us, ' ');
}

char* TimeText::put_iso(char* p, std::int64_t time_us) {
  p = put_date_time(p, time_us, 'T');
  // Must follow put_date_time, which makes offset_ belong to this second.
  std::memcpy(p, offset_, offset_length_);
  return p + offset_length_;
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
  const std::int64_t ms = length_us / 1000;
  char buf[48];
  char* p = buf;
  // Hours don't wrap into days: 90,061,500 ms becomes 25:01:01.500.
  p = put_padded(p, static_cast<long>(ms / 3'600'000), 1);
  *p++ = ':';
  p = put_padded(p, static_cast<long>(ms / 60'000 % 60), 2);
  *p++ = ':';
  p = put_padded(p, static_cast<long>(ms / 1000 % 60), 2);
  *p++ = '.';
  p = put_padded(p, static_cast<long>(ms % 1000), 3);
  out.append(buf, p);
}

}  // namespace dtcdump

#pragma once
// Small appenders for the output formats: whole numbers, right-justified fields, the ABS
// reference velocity and JSON strings, written straight into the output buffer without locale
// or streams (the dump's speed rests on these).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace drive {

inline void append_uint(std::string& out, std::uint64_t v) {
  char buf[20];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

inline void append_int(std::string& out, std::int64_t v) {
  char buf[21];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// `s` right-justified in a field of `width` characters; a longer `s` is written whole.
inline void append_field(std::string& out, std::string_view s, std::size_t width) {
  if (s.size() < width) out.append(width - s.size(), ' ');
  out.append(s);
}

inline void append_uint_field(std::string& out, std::uint64_t v, std::size_t width) {
  char buf[20];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  append_field(out, std::string_view(buf, static_cast<std::size_t>(end - buf)), width);
}

// The exact velocity in km/h (1.75 per count): "0", "3.5", "28", "446.25".
inline void append_kmh(std::string& out, std::uint8_t velocity_byte) {
  const unsigned quarters = velocity_byte * 7u;  // km/h x 4
  append_uint(out, quarters / 4);
  static constexpr std::string_view kFraction[] = {"", ".25", ".5", ".75"};
  out.append(kFraction[quarters % 4]);
}

// The velocity as the viewer's report shows it: to the nearest whole km/h, halves away from 0.
constexpr unsigned rounded_kmh(std::uint8_t velocity_byte) {
  return (velocity_byte * 7u + 2) / 4;
}

inline void append_hex_byte(std::string& out, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
}

// A whole number kept in decimal digits, so that counting up costs a digit or two instead of
// a conversion: the record numbers and offsets of a dump count up by 1 and by 38. All 20
// digits are kept, leading zeros included; text() starts at the first significant one.
class DecimalCounter {
 public:
  DecimalCounter() { std::fill(std::begin(digits_), std::end(digits_), '0'); }

  void set(std::uint64_t v) {
    std::fill(std::begin(digits_), std::end(digits_), '0');
    char tmp[kDigits];
    const auto end = std::to_chars(tmp, tmp + sizeof tmp, v).ptr;
    const auto n = static_cast<std::size_t>(end - tmp);
    std::copy(tmp, end, digits_ + kDigits - n);
    first_ = v == 0 ? kDigits - 1 : kDigits - n;
  }

  // `step` below 100.
  void add(unsigned step) {
    unsigned carry = add_digit(kDigits - 1, step % 10);
    carry = add_digit(kDigits - 2, step / 10 + carry);
    for (std::size_t i = kDigits - 3; carry != 0 && i < kDigits; --i) carry = add_digit(i, 1);
  }

  std::string_view text() const { return {digits_ + first_, kDigits - first_}; }

  // Copies text() to `to`, which has room for kDigits characters, and returns its end. The copy
  // is always kDigits long (a fixed size compiles to two moves, not a call); what lies after
  // the number is scratch for the caller to overwrite.
  char* copy_to(char* to) const {
    std::memcpy(to, digits_ + first_, kDigits);
    return to + (kDigits - first_);
  }
  static constexpr std::size_t kDigits = 20;  // every 64-bit value

 private:
  unsigned add_digit(std::size_t i, unsigned amount) {
    if (amount == 0) return 0;
    unsigned v = static_cast<unsigned>(digits_[i] - '0') + amount;
    const unsigned carry = v >= 10 ? 1u : 0u;
    v -= carry * 10;
    digits_[i] = static_cast<char>('0' + v);
    if (v != 0 && i < first_) first_ = i;
    return carry;
  }

  char digits_[2 * kDigits];  // the digits, then padding so that copy_to may read kDigits
  std::size_t first_ = kDigits - 1;
};

// The length of the UTF-8 sequence that starts `s` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when it does not start one.
inline std::size_t utf8_sequence_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return tail(1, lo, hi) && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return tail(1, lo, hi) && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// `s` as a JSON string literal, quotes included: '"', '\\' and control characters escaped,
// UTF-8 passed through, and each byte that is not part of valid UTF-8 (a file name can hold
// any bytes) replaced by U+FFFD, written \uFFFD, so the output is always valid JSON.
inline void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      append_hex_byte(out, u);
    } else if (u < 0x80) {
      out.push_back(c);
    } else if (const std::size_t n = utf8_sequence_length(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    } else {
      out.append("\\uFFFD");
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace drive

#include "clearing/clear_protocol.h"

#include <charconv>
#include <vector>

namespace clearing {
namespace {

constexpr std::string_view kOutcomeWords[] = {
    "cleared", "still_stored", "unchecked", "no_reply", "newer",    "unrecorded",
    "busy",    "another_user", "malformed", "too_long", "too_slow", "ended",
};

// Words split at single blanks; an empty word (two blanks, a leading blank) makes the line bad.
bool split_words(std::string_view line, std::vector<std::string_view>& words, std::size_t most) {
  words.clear();
  while (!line.empty()) {
    if (words.size() == most) return false;
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    if (word.empty()) return false;
    words.push_back(word);
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
    if (line.empty()) return false;  // a trailing blank
  }
  return true;
}

// A whole number of digits only (no sign, no blank), within its type.
template <typename T>
std::optional<T> number(std::string_view word) {
  if (word.empty() || word.size() > 20) return std::nullopt;
  for (const char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string frame_hex(const aldl::Message4Frame& frame) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * frame.size());
  for (const std::uint8_t b : frame) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
  }
  return s;
}

std::optional<aldl::Message4Frame> parse_frame_hex(std::string_view hex) {
  aldl::Message4Frame f{};
  if (hex.size() != 2 * f.size()) return std::nullopt;
  for (std::size_t k = 0; k < f.size(); ++k) {
    const int hi = hex_digit(hex[2 * k]), lo = hex_digit(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    f[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return f;
}

std::optional<ClearRequest> parse_request(std::string_view line) {
  std::vector<std::string_view> w;
  if (!split_words(line, w, 4) || w.size() < 3 || w[0] != "clear") return std::nullopt;
  ClearRequest r;
  const auto record = number<std::uint64_t>(w[1]);
  const auto frame = parse_frame_hex(w[2]);
  if (!record || *record == 0 || !frame) return std::nullopt;
  if (w.size() == 4) {
    if (w[3] != "unrecorded") return std::nullopt;
    r.unrecorded_ok = true;
  }
  r.record = *record;
  r.frame = *frame;
  return r;
}

std::string request_line(const ClearRequest& r) {
  return "clear " + std::to_string(r.record) + " " + frame_hex(r.frame) +
         (r.unrecorded_ok ? " unrecorded\n" : "\n");
}

std::string_view outcome_word(Outcome o) { return kOutcomeWords[static_cast<std::size_t>(o)]; }

std::string answer_line(const ClearAnswer& a) {
  std::string s(outcome_word(a.outcome));
  switch (a.outcome) {
    case Outcome::kCleared:
    case Outcome::kStillStored:
      s += " " + std::to_string(a.time_us) + " " + std::to_string(a.codes);
      break;
    case Outcome::kUnchecked:
    case Outcome::kNoReply:
      s += " " + std::to_string(a.time_us);
      break;
    case Outcome::kNewer:
      s += " " + std::to_string(a.record) + " " + frame_hex(a.frame);
      break;
    case Outcome::kUnrecorded: {
      // One line: a reason never carries a line end into the answer.
      std::string why = a.why;
      for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
      s += " " + why;
      break;
    }
    case Outcome::kAnotherUser:
      s += " " + std::to_string(a.uid);
      break;
    default:
      break;
  }
  return s + "\n";
}

std::optional<ClearAnswer> parse_answer(std::string_view line) {
  const std::string_view first = line.substr(0, line.find(' '));
  const std::string_view rest =
      first.size() < line.size() ? line.substr(first.size() + 1) : std::string_view{};
  ClearAnswer a;
  std::size_t k = 0;
  while (k < std::size(kOutcomeWords) && kOutcomeWords[k] != first) ++k;
  if (k == std::size(kOutcomeWords)) return std::nullopt;
  a.outcome = static_cast<Outcome>(k);
  std::vector<std::string_view> w;
  const bool split = split_words(rest, w, 2);
  switch (a.outcome) {
    case Outcome::kCleared:
    case Outcome::kStillStored: {
      if (!split || w.size() != 2) return std::nullopt;
      const auto t = number<std::int64_t>(w[0]);
      const bool minus = w[1] == "-1";
      const auto c = minus ? std::optional<int>(-1) : number<int>(w[1]);
      if (!t || !c) return std::nullopt;
      a.time_us = *t;
      a.codes = *c;
      return a;
    }
    case Outcome::kUnchecked:
    case Outcome::kNoReply: {
      const auto t = split && w.size() == 1 ? number<std::int64_t>(w[0]) : std::nullopt;
      if (!t) return std::nullopt;
      a.time_us = *t;
      return a;
    }
    case Outcome::kNewer: {
      if (!split || w.size() != 2) return std::nullopt;
      const auto r = number<std::uint64_t>(w[0]);
      const auto f = parse_frame_hex(w[1]);
      if (!r || !f) return std::nullopt;
      a.record = *r;
      a.frame = *f;
      return a;
    }
    case Outcome::kUnrecorded:
      a.why = std::string(rest);
      return a;
    case Outcome::kAnotherUser: {
      const auto u = split && w.size() == 1 ? number<std::uint32_t>(w[0]) : std::nullopt;
      if (!u) return std::nullopt;
      a.uid = *u;
      return a;
    }
    default:
      if (!rest.empty()) return std::nullopt;
      return a;
  }
}

std::string socket_directory(const char* runtime_directory, const char* xdg_runtime_dir) {
  if (runtime_directory && runtime_directory[0] == '/') {
    const std::string_view all(runtime_directory);
    return std::string(all.substr(0, all.find(':')));
  }
  if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') return std::string(xdg_runtime_dir) + "/datrak";
  return "";
}

}  // namespace clearing

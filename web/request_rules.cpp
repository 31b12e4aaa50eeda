#include "web/request_rules.h"

#include <charconv>
#include <cmath>

namespace web {
namespace {

// A run's number: digits only, no sign, no leading zero (but "0" itself), within 32 bits.
std::optional<std::uint32_t> run_number(std::string_view s) {
  // Ten digits are enough for 4294967295 and keep the 64-bit sum below from overflowing.
  // 4294967296 also has ten and is turned down by the range check after it.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The largest x a picture has: ten thousand years in microseconds (picture::DrivePlot's kMaxX),
// far beyond any record number. Larger values are refused, so no reader converts a double that
// does not fit its integer.
constexpr double kMaxX = 3.2e17;

// A picture's x: a plain decimal, digits with an optional fraction, not negative.
std::optional<double> x_value(std::string_view s) {
  if (s.empty() || s.size() > 24) return std::nullopt;
  bool point = false;
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v > kMaxX)
    return std::nullopt;
  return v;
}

// A whole number from 1 to `most`: digits only, no sign, no leading zero.
std::optional<std::uint64_t> whole_number(std::string_view s, std::uint64_t most) {
  if (s.empty() || s.size() > 20 || s[0] == '0') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n > most) return std::nullopt;
  return n;
}

Route run_route(std::string_view rest) {
  Route r;
  const auto take = [&](std::string_view ending, RouteKind kind) {
    if (rest.size() <= ending.size() || !rest.ends_with(ending)) return false;
    const auto n = run_number(rest.substr(0, rest.size() - ending.size()));
    if (!n) return false;
    r.kind = kind;
    r.run = *n;
    return true;
  };
  if (take("/plot.svg", RouteKind::run_plot) || take("/lanes.json", RouteKind::run_lanes) ||
      take(".csv", RouteKind::run_csv) || take(".json", RouteKind::run_json) ||
      take("/moment", RouteKind::run_moment))
    return r;
  return {};
}

// Host names compare without regard to case, as DNS does.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_loopback_name(std::string_view name) {
  return same_name(name, "localhost") || name == "127.0.0.1" || name == "::1";
}

// The last coding of a Transfer-Encoding list ("gzip, chunked" -> "chunked"), trimmed.
std::string_view last_coding(std::string_view list) {
  if (const auto comma = list.rfind(','); comma != std::string_view::npos)
    list.remove_prefix(comma + 1);
  while (!list.empty() && (list.front() == ' ' || list.front() == '\t')) list.remove_prefix(1);
  while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.remove_suffix(1);
  return list;
}

}  // namespace

std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The first match wins: "at=1&at=2" gives "1". With no '&' or '=' left, find returns npos and
    // substr takes the whole rest.
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    const auto eq = pair.find('=');
    // A piece without '=' is skipped here, while query_value takes a bare name as an empty value.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view v = pair.substr(eq + 1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Only a different length ends this early. Otherwise each pair of bytes is visited and its
// differing bits are gathered in diff, which stays 0 only for equal texts.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

Route match_route(std::string_view target) {
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query =
      q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  Route r;
  if (path == "/") {
    r.kind = RouteKind::page;
  } else if (path == "/app.js") {
    r.kind = RouteKind::script;
  } else if (path == "/app.css") {
    r.kind = RouteKind::style;
  } else if (path == "/events") {
    r.kind = RouteKind::events;
  } else if (path == "/api/latest") {
    r.kind = RouteKind::latest;
  } else if (path == "/api/runs") {
    r.kind = RouteKind::runs;
  } else if (path == "/clear.js") {
    r.kind = RouteKind::clear_script;
  } else if (path == "/api/clear/question") {
    r.kind = RouteKind::clear_question;
  } else if (path == "/api/clear") {
    r.kind = RouteKind::clear;
    r.once = query_value(query, "once");
    r.stands = query_value(query, "stands") == std::optional<std::string_view>("1");
  } else if (path.starts_with("/runs/")) {
    r = run_route(path.substr(6));
  }
  if (r.kind == RouteKind::run_moment) {
    if (const auto at = query_value(query, "at")) r.at = x_value(*at);
  }
  if (r.kind == RouteKind::runs) {
    if (const auto before = query_value(query, "before")) {
      const auto n = whole_number(*before, UINT64_MAX);
      r.bad_page = !n;
      r.before = n.value_or(0);
    }
    if (const auto limit = query_value(query, "limit")) {
      const auto n = whole_number(*limit, kRunsPageMost);
      r.bad_page = r.bad_page || !n;
      r.limit = static_cast<std::size_t>(n.value_or(kRunsPage));
    }
  }
  if (r.kind != RouteKind::not_found) r.token = query_value(query, "token");
  return r;
}

bool host_allowed(std::string_view host, const AccessRules& rules) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  const std::string want_port = std::to_string(rules.port);
  if (port.empty() ? rules.port != 80 : port != want_port) return false;
  if (name.empty()) return false;
  if (is_loopback_name(name)) return true;
  for (const std::string& n : rules.host_names)
    if (same_name(name, n)) return true;
  return false;
}

bool framing_ok(const RequestFraming& f) {
  if (f.host_fields > 1) return false;
  if (f.transfer_encoding_fields == 0) return true;
  // A body must end in chunked framing; anything else leaves its end unknown (RFC 9112 6.3).
  return f.transfer_encoding_fields == 1 && same_name(last_coding(f.transfer_encoding), "chunked");
}

Decision decide(std::string_view method, std::string_view target, std::string_view host,
                std::string_view cookie, const AccessRules& rules, std::string_view origin) {
  Decision d;
  if (!host_allowed(host, rules)) {
    d.verdict = Verdict::bad_host;
    return d;
  }
  d.route = match_route(target);
  const bool post = d.route.kind == RouteKind::clear;
  if (post ? method != "POST" : method != "GET" && method != "HEAD") {
    d.verdict = Verdict::bad_method;
    return d;
  }
  const bool clearing = post || d.route.kind == RouteKind::clear_question ||
                        d.route.kind == RouteKind::clear_script;
  if (clearing && rules.token.empty()) {
    d.verdict = Verdict::forbidden;
    return d;
  }
  if (!rules.token.empty()) {
    const auto c = cookie_value(cookie, kCookieName);
    const bool cookie_ok = c && same_secret(*c, rules.token);
    if (!cookie_ok) {
      const bool token_ok = d.route.kind == RouteKind::page && d.route.token &&
                            same_secret(*d.route.token, rules.token);
      d.verdict = token_ok ? Verdict::redirect : Verdict::unauthorised;
      return d;
    }
  }
  if (post && !same_origin(origin, host)) {
    d.verdict = Verdict::forbidden;
    return d;
  }
  d.verdict = d.route.kind == RouteKind::not_found ? Verdict::not_found : Verdict::serve;
  return d;
}

bool same_origin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (host.empty() || origin.size() != kScheme.size() + host.size()) return false;
  return same_name(origin.substr(0, kScheme.size()), kScheme) &&
         same_name(origin.substr(kScheme.size()), host);
}

}  // namespace web

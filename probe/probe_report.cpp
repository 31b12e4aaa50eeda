#include "probe/probe_report.h"

#include <cstdio>

namespace probe {
namespace {

constexpr std::int64_t kLineBaud = 8192;  // the ALDL line's rate

constexpr aldl::Verdict kAllVerdicts[] = {
    aldl::Verdict::kOk,          aldl::Verdict::kNoEcho,        aldl::Verdict::kEchoDiffers,
    aldl::Verdict::kEchoNoReply, aldl::Verdict::kReplyCutShort, aldl::Verdict::kBadHeader,
    aldl::Verdict::kBadChecksum};

std::string whole_ms(aldl::Nanos t) {
  return std::to_string((t + 500'000) / 1'000'000) + " ms";
}

std::string tenth_ms(aldl::Nanos t) {
  const aldl::Nanos tenths = (t + 50'000) / 100'000;
  char s[32];
  std::snprintf(s, sizeof s, "%lld.%lld", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return s;
}

// A reply-side verdict reached without the echo in front of it.
bool judged_without_echo(const aldl::Judgement& j, bool adapter_silent) {
  if (j.echo_heard || !j.line_open) return false;
  if (j.verdict == aldl::Verdict::kNoEcho || j.verdict == aldl::Verdict::kEchoDiffers) return false;
  return adapter_silent || j.reply_bytes > 0;
}

std::string note(const aldl::Judgement& j, bool adapter_silent) {
  if (!j.line_open) return "the device is gone";
  if (judged_without_echo(j, adapter_silent)) return "the adapter does not echo";
  return "";
}

bool rate_is_off(std::uint32_t baud) {
  const std::int64_t off = static_cast<std::int64_t>(baud) - kLineBaud;
  return (off < 0 ? -off : off) * 100 > kLineBaud;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string text_start(const RunInfo& run) {
  return "aldlprobe: " + std::to_string(run.count) + (run.count == 1 ? " probe" : " probes") +
         " on " + run.device + " at " + std::to_string(run.baud) + " baud\n";
}

std::string text_probe(std::size_t number, const aldl::Judgement& j, bool adapter_silent) {
  std::string line = "probe " + std::to_string(number) + ": " + aldl::verdict_text(j);
  if (j.reply_time) line += ", " + whole_ms(*j.reply_time);
  std::string extra = aldl::verdict_detail(j);
  const std::string n = note(j, adapter_silent);
  if (!n.empty()) extra += (extra.empty() ? "" : "; ") + n;
  if (!extra.empty()) line += " (" + extra + ")";
  return line + "\n";
}

std::string text_summary(const RunInfo& run, const ProbeSummary& s) {
  std::string out =
      "summary of " + std::to_string(s.probes()) + (s.probes() == 1 ? " probe" : " probes") + ":\n";
  for (aldl::Verdict v : kAllVerdicts) {
    const std::size_t n = s.count(v);
    if (n == 0) continue;
    std::string name(aldl::verdict_name(v));
    if (v == aldl::Verdict::kReplyCutShort && s.shortest_cut()) {
      const std::size_t lo = *s.shortest_cut(), hi = *s.longest_cut();
      name += " after " + std::to_string(lo) + (lo == hi ? "" : " to " + std::to_string(hi)) +
              (hi == 1 ? " byte" : " bytes");
    }
    char count[32];
    std::snprintf(count, sizeof count, "%5zu  ", n);
    out += count + name;
    const std::string_view meaning = aldl::verdict_meaning(v);
    if (!meaning.empty()) out += ": " + std::string(meaning);
    out += "\n";
  }
  if (auto median = s.median_reply_time()) {
    out += "reply time: median " + whole_ms(*median) + ", worst " +
           whole_ms(*s.worst_reply_time()) + "\n";
  } else {
    out += "reply time: none (no probe was ok)\n";
  }
  out += "rate in use: " + std::to_string(run.baud) + " baud";
  if (rate_is_off(run.baud)) out += " (not 8192: this adapter cannot do the ALDL rate)";
  out += "\n";
  if (s.adapter_silent()) {
    out += "note: the adapter does not echo; the verdicts are judged from the reply alone\n";
  }
  if (s.line_gone() > 0) {
    out += "note: the device was gone during " + std::to_string(s.line_gone()) +
           (s.line_gone() == 1 ? " probe\n" : " probes\n");
  }
  return out;
}

std::string json_probe(std::size_t number, const aldl::Judgement& j, bool adapter_silent) {
  std::string out = "{\"probe\":" + std::to_string(number) +
                    ",\"verdict\":" + json_string(aldl::verdict_text(j)) +
                    ",\"key\":" + json_string(aldl::verdict_key(j.verdict));
  out += ",\"reply_ms\":" + (j.reply_time ? tenth_ms(*j.reply_time) : std::string("null"));
  out += ",\"echo\":" + std::string(j.echo_heard ? "true" : "false");
  out += ",\"reply_bytes\":" + std::to_string(j.reply_bytes);
  if (j.other_traffic) out += ",\"other_traffic\":" + std::to_string(j.other_traffic);
  if (const std::string d = aldl::verdict_detail(j); !d.empty())
    out += ",\"detail\":" + json_string(d);
  if (const std::string n = note(j, adapter_silent); !n.empty())
    out += ",\"note\":" + json_string(n);
  return out + "}\n";
}

std::string json_summary(const RunInfo& run, const ProbeSummary& s) {
  std::string out = "{\"summary\":{\"device\":" + json_string(run.device) +
                    ",\"baud\":" + std::to_string(run.baud) +
                    ",\"probes\":" + std::to_string(s.probes()) + ",\"counts\":{";
  bool first = true;
  for (aldl::Verdict v : kAllVerdicts) {
    out += (first ? "\"" : ",\"") + std::string(aldl::verdict_key(v)) +
           "\":" + std::to_string(s.count(v));
    first = false;
  }
  out += "}";
  const auto median = s.median_reply_time();
  const auto worst = s.worst_reply_time();
  out += ",\"median_ms\":" + (median ? tenth_ms(*median) : std::string("null"));
  out += ",\"worst_ms\":" + (worst ? tenth_ms(*worst) : std::string("null"));
  out += ",\"adapter_echoes\":" + std::string(s.echo_seen()        ? "true"
                                              : s.adapter_silent() ? "false"
                                                                   : "null");
  out += ",\"all_ok\":" + std::string(s.all_ok() ? "true" : "false");
  return out + "}}\n";
}

}  // namespace probe

#include "drive/link_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "aldl/frames.h"
#include "files/own_file.h"
#include "files/file_replace.h"

namespace drive {
namespace {

constexpr std::array<std::string_view, 2> kRecorderNames{"recording", "ended"};
constexpr std::array<std::string_view, 4> kLinkNames{"waiting", "sound", "fault", "no_device"};

std::optional<aldl::Verdict> verdict_named(std::string_view key) {
  for (std::size_t v = 0; v < aldl::kVerdictCount; ++v) {
    const auto verdict = static_cast<aldl::Verdict>(v);
    if (aldl::verdict_key(verdict) == key) return verdict;
  }
  return std::nullopt;
}

template <class T>
bool number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

template <std::size_t N>
std::optional<std::uint8_t> index_of(const std::array<std::string_view, N>& names,
                                     std::string_view name) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == name) return static_cast<std::uint8_t>(k);
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

void append_json_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A device path goes into a line of its own: no line end or control byte may split it.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

std::string link_state_name(std::string_view log_name) {
  std::string base(log_name.substr(log_name.rfind('/') + 1));
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
  return base + ".sta";
}

std::string link_text(const LinkState& s) {
  switch (s.link) {
    case LinkCondition::kWaiting:
      return "waiting for the first reply";
    case LinkCondition::kSound:
      return "sound replies";
    case LinkCondition::kNoDevice:
      return "no device";
    case LinkCondition::kFault:
      break;
  }
  aldl::Judgement j;
  j.verdict = s.fault;
  j.reply_bytes = s.reply_bytes;
  return aldl::verdict_text(j);
}

std::string format_link_state(const LinkState& s) {
  std::string out = "# datrak's view of the link, replaced whenever it changes\n";
  auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append(" = ").append(value).push_back('\n');
  };
  line("recorder", kRecorderNames[static_cast<std::size_t>(s.recorder)]);
  line("pid", std::to_string(s.pid));
  line("device", one_line(s.device));
  line("run", std::to_string(s.run));
  line("started_us", std::to_string(s.started_us));
  if (s.records_before) line("records_before", std::to_string(*s.records_before));
  line("link", kLinkNames[static_cast<std::size_t>(s.link)]);
  if (s.link == LinkCondition::kFault) {
    line("fault", aldl::verdict_key(s.fault));
    if (s.fault == aldl::Verdict::kReplyCutShort)
      line("reply_bytes", std::to_string(s.reply_bytes));
  }
  line("text", link_text(s));
  line("since_us", std::to_string(s.since_us));
  line("last_sound_us", std::to_string(s.last_sound_us));
  if (s.recorder == RecorderState::kEnded) line("ended_us", std::to_string(s.ended_us));
  return out;
}

std::optional<LinkState> parse_link_state(std::string_view text) {
  LinkState s;
  bool recorder = false;
  bool link = false;
  bool fault = false;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view l = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    l = trimmed(l);
    if (l.empty() || l.front() == '#') continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed(l.substr(0, eq));
    const std::string_view value = trimmed(l.substr(eq + 1));
    bool ok = true;
    if (key == "recorder") {
      const auto k = index_of(kRecorderNames, value);
      ok = k.has_value();
      if (ok) s.recorder = static_cast<RecorderState>(*k);
      recorder = ok;
    } else if (key == "link") {
      const auto k = index_of(kLinkNames, value);
      ok = k.has_value();
      if (ok) s.link = static_cast<LinkCondition>(*k);
      link = ok;
    } else if (key == "fault") {
      const auto v = verdict_named(value);
      ok = v.has_value() && *v != aldl::Verdict::kOk;
      if (ok) s.fault = *v;
      fault = ok;
    } else if (key == "device") {
      s.device = std::string(value);
    } else if (key == "pid") {
      ok = number(value, s.pid) && s.pid >= 0;
    } else if (key == "run") {
      ok = number(value, s.run);
    } else if (key == "reply_bytes") {
      ok = number(value, s.reply_bytes) && s.reply_bytes < aldl::kMessage4Length;
    } else if (key == "started_us") {
      ok = number(value, s.started_us);
    } else if (key == "since_us") {
      ok = number(value, s.since_us);
    } else if (key == "last_sound_us") {
      ok = number(value, s.last_sound_us);
    } else if (key == "ended_us") {
      ok = number(value, s.ended_us);
    } else if (key == "records_before") {
      std::uint64_t n = 0;
      ok = number(value, n);
      if (ok) s.records_before = n;
    }
    if (!ok) return std::nullopt;
  }
  if (!recorder || !link) return std::nullopt;
  if ((s.link == LinkCondition::kFault) != fault) return std::nullopt;
  if (s.fault != aldl::Verdict::kReplyCutShort) s.reply_bytes = 0;
  return s;
}

LinkStateRead read_link_state(const std::string& path, std::optional<uid_t> owner) {
  LinkStateRead r;
  // Under the rule the log is read by: another user's link at the name is not followed.
  const files::OwnFile own = files::open_own_file(path, O_RDONLY | O_NONBLOCK);
  const int fd = own.fd;
  if (fd < 0) {
    r.error = own.refusal == files::OwnFile::Refusal::kForeignLink ? EPERM
              : own.refusal == files::OwnFile::Refusal::kNotRegular ? EINVAL
                                                                    : own.error;
    return r;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    r.error = EINVAL;  // a pipe or device planted there is never read from
  } else if (owner && st.st_uid != *owner) {
    r.error = EPERM;
  } else {
    char buffer[kMaxLinkStateBytes + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) r.error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (r.error == 0 && got > kMaxLinkStateBytes) r.error = EINVAL;
    if (r.error == 0) text.assign(buffer, got);
  }
  ::close(fd);
  if (r.error != 0) return r;
  r.state = parse_link_state(text);
  if (!r.state) r.error = EINVAL;
  return r;
}

LastRun last_run(const LinkStateRead& read) {
  LastRun last;
  if (!read.state) return last;
  last.known = true;
  last.ended = read.state->recorder == RecorderState::kEnded;
  last.run = read.state->run;
  last.records_before = read.state->records_before;
  return last;
}

int write_link_state(const std::string& path, const LinkState& s) {
  files::FileReplacement file(path);
  if (file.error() != 0) return file.error();
  const std::string text = format_link_state(s);
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(file.fd(), text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    put += static_cast<std::size_t>(n);
  }
  return file.commit();
}

std::string link_state_json(const LinkState& s) {
  std::string out = "{\"recorder\":\"";
  out.append(kRecorderNames[static_cast<std::size_t>(s.recorder)]);
  out.append("\",\"pid\":").append(std::to_string(s.pid));
  out.append(",\"device\":");
  append_json_text(out, s.device);
  out.append(",\"run\":").append(std::to_string(s.run));
  out.append(",\"started_us\":").append(std::to_string(s.started_us));
  out.append(",\"link\":\"").append(kLinkNames[static_cast<std::size_t>(s.link)]).append("\"");
  if (s.link == LinkCondition::kFault) {
    out.append(",\"fault\":\"").append(aldl::verdict_key(s.fault)).append("\"");
    if (s.fault == aldl::Verdict::kReplyCutShort)
      out.append(",\"reply_bytes\":").append(std::to_string(s.reply_bytes));
  }
  out.append(",\"text\":");
  append_json_text(out, link_text(s));
  out.append(",\"since_us\":").append(std::to_string(s.since_us));
  out.append(",\"last_sound_us\":").append(std::to_string(s.last_sound_us));
  if (s.recorder == RecorderState::kEnded)
    out.append(",\"ended_us\":").append(std::to_string(s.ended_us));
  out.push_back('}');
  return out;
}

}  // namespace drive

#include "aldl/link_judge.h"

#include <algorithm>
#include <cstdio>

#include "aldl/frames.h"

namespace aldl {
namespace {

std::string hex(std::uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The bytes from `from` on begin like the reply, as far as they go.
bool begins_like_reply(std::span<const LineByte> heard, std::size_t from) {
  for (std::size_t k = 0; k < kMessage4Header.size() && from + k < heard.size(); ++k) {
    if (heard[from + k].value != kMessage4Header[k]) return false;
  }
  return from < heard.size();
}

// Length of a whole frame of other traffic at `from` (0 if there is none): it follows the frame
// rule, and it is neither the start of our own echo nor the reply.
std::size_t other_frame_at(std::span<const LineByte> heard, std::size_t from,
                           std::span<const std::uint8_t> sent) {
  if (heard.size() - from < 3) return 0;
  const int n = heard[from + 1].value - 0x52;
  if (n < 3 || static_cast<std::size_t>(n) > heard.size() - from) return 0;
  const auto len = static_cast<std::size_t>(n);
  unsigned sum = 0;
  bool is_echo = sent.size() >= len;
  for (std::size_t k = 0; k < len; ++k) {
    sum += heard[from + k].value;
    if (is_echo && heard[from + k].value != sent[k]) is_echo = false;
  }
  if ((sum & 0xFFu) != 0 || is_echo || begins_like_reply(heard, from)) return 0;
  return len;
}

// The whole of `sent` comes back at `from`, byte for byte.
bool echo_at(std::span<const LineByte> heard, std::size_t from, std::span<const std::uint8_t> sent) {
  if (heard.size() - from < sent.size()) return false;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    if (heard[from + k].value != sent[k]) return false;
  }
  return true;
}

// Bytes of a frame begun before the poll that may still come ahead of its echo: an idle frame
// less its first byte, and the noise a module may send before a frame.
constexpr std::size_t kMaxForeignTail = 8;

void judge_reply(std::span<const LineByte> reply, Nanos request_sent_at, Judgement& j) {
  j.reply_bytes = reply.size();
  if (reply.empty()) {
    j.verdict = Verdict::kEchoNoReply;
    return;
  }
  for (std::size_t k = 0; k < kMessage4Header.size() && k < reply.size(); ++k) {
    if (reply[k].value != kMessage4Header[k]) {
      j.verdict = Verdict::kBadHeader;
      j.at = k;
      j.expected = kMessage4Header[k];
      j.got = reply[k].value;
      return;
    }
  }
  if (reply.size() < kMessage4Length) {
    j.verdict = Verdict::kReplyCutShort;
    return;
  }
  unsigned sum = 0;
  for (std::size_t k = 0; k < kMessage4Length; ++k) sum += reply[k].value;
  j.sum = static_cast<std::uint8_t>(sum & 0xFFu);
  if (j.sum != 0) {
    j.verdict = Verdict::kBadChecksum;
    return;
  }
  j.verdict = Verdict::kOk;
  j.reply_time = reply[kMessage4Length - 1].at - request_sent_at;
}

}  // namespace

Judgement judge_probe(const ProbeRecord& record, bool adapter_silent) {
  Judgement j;
  j.line_open = record.line_open;
  const std::span<const LineByte> heard(record.heard);
  const std::span<const std::uint8_t> sent(record.sent);

  std::size_t pos = 0;
  while (std::size_t n = other_frame_at(heard, pos, sent)) pos += n;
  // The tail of another device's frame that was on the line when the poll began (idle chatter
  // the poll cut into) comes before an echo that is whole: it is passed over like a frame.
  if (pos < heard.size() && !sent.empty() && heard[pos].value != sent[0]) {
    for (std::size_t k = pos + 1; k <= pos + kMaxForeignTail && k < heard.size(); ++k) {
      if (echo_at(heard, k, sent)) {
        pos = k;
        break;
      }
    }
  }
  j.other_traffic = pos;

  if (pos == heard.size()) {
    j.verdict = adapter_silent && record.line_open ? Verdict::kEchoNoReply : Verdict::kNoEcho;
    return j;
  }
  if (!sent.empty() && heard[pos].value == sent[0]) {
    j.echo_heard = true;
    for (std::size_t k = 0; k < sent.size(); ++k) {
      if (pos + k >= heard.size() || heard[pos + k].value != sent[k]) {
        j.verdict = Verdict::kEchoDiffers;
        j.at = k;
        j.expected = sent[k];
        if (pos + k < heard.size()) j.got = heard[pos + k].value;
        return j;
      }
    }
    judge_reply(heard.subspan(pos + sent.size()), record.request_sent_at, j);
    return j;
  }
  if (adapter_silent || begins_like_reply(heard, pos)) {
    judge_reply(heard.subspan(pos), record.request_sent_at, j);
    return j;
  }
  // Something came back where the echo belongs, and it is not our bytes.
  j.verdict = Verdict::kEchoDiffers;
  j.at = 0;
  j.expected = sent.empty() ? 0 : sent[0];
  j.got = heard[pos].value;
  return j;
}

FrameCheck check_frame(std::span<const std::uint8_t> frame) {
  FrameCheck c;
  if (frame.size() < kMessage4Length) return c;
  c.header_ok = std::equal(kMessage4Header.begin(), kMessage4Header.end(), frame.begin());
  unsigned sum = 0;
  for (std::size_t k = 0; k < kMessage4Length; ++k) sum += frame[k];
  c.checksum_ok = (sum & 0xFFu) == 0;
  return c;
}

std::string_view verdict_name(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNoEcho:
      return "no echo";
    case Verdict::kEchoDiffers:
      return "echo differs";
    case Verdict::kEchoNoReply:
      return "echo, no reply";
    case Verdict::kReplyCutShort:
      return "reply cut short";
    case Verdict::kBadHeader:
      return "bad header";
    case Verdict::kBadChecksum:
      return "bad checksum";
  }
  return "";
}

std::string_view verdict_key(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNoEcho:
      return "no_echo";
    case Verdict::kEchoDiffers:
      return "echo_differs";
    case Verdict::kEchoNoReply:
      return "echo_no_reply";
    case Verdict::kReplyCutShort:
      return "reply_cut_short";
    case Verdict::kBadHeader:
      return "bad_header";
    case Verdict::kBadChecksum:
      return "bad_checksum";
  }
  return "";
}

std::string_view verdict_meaning(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "";
    case Verdict::kNoEcho:
      return "the cable is not on the line, or the adapter's receive side is dead";
    case Verdict::kEchoDiffers:
      return "a collision, or a line held low";
    case Verdict::kEchoNoReply:
      return "the module is off, the ignition is off, or it is the wrong line";
    case Verdict::kReplyCutShort:
      return "a loose contact, or an adapter that drops bytes";
    case Verdict::kBadHeader:
      return "noise before the reply, or a byte of its header lost";
    case Verdict::kBadChecksum:
      return "noise on the line";
  }
  return "";
}

std::string verdict_text(const Judgement& j) {
  if (j.verdict == Verdict::kReplyCutShort) {
    return "reply cut short after " + std::to_string(j.reply_bytes) +
           (j.reply_bytes == 1 ? " byte" : " bytes");
  }
  return std::string(verdict_name(j.verdict));
}

std::string verdict_detail(const Judgement& j) {
  switch (j.verdict) {
    case Verdict::kEchoDiffers:
      return "byte " + std::to_string(j.at + 1) + ": sent " + hex(j.expected) +
             (j.got ? ", heard " + hex(*j.got) : std::string(", heard nothing more"));
    case Verdict::kBadHeader:
      return "reply byte " + std::to_string(j.at + 1) + ": heard " + hex(j.got.value_or(0)) +
             ", expected " + hex(j.expected);
    case Verdict::kBadChecksum:
      return "the 38 bytes sum to " + hex(j.sum) + ", not 00";
    default:
      return "";
  }
}

}  // namespace aldl

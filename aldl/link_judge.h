#pragma once
// The verdict on one poll exchange, judged from what the line carried back: aldlprobe's probes
// and the viewer's live polls are judged alike.
//
// A poll sends mode 8 and the message-4 request (9 bytes). On the single ALDL wire every byte
// the tool sends comes back to its own receiver: the echo. So the bytes heard are, in order,
// the echo of the 9 bytes sent, then the module's 38-byte reply. The judge reads them in that
// order and names the first thing that is wrong:
//
//   nothing at all                         -> no echo
//   the echo, not byte for byte as sent    -> echo differs
//   the echo and nothing after it          -> echo, no reply
//   a reply that does not begin F9 78 01 04 -> bad header
//   fewer than 38 reply bytes              -> reply cut short after K bytes
//   38 bytes whose sum is not 0 mod 256    -> bad checksum
//   otherwise                              -> ok, with the time from the request to the reply
//
// Whole frames of other traffic (the module's idle chatter before mode 8 silenced it) that
// arrive before the echo are passed over, and so is the tail of one the poll began in (at most
// 8 bytes), when the whole echo follows it. Some adapters cancel their own echo: bytes that
// begin like the reply instead of like the echo are judged as the reply, and the judgement
// says no echo was heard. Once a run knows its adapter does not echo, every probe is judged
// that way, and a probe that heard nothing is "echo, no reply" rather than "no echo".
//
// Pure: bytes and clock readings in, a Judgement out. check_frame looks at one captured or
// logged frame alone (a replayed record has no echo and no timing).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aldl/tick_counter.h"

namespace aldl {

struct LineByte {
  std::uint8_t value = 0;
  Nanos at = 0;  // monotonic reading when the byte was taken from the device
};

// What one probe put on the line and heard back.
struct ProbeRecord {
  std::vector<std::uint8_t> sent;  // every byte handed to the line, in order
  Nanos request_sent_at = 0;       // when the request had been handed over
  std::vector<LineByte> heard;     // every byte from the line after the probe began
  bool line_open = true;           // false: the device was gone for (part of) this probe
};

enum class Verdict : std::uint8_t {
  kOk,
  kNoEcho,
  kEchoDiffers,
  kEchoNoReply,
  kReplyCutShort,
  kBadHeader,
  kBadChecksum,
};
inline constexpr std::size_t kVerdictCount = 7;

struct Judgement {
  Verdict verdict = Verdict::kNoEcho;
  bool echo_heard = false;          // the first byte sent came back (exactly or not)
  bool line_open = true;            // copied from the record
  std::size_t other_traffic = 0;    // bytes of other devices' frames passed over before the echo
  std::size_t reply_bytes = 0;      // bytes heard after the echo (all heard bytes without one)
  std::optional<Nanos> reply_time;  // ok: request handed over -> the reply's last byte
  // echo differs: first position that differs, the byte sent there, the byte heard (none:
  // the echo stopped there). bad header: the position, the expected and the heard byte.
  std::size_t at = 0;
  std::uint8_t expected = 0;
  std::optional<std::uint8_t> got;
  // bad checksum: the sum of the 38 bytes, mod 256 (0 when right).
  std::uint8_t sum = 0;
};

// A frame's header and checksum by the frame rule.
struct FrameCheck {
  bool header_ok = false;    // begins F9 78 01 04
  bool checksum_ok = false;  // all 38 bytes sum to 0 mod 256
};
FrameCheck check_frame(std::span<const std::uint8_t> frame);

// adapter_silent: the run has learned that this adapter never echoes.
Judgement judge_probe(const ProbeRecord& record, bool adapter_silent);

// The verdict as users read it: "ok", "no echo", "reply cut short after 20 bytes", ...
std::string verdict_text(const Judgement& j);
// The verdict's name without numbers, for counts: "reply cut short".
std::string_view verdict_name(Verdict v);
// A stable key for scripts: "ok", "no_echo", "echo_differs", ...
std::string_view verdict_key(Verdict v);
// What the verdict usually means on the car, in a line ("" for ok).
std::string_view verdict_meaning(Verdict v);
// The judgement's particulars in a few words ("byte 3: sent AE, heard 00"), or "".
std::string verdict_detail(const Judgement& j);

}  // namespace aldl

#include "viewer/status_row.h"

#include <charconv>
#include <string_view>

namespace viewer {
namespace {

constexpr std::size_t kRowLength = 80;

void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_seconds(std::string& out, std::int64_t nanos) {
  if (nanos < 0) nanos = 0;
  const std::int64_t tenths = (nanos + 50'000'000) / 100'000'000;
  append_number(out, tenths / 10);
  out += ',';
  append_number(out, tenths % 10);
  out += " s";
}

// Appends, so that the live row (drawn on every pass) is built in a string kept for it.
void append_fault(std::string& out, const aldl::Judgement& j) {
  using aldl::Verdict;
  const char* text = nullptr;
  switch (j.verdict) {
    case Verdict::kOk:
      return;
    case Verdict::kNoEcho:
      text = "kein Echo: Kabel nicht an der Leitung?";
      break;
    case Verdict::kEchoDiffers:
      text = "Echo verfaelscht: Kollision oder Leitung auf Masse?";
      break;
    case Verdict::kEchoNoReply:
      text = "Echo, keine Antwort: Zuendung oder Modul aus?";
      break;
    case Verdict::kReplyCutShort:
      out += " - Antwort nach ";
      append_number(out, static_cast<std::int64_t>(j.reply_bytes));
      out += " von 38 Bytes abgebrochen";
      return;
    case Verdict::kBadHeader:
      text = "Antwort mit falschem Kopf: Bytes gestoert";
      break;
    case Verdict::kBadChecksum:
      text = "Pruefsumme falsch: Bytes beschaedigt!";
      break;
  }
  if (text == nullptr) return;
  out += " - ";
  out += text;
}

std::string device_text(const StatusRowState& s) {
  const std::string& d = s.device;
  const std::string why = s.device_reason.empty() ? "" : " (" + s.device_reason + ")";
  switch (s.device_trouble) {
    case DeviceTrouble::kNone:
      return "";
    case DeviceTrouble::kCannotOpen:
      return d + " nicht zu oeffnen" + why;
    case DeviceTrouble::kInUse:
      return d + " von einem anderen Programm belegt";
    case DeviceTrouble::kNotSerial:
      return d + " ist keine serielle Schnittstelle" + why;
    case DeviceTrouble::kRate:
      return d + " nimmt 8192 Baud nicht an" + why;
    case DeviceTrouble::kGone:
      return d + " ist weg" + why;
  }
  return "";
}

void live_text(const LiveStatus& live, std::string& out) {
  if (live.valid_reply_age) {
    out = "letzte gueltige Antwort vor ";
    append_seconds(out, *live.valid_reply_age);
  } else {
    out = "noch keine gueltige Antwort";
  }
  if (live.fault) append_fault(out, *live.fault);
}

std::string replay_text(const ReplayStatus& r) {
  std::string text = r.file_name + ": ";
  if (r.record == 0) {
    text += "Dateiende, " + std::to_string(r.records) + " Datensaetze";
  } else {
    text += "Datensatz " + std::to_string(r.record) + " von " + std::to_string(r.records);
    if (!r.check.header_ok) text += " - Kopf falsch";
    if (!r.check.checksum_ok) text += " - Pruefsumme falsch";
  }
  if (r.dropped_line_bytes > 0)
    text += " - Leitung: " + std::to_string(r.dropped_line_bytes) + " Bytes verworfen";
  if (!r.extra.empty()) text += " - " + r.extra;
  return text;
}

void fit(std::string& text) {
  if (text.size() > kRowLength) text.resize(kRowLength);
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

std::string seconds_text(std::int64_t nanos) {
  std::string text;
  append_seconds(text, nanos);
  return text;
}

void status_row_text(const StatusRowState& s, std::string& out) {
  if (s.paused) {
    out = "PAUSE - weiter mit beliebiger Taste";
    return;
  }
  if (!s.notice.empty()) {
    out = s.notice;
  } else if (s.device_trouble != DeviceTrouble::kNone && s.mode != StatusRowState::Mode::kReplay) {
    // Replay does not use the line, so the device's trouble is no news there.
    out = device_text(s);
  } else {
    switch (s.mode) {
      case StatusRowState::Mode::kMenu:
        out.clear();
        return;
      case StatusRowState::Mode::kLive:
        live_text(s.live, out);
        break;
      case StatusRowState::Mode::kReplay:
        out = replay_text(s.replay);
        break;
    }
  }
  fit(out);
}

std::string status_row_text(const StatusRowState& s) {
  std::string text;
  status_row_text(s, text);
  return text;
}

}  // namespace viewer

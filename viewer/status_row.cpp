#include "viewer/status_row.h"

#include <algorithm>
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

// head + middle + tail in at most 80 characters: the middle (a path) loses its start first.
std::string fit_middle(const std::string& head, std::string middle, const std::string& tail) {
  const std::size_t room = kRowLength - std::min(kRowLength, head.size() + tail.size());
  if (middle.size() > room) {
    constexpr std::string_view kCut = "...";
    middle = room > kCut.size() ? std::string(kCut) + middle.substr(middle.size() - (room - kCut.size()))
                                : middle.substr(0, room);
  }
  std::string text = head + middle + tail;
  if (text.size() > kRowLength) text.resize(kRowLength);
  return text;
}

std::string codes_text(int n, const char* what) {
  if (n < 0) return std::string("alle Codes ") + what;
  return std::to_string(n) + (n == 1 ? " Code " : " Codes ") + what;
}

void fit(std::string& text) {
  if (text.size() > kRowLength) text.resize(kRowLength);
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

std::string clear_status_text(const ClearStatus& c) {
  using Stage = ClearCheck::Stage;
  std::string head;
  switch (c.stage) {
    case Stage::kIdle:
      return "";
    case Stage::kWaiting:
      head = "Loeschen gesendet";
      break;
    case Stage::kGone:
      head = codes_text(c.codes, "geloescht");
      break;
    case Stage::kStillStored:
      head = "noch " + codes_text(c.codes, "gespeichert") + ": Loeschen hat nicht gewirkt";
      break;
    case Stage::kNoReply:
      head = "keine Antwort nach dem Loeschen: ob geloescht, unbekannt";
      break;
  }
  if (c.record.empty()) return head + " - nichts gesichert";
  return fit_middle(head + " - gesichert: ", c.record, "");
}

std::string unrecorded_clear_question(const std::string& why) {
  return fit_middle("nichts gesichert (", why, ") - trotzdem loeschen <J><N>?");
}

std::string unrecorded_clear_declined(const std::string& why) {
  return fit_middle("nicht geloescht, nichts gesichert (", why, ")");
}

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
  } else if (s.clear.stage != ClearCheck::Stage::kIdle && s.mode == StatusRowState::Mode::kLive) {
    out = clear_status_text(s.clear);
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

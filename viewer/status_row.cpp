#include "viewer/status_row.h"

#include <string_view>

namespace viewer {
namespace {

constexpr std::size_t kRowLength = 80;

std::string fault_text(const aldl::Judgement& j) {
  using aldl::Verdict;
  switch (j.verdict) {
    case Verdict::kOk:
      return "";
    case Verdict::kNoEcho:
      return "kein Echo: Kabel nicht an der Leitung?";
    case Verdict::kEchoDiffers:
      return "Echo verfaelscht: Kollision oder Leitung auf Masse?";
    case Verdict::kEchoNoReply:
      return "Echo, keine Antwort: Zuendung oder Modul aus?";
    case Verdict::kReplyCutShort:
      return "Antwort nach " + std::to_string(j.reply_bytes) + " von 38 Bytes abgebrochen";
    case Verdict::kBadHeader:
      return "Antwort mit falschem Kopf: Bytes gestoert";
    case Verdict::kBadChecksum:
      return "Pruefsumme falsch: Bytes beschaedigt!";
  }
  return "";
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

std::string live_text(const LiveStatus& live) {
  std::string text = live.valid_reply_age
                         ? "letzte gueltige Antwort vor " + seconds_text(*live.valid_reply_age)
                         : std::string("noch keine gueltige Antwort");
  if (live.fault) {
    if (const std::string f = fault_text(*live.fault); !f.empty()) text += " - " + f;
  }
  return text;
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

std::string fitted(std::string text) {
  if (text.size() > kRowLength) text.resize(kRowLength);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string seconds_text(std::int64_t nanos) {
  if (nanos < 0) nanos = 0;
  const std::int64_t tenths = (nanos + 50'000'000) / 100'000'000;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
}

std::string status_row_text(const StatusRowState& s) {
  if (s.paused) return "PAUSE - weiter mit beliebiger Taste";
  if (!s.notice.empty()) return fitted(s.notice);
  // Replay does not use the line, so the device's trouble is no news there.
  if (s.device_trouble != DeviceTrouble::kNone && s.mode != StatusRowState::Mode::kReplay)
    return fitted(device_text(s));
  switch (s.mode) {
    case StatusRowState::Mode::kMenu:
      return "";
    case StatusRowState::Mode::kLive:
      return fitted(live_text(s.live));
    case StatusRowState::Mode::kReplay:
      return fitted(replay_text(s.replay));
  }
  return "";
}

}  // namespace viewer

#include "viewer/status_row.h"

#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include "process/language.h"
#include "viewer/row_fit.h"

namespace viewer {
namespace {

using process::tr;

std::string& append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out.append(digits, end);
}

std::string& append_seconds(std::string& out, std::int64_t nanos) {
  if (nanos < 0) nanos = 0;
  const std::int64_t tenths = (nanos + 50'000'000) / 100'000'000;
  append_number(out, tenths / 10);
  out += process::language() == process::Language::kEnglish ? '.' : ',';
  append_number(out, tenths % 10);
  return out += " s";
}

// Appends, so that the live row (drawn on every pass) is built in a string kept for it.
void append_fault(std::string& out, const aldl::Judgement& j) {
  using aldl::Verdict;
  const char* text = nullptr;
  switch (j.verdict) {
    case Verdict::kOk:
      return;
    case Verdict::kNoEcho:
      text = tr("kein Echo: Kabel nicht an der Leitung?");
      break;
    case Verdict::kEchoDiffers:
      text = tr("Echo verfaelscht: Kollision oder Leitung auf Masse?");
      break;
    case Verdict::kEchoNoReply:
      text = tr("Echo, keine Antwort: Zuendung oder Modul aus?");
      break;
    case Verdict::kReplyCutShort:
      out += tr(" - Antwort nach ");
      append_number(out, static_cast<std::int64_t>(j.reply_bytes));
      out += tr(" von 38 Bytes abgebrochen");
      return;
    case Verdict::kBadHeader:
      text = tr("Antwort mit falschem Kopf: Bytes gestoert");
      break;
    case Verdict::kBadChecksum:
      text = tr("Pruefsumme falsch: Bytes beschaedigt!");
      break;
  }
  if (text == nullptr) return;
  out += " - ";
  out += text;
}

// The fault's brief form, for a row that is short of room.
void append_fault_brief(std::string& out, const aldl::Judgement& j) {
  using aldl::Verdict;
  switch (j.verdict) {
    case Verdict::kOk:
      return;
    case Verdict::kNoEcho:
      out += tr("kein Echo");
      return;
    case Verdict::kEchoDiffers:
      out += tr("Echo verfaelscht");
      return;
    case Verdict::kEchoNoReply:
      out += tr("keine Antwort");
      return;
    case Verdict::kReplyCutShort:
      out += tr("abgebrochen nach ");
      append_number(out, static_cast<std::int64_t>(j.reply_bytes));
      out += tr("/38 Bytes");
      return;
    case Verdict::kBadHeader:
      out += tr("falscher Kopf");
      return;
    case Verdict::kBadChecksum:
      out += tr("Pruefsumme falsch");
      return;
  }
}

// The pieces of one row, their texts side by side in one string, so that the live row (built
// on every pass) costs no allocation once the strings have grown. A piece's text is what is
// appended to text() between its start and the next piece's; brief() starts its brief form.
class RowPieces {
 public:
  explicit RowPieces(std::string& store) : store_(store) { store_.clear(); }

  std::string& start(RowPart shape) {
    if (count_ < kMaxRowParts) {
      Piece& p = pieces_[count_++];
      p.shape = shape;
      p.text_at = store_.size();
      p.brief_at = std::string::npos;
    }
    return store_;
  }
  std::string& brief() {
    if (count_ > 0) pieces_[count_ - 1].brief_at = store_.size();
    return store_;
  }

  void fit(std::string& out) {
    std::array<RowPart, kMaxRowParts> parts{};
    const std::string_view all(store_);
    for (std::size_t k = 0; k < count_; ++k) {
      const Piece& p = pieces_[k];
      const std::size_t end = k + 1 < count_ ? pieces_[k + 1].text_at : all.size();
      const std::size_t text_end = p.brief_at != std::string::npos ? p.brief_at : end;
      parts[k] = p.shape;
      parts[k].text = all.substr(p.text_at, text_end - p.text_at);
      if (p.brief_at != std::string::npos) parts[k].brief = all.substr(p.brief_at, end - p.brief_at);
    }
    fit_row(std::span<const RowPart>(parts.data(), count_), out);
  }

 private:
  struct Piece {
    RowPart shape;
    std::size_t text_at = 0, brief_at = std::string::npos;
  };
  std::string& store_;
  std::array<Piece, kMaxRowParts> pieces_{};
  std::size_t count_ = 0;
};

// Ranks, highest given up first. Replay: the record and its time stay; then its run, what is
// wrong with it, that the index is damaged, the bytes the line carried, the file's name.
constexpr int kRankRun = 1, kRankRecordFault = 2, kRankIndexDamage = 3, kRankLineNews = 4,
              kRankFileName = 5;
// Live: the report's soundness and the poll's fault stay; the age gets its brief form first.
constexpr int kRankAge = 1;
// A device, a notice: a reason in brackets goes first.
constexpr int kRankReason = 1;

void one_text(std::string_view text, std::string& out) {
  const RowPart part{.text = text, .shortening = Shortening::kWords};
  fit_row(std::span<const RowPart>(&part, 1), out);
}

// "COM1 = /dev/ttyUSB0": the port stays whole, a long path loses its start.
void device_parts(std::string_view device, RowPieces& row) {
  const std::size_t equals = device.find(" = ");
  if (equals != std::string_view::npos) {
    row.start({.joint = ""}) += device.substr(0, equals + 2);
    row.start({.shortening = Shortening::kStart, .joint = " "}) += device.substr(equals + 3);
  } else {
    row.start({.shortening = Shortening::kStart, .joint = ""}) += device;
  }
}

// "von datrak (pid 1234) belegt - sieht: Echo, keine Antwort: Zuendung oder Modul aus?".
void holder_text(const DeviceHolder& h, RowPieces& row) {
  // The holder stands inside the phrase, where each language puts it; short of room, its pid
  // goes first ("von datrak belegt"), before what it sees is shortened.
  const std::string_view phrase = tr("von %s belegt");
  const std::size_t at = phrase.find("%s");
  const std::string_view who = h.who;
  const auto put = [&](std::string& out, std::string_view name) {
    if (at == std::string_view::npos) {
      out += phrase;
    } else {
      out.append(phrase.substr(0, at)).append(name).append(phrase.substr(at + 2));
    }
  };
  put(row.start({.rank = 1, .keep = true, .joint = " "}), who);
  if (const std::size_t pid = who.find(" (pid "); pid != std::string_view::npos)
    put(row.brief(), who.substr(0, pid));
  using Sees = DeviceHolder::Sees;
  if (h.sees == Sees::kUnknown) return;
  std::string& seen = row.start({.shortening = Shortening::kWords}) += tr("sieht: ");
  switch (h.sees) {
    case Sees::kUnknown:
      break;
    case Sees::kWaiting:
      seen += tr("noch keine Antwort");
      break;
    case Sees::kSound:
      seen += tr("gueltige Antworten");
      break;
    case Sees::kNoDevice:
      seen += tr("kein Geraet");
      break;
    case Sees::kFault: {
      const std::size_t from = seen.size();
      append_fault(seen, h.fault);
      if (seen.compare(from, 3, " - ") == 0) seen.erase(from, 3);
      append_fault_brief(row.brief() += tr("sieht: "), h.fault);
      break;
    }
  }
}

void device_text(const StatusRowState& s, RowPieces& row) {
  device_parts(s.device, row);
  if (s.device_trouble == DeviceTrouble::kInUse && !s.holder.who.empty()) {
    holder_text(s.holder, row);
    return;
  }
  const char* what = nullptr;
  bool with_reason = true;
  switch (s.device_trouble) {
    case DeviceTrouble::kNone:
      return;
    case DeviceTrouble::kCannotOpen:
      what = tr("nicht zu oeffnen");
      break;
    case DeviceTrouble::kInUse:
      what = tr("von einem anderen Programm belegt");
      with_reason = false;
      break;
    case DeviceTrouble::kNotSerial:
      what = tr("ist keine serielle Schnittstelle");
      break;
    case DeviceTrouble::kRate:
      what = tr("nimmt 8192 Baud nicht an");
      break;
    case DeviceTrouble::kGone:
      what = tr("ist weg");
      break;
  }
  row.start({.joint = " "}) += what;
  if (with_reason && !s.device_reason.empty()) {
    row.start({.rank = kRankReason, .shortening = Shortening::kWords, .joint = " (", .close = ")"}) +=
        s.device_reason;
  }
}

void live_text(const LiveStatus& live, RowPieces& row) {
  // A report drawn from a reply that failed its checksum says so first: it is no sound one.
  if (live.report_checksum_bad) {
    row.start({.joint = ""}) += tr("Bericht aus Antwort mit falscher Pruefsumme");
    row.brief() += tr("Bericht: Pruefsumme falsch");
  }
  if (live.valid_reply_age) {
    append_seconds(row.start({.rank = kRankAge, .keep = true}) += tr("letzte gueltige Antwort vor "),
                   *live.valid_reply_age);
    append_seconds(row.brief() += tr("gueltige vor "), *live.valid_reply_age);
  } else {
    row.start({.rank = kRankAge, .keep = true}) += tr("noch keine gueltige Antwort");
    row.brief() += tr("nie gueltig");
  }
  // The checksum fault is already said when the report on screen is the reply in question.
  if (live.fault && !(live.report_checksum_bad && live.fault->verdict == aldl::Verdict::kBadChecksum)) {
    std::string& text = row.start({.shortening = Shortening::kWords});
    const std::size_t at = text.size();
    append_fault(text, *live.fault);
    if (text.compare(at, 3, " - ") == 0) text.erase(at, 3);
    append_fault_brief(row.brief(), *live.fault);
  }
}

void replay_text(const ReplayStatus& r, RowPieces& row) {
  row.start({.rank = kRankFileName, .shortening = Shortening::kStart, .joint = "", .close = ":"}) +=
      r.file_name;
  if (r.record == 0) {
    append_number(row.start({.joint = " "}) += tr("Dateiende, "), r.records) += tr(" Datensaetze");
  } else {
    std::string& text = row.start({.joint = " "}) += tr("Datensatz ");
    append_number(text, r.record) += tr(" von ");
    append_number(text, r.records);
  }
  if (!r.time.empty()) {
    row.start({}) += r.time;
    // "22.12.2026 19:43:09": the time of day alone, when the date must make room.
    if (r.time.size() == 19 && r.time[10] == ' ') row.brief() += std::string_view(r.time).substr(11);
  }
  if (!r.run.empty()) row.start({.rank = kRankRun, .joint = " "}) += r.run;
  if (r.record != 0 && !r.check.header_ok) row.start({.rank = kRankRecordFault}) += tr("Kopf falsch");
  if (r.record != 0 && !r.check.checksum_ok)
    row.start({.rank = kRankRecordFault}) += tr("Pruefsumme falsch");
  if (r.record != 0 && r.index_damaged)
    row.start({.rank = kRankIndexDamage}) += tr("Zeitindex beschaedigt");
  if (r.dropped_line_bytes > 0) {
    std::string& text = row.start({.rank = kRankLineNews}) += tr("Leitung: ");
    append_number(text, static_cast<std::int64_t>(r.dropped_line_bytes)) += tr(" Bytes verworfen");
    append_number(row.brief() += tr("Leitung: "), static_cast<std::int64_t>(r.dropped_line_bytes)) +=
        tr(" B verworfen");
  }
}

// head, a path or reason, tail: the middle loses its start first, the head and tail stay.
std::string fit_middle(std::string_view head, std::string_view middle, std::string_view tail) {
  const RowPart parts[] = {{.text = head, .joint = ""},
                           {.text = middle, .shortening = Shortening::kStart, .joint = ""},
                           {.text = tail, .joint = ""}};
  std::string text;
  fit_row(parts, text);
  return text;
}

std::string codes_text(int n, const char* what) {
  if (n < 0) return std::string(tr("alle Codes ")) + what;
  return std::to_string(n) + (n == 1 ? tr(" Code ") : tr(" Codes ")) + what;
}

}  // namespace

std::string clear_status_text(const ClearStatus& c) {
  using Stage = clearing::ClearCheck::Stage;
  std::string head;
  switch (c.stage) {
    case Stage::kIdle:
      return "";
    case Stage::kWaiting:
      head = tr("Loeschen gesendet");
      break;
    case Stage::kGone:
      head = codes_text(c.codes, tr("geloescht"));
      break;
    case Stage::kStillStored:
      head = codes_text(c.codes, tr("noch gespeichert")) + tr(": Loeschen hat nicht gewirkt");
      break;
    case Stage::kNoReply:
      head = tr("keine Antwort nach dem Loeschen: ob geloescht, unbekannt");
      break;
  }
  if (c.record.empty()) return head + tr(" - nichts gesichert");
  return fit_middle(head + tr(" - gesichert: "), c.record, "");
}

// "head (folder: reason) tail": the folder stays whole while it can (a long one loses its
// start), and the reason follows where there is room for it.
std::string unrecorded_clear_text(std::string_view head, const UnrecordedWhy& why,
                                  std::string_view tail) {
  const RowPart parts[] = {{.text = head, .joint = ""},
                           {.text = why.folder, .shortening = Shortening::kStart, .joint = ""},
                           {.text = why.reason,
                            .rank = 1,
                            .shortening = Shortening::kWords,
                            .joint = why.folder.empty() ? "" : ": "},
                           {.text = tail, .joint = ""}};
  std::string text;
  fit_row(parts, text);
  return text;
}

std::string unrecorded_clear_question(const UnrecordedWhy& why) {
  return unrecorded_clear_text(tr("nichts gesichert ("), why, tr(") - trotzdem loeschen <J><N>?"));
}

std::string unrecorded_clear_declined(const UnrecordedWhy& why) {
  return unrecorded_clear_text(tr("nicht geloescht, nichts gesichert ("), why, ")");
}

std::string device_back_text(const std::string& device) {
  thread_local std::string store;
  RowPieces row(store);
  device_parts(device, row);
  row.start({.joint = " "}) += tr("wieder da");
  std::string text;
  row.fit(text);
  return text;
}

std::uint64_t LineNews::shown(std::uint64_t dropped, std::int64_t now) {
  if (dropped != seen_) {
    seen_ = dropped;
    until_ = now + lasting_;
  }
  return until_ && now < *until_ ? dropped : 0;
}

std::string searched_folder_text(const std::string& folder) {
  return fit_middle(tr("gesucht in "), folder, "");
}

std::string seconds_text(std::int64_t nanos) {
  std::string text;
  append_seconds(text, nanos);
  return text;
}

void status_row_text(const StatusRowState& s, std::string& out) {
  // Every text of the row goes through the fitter: none runs past column 80.
  if (s.paused) {
    one_text(tr("PAUSE - weiter mit beliebiger Taste"), out);
    return;
  }
  if (!s.notice.empty()) {
    one_text(s.notice, out);
    return;
  }
  if (s.clear.stage != clearing::ClearCheck::Stage::kIdle && s.mode == StatusRowState::Mode::kLive) {
    one_text(clear_status_text(s.clear), out);
    return;
  }
  thread_local std::string store;  // the pieces' texts, kept from row to row
  RowPieces row(store);
  if (s.device_trouble != DeviceTrouble::kNone && s.mode != StatusRowState::Mode::kReplay) {
    // Replay does not use the line, so the device's trouble is no news there.
    device_text(s, row);
  } else {
    switch (s.mode) {
      case StatusRowState::Mode::kMenu:
        out.clear();
        return;
      case StatusRowState::Mode::kLive:
        live_text(s.live, row);
        break;
      case StatusRowState::Mode::kReplay:
        replay_text(s.replay, row);
        break;
    }
  }
  row.fit(out);
}

std::string status_row_text(const StatusRowState& s) {
  std::string text;
  status_row_text(s, text);
  return text;
}

}  // namespace viewer

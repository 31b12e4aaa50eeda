#include "logger/status_lines.h"

#include <algorithm>
#include <utility>

#include "process/language.h"

namespace logger {
namespace {

using process::tr;
using process::trn;

using process::with_number;

std::string polls_without_sound(std::uint64_t n) {
  return with_number(
      trn("%u Abfrage ohne gueltige Antwort", "%u Abfragen ohne gueltige Antwort", n), n);
}

// The fault's name, without numbers (for counts) or with the bytes a cut reply brought. In
// English these are aldlprobe's words; German words them as the screen does.
std::string fault_name(aldl::Verdict v) {
  switch (v) {
    case aldl::Verdict::kOk:
      return "ok";
    case aldl::Verdict::kNoEcho:
      return tr("kein Echo");
    case aldl::Verdict::kEchoDiffers:
      return tr("Echo verfaelscht");
    case aldl::Verdict::kEchoNoReply:
      return tr("Echo, keine Antwort");
    case aldl::Verdict::kReplyCutShort:
      return tr("Antwort abgebrochen");
    case aldl::Verdict::kBadHeader:
      return tr("falscher Kopf");
    case aldl::Verdict::kBadChecksum:
      return tr("Pruefsumme falsch");
  }
  return "";
}

std::string fault_text(const Condition& c) {
  if (c.fault != aldl::Verdict::kReplyCutShort) return fault_name(c.fault);
  return with_number(
      trn("Antwort nach %u Byte abgebrochen", "Antwort nach %u Bytes abgebrochen", c.reply_bytes),
      c.reply_bytes);
}

}  // namespace

StatusLines::StatusLines(std::string device, process::Nanos start)
    : device_(std::move(device)), next_summary_(start + kSummaryPeriod) {}

std::string StatusLines::start_line(const std::string& log_path,
                                    std::optional<std::uint32_t> run) const {
  std::string line = tr("Aufzeichnung von ") + device_ + tr(" in ") + log_path;
  if (run) line += tr(", Aufnahme ") + std::to_string(*run);
  return line;
}

std::string StatusLines::change_line(const LinkWatch& watch) {
  using drive::LinkCondition;
  const Condition& now = watch.condition();
  switch (now.kind) {
    case LinkCondition::kWaiting:
    case LinkCondition::kNoDevice:
      return "";
    case LinkCondition::kSound: {
      const std::uint64_t n = watch.polls_before_sound();
      if (told_sound_) return tr("Antworten wieder da nach ") + polls_without_sound(n);
      told_sound_ = true;
      return n == 0 ? std::string(tr("Antworten kommen"))
                    : tr("Antworten kommen nach ") + polls_without_sound(n);
    }
    case LinkCondition::kFault:
      break;
  }
  switch (watch.before().kind) {
    case LinkCondition::kWaiting:
      return tr("noch keine gueltige Antwort: ") + fault_text(now);
    case LinkCondition::kSound:
      return tr("keine gueltigen Antworten mehr: ") + fault_text(now);
    case LinkCondition::kFault:
      return tr("weiter keine gueltige Antwort, jetzt: ") + fault_text(now);
    case LinkCondition::kNoDevice:
      break;
  }
  return tr("keine gueltige Antwort, seit das Geraet wieder da ist: ") + fault_text(now);
}

std::vector<std::string> StatusLines::after_poll(const PollSeen& poll, const LinkWatch& watch,
                                                 bool changed, process::Nanos now) {
  std::vector<std::string> lines;
  if (changed) {
    if (std::string line = change_line(watch); !line.empty()) lines.push_back(std::move(line));
  }
  if (poll.result == PollResult::kRecord) {
    ++minute_records_;
  } else {
    ++minute_empty_polls_;
  }
  if (poll.judged && poll.result != PollResult::kNoDevice && poll.verdict != aldl::Verdict::kOk)
    ++minute_faults_[static_cast<std::size_t>(poll.verdict)];

  if (now >= next_summary_) {
    lines.push_back(tr("letzte Minute: ") + counts());
    next_summary_ += kSummaryPeriod;
    if (next_summary_ <= now) next_summary_ = now + kSummaryPeriod;  // after a stopped clock
  }
  return lines;
}

std::string StatusLines::counts() {
  std::string summary =
      with_number(
          trn("%u Datensatz gespeichert, ", "%u Datensaetze gespeichert, ", minute_records_),
          minute_records_) +
      with_number(
          trn("%u Abfrage ohne Datensatz", "%u Abfragen ohne Datensatz", minute_empty_polls_),
          minute_empty_polls_);
  const char* separator = tr("; Fehler: ");
  for (std::size_t v = 0; v < minute_faults_.size(); ++v) {
    const std::uint64_t n = minute_faults_[v];
    if (n == 0) continue;
    summary += separator;
    summary += fault_name(static_cast<aldl::Verdict>(v));
    summary += with_number(trn(" %u mal", " %u mal", n), n);
    separator = "; ";
  }
  minute_records_ = minute_empty_polls_ = 0;
  minute_faults_.fill(0);
  return summary;
}

std::optional<std::string> StatusLines::closing_summary(process::Nanos now) {
  if (minute_records_ == 0 && minute_empty_polls_ == 0) return std::nullopt;
  const process::Nanos since = next_summary_ - kSummaryPeriod;
  const auto seconds = static_cast<long long>(
      (std::max<process::Nanos>(now - since, 0) + 500 * process::kNanosPerMilli) /
      (1000 * process::kNanosPerMilli));
  return with_number(tr("letzte %u s: "), static_cast<std::uint64_t>(seconds)) + counts();
}

std::string StatusLines::end_line(std::uint64_t appended, const std::string& log_path,
                                  bool failed) {
  return std::string(failed ? tr("Aufzeichnung durch einen Schreibfehler beendet: ")
                            : tr("Aufzeichnung beendet: ")) +
         with_number(trn("%u Datensatz angehaengt an ", "%u Datensaetze angehaengt an ", appended),
                     appended) +
         log_path;
}

}  // namespace logger

#include "web/clear_answers.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "aldl/frames.h"
#include "aldl/link_judge.h"
#include "drive/append_text.h"
#include "dtc/dtc_texts.h"
#include "dtc/stored_dtc.h"
#include "files/io_result.h"
#include "process/language.h"
#include "web/page_labels.h"
#include "web/page_state.h"
#include "web/report_views.h"
#include "web/request_rules.h"

namespace web {
namespace {

using clearing::ClearAnswer;
using clearing::Outcome;
using process::tr;

// The page's words for what came of a clear; "%s" is a time or a reason.
constexpr const char* kClearedChecked =
    process::tr_later("gelöscht um %s, geprüft: kein Code mehr gespeichert");
constexpr const char* kClearedStillStored =
    process::tr_later("gelöscht um %s, aber geprüft: die Codes sind noch gespeichert");
constexpr const char* kClearedUnchecked =
    process::tr_later("gelöscht um %s, nicht geprüft: danach kam keine gültige Antwort");
constexpr const char* kNoReplySince =
    process::tr_later("nicht gelöscht: keine gültige Antwort seit %s");
constexpr const char* kNoReplyYet = process::tr_later("nicht gelöscht: noch keine gültige Antwort");
constexpr const char* kNewer =
    process::tr_later("nicht gelöscht: der Bericht hat sich geändert; hier ist der neue");
constexpr const char* kUnrecorded = process::tr_later(
    "Der Bericht vor dem Löschen kann nicht aufbewahrt werden (%s). Trotzdem löschen?");
constexpr const char* kBusy = process::tr_later("nicht gelöscht: eine andere Löschanfrage läuft");
constexpr const char* kAnotherUser = process::tr_later(
    "nicht gelöscht: der Rekorder nimmt von diesem Benutzer keine Anfrage an");
constexpr const char* kNotUnderstood =
    process::tr_later("nicht gelöscht: der Rekorder hat die Anfrage nicht verstanden");
constexpr const char* kEnded = process::tr_later("nicht gelöscht: die Aufnahme wurde beendet");
constexpr const char* kNoRecorder = process::tr_later(
    "nicht gelöscht: kein Rekorder nimmt Löschanfragen an (datrak läuft nicht oder mit "
    "--no-clear)");
constexpr const char* kNoAccess = process::tr_later("nicht gelöscht: kein Zugang zum Rekorder (%s)");
constexpr const char* kRecorderSilent =
    process::tr_later("ungewiss: der Rekorder hat nicht geantwortet");
constexpr const char* kQuestionGone = process::tr_later(
    "nicht gelöscht: die Frage ist abgelaufen oder schon beantwortet; bitte neu fragen");
constexpr const char* kNotStanding =
    process::tr_later("nicht gelöscht: Stillstand mit Zündung an nicht bestätigt");
constexpr const char* kNoSoundReport =
    process::tr_later("nicht zu löschen: der letzte Bericht ist keine gültige Antwort");
constexpr const char* kNoRandom =
    process::tr_later("nicht gelöscht: keine Zufallszahlen für die Frage");

// The question's words, and the page's while it asks.
constexpr const char* kClearButton = process::tr_later("Codes löschen");
constexpr const char* kClearQuestion =
    process::tr_later("Wirklich alle gespeicherten ABS-DTCs löschen?");
constexpr const char* kClearWhy = process::tr_later(
    "Die Antwort des Moduls (Nachricht 4) sagt nicht, ob das Fahrzeug fährt: ihre "
    "Geschwindigkeit ist die, die mit dem letzten Code gespeichert wurde. Darum bitte "
    "bestätigen:");
constexpr const char* kClearStands =
    process::tr_later("Das Fahrzeug steht, die Zündung ist an.");
constexpr const char* kYes = process::tr_later("Ja");
constexpr const char* kNo = process::tr_later("Nein");
constexpr const char* kDeclined = process::tr_later("nichts gelöscht: die Frage wurde verneint");
constexpr const char* kAsking = process::tr_later("der Rekorder löscht und prüft …");
constexpr const char* kFailed = process::tr_later("ungewiss: dtcweb hat nicht geantwortet");

std::string with(const char* text, const std::string& value) {
  std::string s = tr(text);
  if (const std::size_t at = s.find("%s"); at != std::string::npos) s.replace(at, 2, value);
  return s;
}

Answer json_answer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.content_type = "application/json";
  a.body = std::move(body);
  return a;
}

// {"once":...,"record":N,"codes":[{"code":21,"text":"..."}],"unrecorded":"why"}
std::string question_json(const std::string& once, const ClearQuestions::Asked& asked,
                          const std::string& why) {
  std::string out = "{\"once\":";
  drive::append_json_string(out, once);
  out.append(",\"record\":");
  drive::append_uint(out, asked.record);
  out.append(",\"codes\":[");
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(asked.frame);
  std::vector<std::uint8_t> codes;
  for (const dtc::DtcSlot& s : d.slots)
    if (dtc::dtc_slot_state(s.code_byte) == dtc::DtcSlotState::listed) codes.push_back(s.code);
  if (dtc::dtc_slot_state(d.last_code_byte) == dtc::DtcSlotState::listed &&
      std::find(codes.begin(), codes.end(), d.last_code) == codes.end())
    codes.push_back(d.last_code);
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (k > 0) out.push_back(',');
    out.append("{\"code\":");
    drive::append_uint(out, codes[k]);
    out.append(",\"text\":");
    drive::append_json_string(out, dtc::standard_dtc_texts().dtc_text(codes[k]));
    out.push_back('}');
  }
  out.push_back(']');
  if (asked.unrecorded_ok) {
    out.append(",\"unrecorded\":");
    drive::append_json_string(out, why);
  }
  out.push_back('}');
  return out;
}

// {"outcome":"cleared","cleared":true,"text":"...","question":{...}}
Answer outcome(int status, std::string_view word, bool cleared, const std::string& text,
               const std::string& question = "") {
  std::string out = "{\"outcome\":";
  drive::append_json_string(out, word);
  out.append(",\"cleared\":");
  out.append(cleared ? "true" : "false");
  out.append(",\"text\":");
  drive::append_json_string(out, text);
  if (!question.empty()) {
    out.append(",\"question\":");
    out.append(question);
  }
  out.push_back('}');
  return json_answer(status, std::move(out));
}

bool sound(const aldl::Message4Frame& f) {
  const aldl::FrameCheck c = aldl::check_frame(f);
  return c.header_ok && c.checksum_ok;
}

}  // namespace

std::string default_clear_socket(const char* xdg_runtime_dir) {
  const std::string dir = clearing::socket_directory(nullptr, xdg_runtime_dir);
  return dir.empty() ? "" : dir + "/" + clearing::kSocketName;
}

std::optional<std::string> ClearQuestions::ask(const Asked& asked, process::Nanos now) {
  unsigned char raw[16];
  for (std::size_t got = 0; got < sizeof raw;) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string once;
  for (const unsigned char b : raw) {
    once += kDigits[b >> 4];
    once += kDigits[b & 0x0F];
  }
  std::erase_if(open_, [now](const Open& o) { return now - o.given > kQuestionLife; });
  if (open_.size() >= kQuestionsKept) open_.erase(open_.begin());
  open_.push_back({once, asked, now});
  return once;
}

std::optional<ClearQuestions::Asked> ClearQuestions::take(std::string_view once,
                                                          process::Nanos now) {
  const auto at = std::find_if(open_.begin(), open_.end(),
                               [once](const Open& o) { return same_secret(o.once, once); });
  if (at == open_.end()) return std::nullopt;
  const Open taken = *at;
  open_.erase(at);
  if (now - taken.given > kQuestionLife) return std::nullopt;
  return taken.asked;
}

Answer clear_question_answer(const DriveLog& log, ClearQuestions& questions, process::Nanos now,
                             std::int64_t /*now_us*/) {
  const std::optional<RecordAt>& latest = log.latest();
  if (!latest || !sound(latest->frame))
    return outcome(409, "no_sound_report", false, tr(kNoSoundReport));
  const ClearQuestions::Asked asked{latest->number, latest->frame, false};
  const std::optional<std::string> once = questions.ask(asked, now);
  if (!once) return outcome(500, "no_random", false, tr(kNoRandom));
  return json_answer(200, question_json(*once, asked, ""));
}

void ClearJob::work() {
  exchange = clearing::ask_local(socket, clearing::request_line(request), kRecorderAnswerTime);
}

std::variant<Answer, ClearJob> prepare_clear(const Route& route, ClearQuestions& questions,
                                             const std::string& socket, process::Nanos now,
                                             std::int64_t /*now_us*/) {
  const std::optional<ClearQuestions::Asked> asked =
      route.once ? questions.take(*route.once, now) : std::nullopt;
  if (!asked) return outcome(409, "question_gone", false, tr(kQuestionGone));
  // Message 4 carries no current speed: only the mechanic can say the van stands.
  if (!route.stands) return outcome(409, "not_standing", false, tr(kNotStanding));
  if (socket.empty()) return outcome(503, "no_recorder", false, tr(kNoRecorder));
  ClearJob job;
  job.socket = socket;
  job.request = {asked->record, asked->frame, asked->unrecorded_ok};
  return job;
}

Answer clear_outcome_answer(const ClearJob& job, ClearQuestions& questions, process::Nanos now,
                            std::int64_t now_us) {
  const clearing::Exchange& x = job.exchange;
  if (!x.answered) {
    if (x.error == ENOENT || x.error == ECONNREFUSED || x.error == ENOTDIR)
      return outcome(503, "no_recorder", false, tr(kNoRecorder));
    if (x.error == EACCES || x.error == EPERM)
      return outcome(503, "no_access", false, with(kNoAccess, files::os_reason(x.error)));
    // Sent, perhaps: the recorder took the request and said nothing in time.
    return outcome(504, "recorder_silent", false, tr(kRecorderSilent));
  }
  const std::optional<ClearAnswer> a = clearing::parse_answer(x.line);
  if (!a) return outcome(502, "recorder_silent", false, tr(kRecorderSilent));
  const std::string word(clearing::outcome_word(a->outcome));
  const std::string at = clock_text(a->time_us, now_us);
  // A new question for the report the recorder names (a newer one), or for the same report with
  // the record's trouble said (the second question).
  const auto again = [&](const ClearQuestions::Asked& asked, const std::string& why) {
    const std::optional<std::string> once = questions.ask(asked, now);
    return once ? question_json(*once, asked, why) : std::string();
  };
  switch (a->outcome) {
    case Outcome::kCleared:
      return outcome(200, word, true, with(kClearedChecked, at));
    case Outcome::kStillStored:
      return outcome(200, word, true, with(kClearedStillStored, at));
    case Outcome::kUnchecked:
      return outcome(200, word, true, with(kClearedUnchecked, at));
    case Outcome::kNoReply:
      return outcome(409, word, false,
                     a->time_us == 0 ? tr(kNoReplyYet) : with(kNoReplySince, at));
    case Outcome::kNewer:
      return outcome(409, word, false, tr(kNewer), again({a->record, a->frame, false}, ""));
    case Outcome::kUnrecorded: {
      const std::string question = with(kUnrecorded, a->why);
      return outcome(409, word, false, question,
                     again({job.request.record, job.request.frame, true}, question));
    }
    case Outcome::kBusy:
      return outcome(409, word, false, tr(kBusy));
    case Outcome::kAnotherUser:
      return outcome(403, word, false, tr(kAnotherUser));
    case Outcome::kMalformed:
    case Outcome::kTooLong:
    case Outcome::kTooSlow:
      return outcome(502, word, false, tr(kNotUnderstood));
    case Outcome::kEnded:
      return outcome(503, word, false, tr(kEnded));
  }
  return outcome(502, "recorder_silent", false, tr(kRecorderSilent));
}

void append_clear_html(std::string& out, bool can_clear) {
  const auto attr = [&out](std::string_view name, const char* text) {
    out.append(" data-");
    out.append(name);
    out.append("=\"");
    append_html(out, tr(text));
    out.push_back('"');
  };
  if (!can_clear) {
    out.append("<p class=\"note\">");
    append_html(out, page_word("clear_note"));
    out.append("</p>");
    return;
  }
  out.append("<div id=\"clear\"");
  attr("declined", kDeclined);
  attr("asking", kAsking);
  attr("failed", kFailed);
  out.append("><button type=\"button\" id=\"clear-ask\">");
  append_html(out, tr(kClearButton));
  out.append("</button><div id=\"clear-question\" hidden><p id=\"clear-title\"><b>");
  append_html(out, tr(kClearQuestion));
  out.append("</b></p><p id=\"clear-second\" class=\"fault\" hidden></p><ul id=\"clear-codes\"");
  attr("none", kNoDtcStored);
  out.append("></ul><p class=\"note\">");
  append_html(out, tr(kClearWhy));
  out.append("</p><label><input type=\"checkbox\" id=\"clear-stands\"> ");
  append_html(out, tr(kClearStands));
  out.append("</label><p><button type=\"button\" id=\"clear-yes\" disabled>");
  append_html(out, tr(kYes));
  out.append("</button> <button type=\"button\" id=\"clear-no\">");
  append_html(out, tr(kNo));
  out.append("</button></p></div><p id=\"clear-outcome\" role=\"status\"></p>"
             "<script src=\"/clear.js\" defer></script></div>");
}

Answer clear_busy_answer() { return outcome(409, "busy", false, tr(kBusy)); }

}  // namespace web

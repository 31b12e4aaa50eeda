#include "web/page_state.h"

#include <ctime>

#include "aldl/link_judge.h"
#include "drive/link_state.h"
#include "process/language.h"
#include "web/link_view.h"
#include "web/page_labels.h"

namespace web {
namespace {

std::string with_text(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::tm local(std::int64_t time_us) {
  const std::time_t t = static_cast<std::time_t>(time_us / 1'000'000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string clock_text(std::int64_t time_us, std::int64_t now_us) {
  const std::tm t = local(time_us);
  const std::tm n = local(now_us);
  const bool today = t.tm_year == n.tm_year && t.tm_yday == n.tm_yday;
  const bool english = process::language() == process::Language::kEnglish;
  char buf[40];
  const char* format = today ? "%H:%M:%S" : english ? "%Y-%m-%d %H:%M:%S" : "%d.%m.%Y %H:%M:%S";
  const std::size_t len = std::strftime(buf, sizeof buf, format, &t);
  return std::string(buf, len);
}

std::string age_text(std::int64_t age_us) {
  const std::int64_t s = age_us < 0 ? 0 : age_us / 1'000'000;
  std::string span;
  if (s < 60) {
    span = std::to_string(s) + " s";
  } else if (s < 3600) {
    span = std::to_string(s / 60) + " min";
  } else if (s < 86400) {
    span = std::to_string(s / 3600) + " h";
    if (s / 60 % 60 != 0) span += " " + std::to_string(s / 60 % 60) + " min";
  } else {
    const auto days = static_cast<unsigned long>(s / 86400);
    for (const PluralLabel& p : kPagePlurals) {
      if (p.key != "days_ago") continue;
      std::string out;
      process::append_with_number(out, process::trn(p.forms.one, p.forms.other, days), days);
      return out;
    }
  }
  return with_text(page_word("ago"), span);
}

// The link's fault as the recorder's state file names it; "" when the link is sound.
std::string link_words(const drive::LinkState& s) {
  switch (s.link) {
    case drive::LinkCondition::kSound:
      return "";
    case drive::LinkCondition::kWaiting:
      return page_word("link_waiting");
    case drive::LinkCondition::kNoDevice:
      return page_word("link_no_device");
    case drive::LinkCondition::kFault:
      break;
  }
  const std::string key = "link_" + std::string(aldl::verdict_key(s.fault));
  std::string out;
  process::append_with_number(out, page_word(key), s.reply_bytes);
  return out;
}

HeaderText header_text(const DriveLog& log, std::int64_t now_us) {
  HeaderText h;
  const std::optional<RecordAt>& latest = log.latest();
  if (latest) {
    h.report_time = with_text(page_word("report_from"), clock_text(latest->seen_us, now_us)) +
                    " · " + age_text(now_us - latest->seen_us);
  }
  const drive::LinkStateRead link = drive::read_link_state(link_state_path(log));
  if (!log.recording()) {
    // Since the recorder ended, as it said so; else since its last record.
    h.state = "stopped";
    const std::int64_t ended = link.state && link.state->recorder == drive::RecorderState::kEnded
                                   ? link.state->ended_us
                                   : 0;
    const std::int64_t since = ended != 0 ? ended : latest ? latest->seen_us : 0;
    h.text = since != 0 ? with_text(page_word("state_stopped"), clock_text(since, now_us))
                        : page_word("state_stopped_never");
    return h;
  }
  // What the recorder sees on the line now, also when no record comes.
  // A sound record newer than the link's fault outweighs it: the state file may lag a record.
  const bool sound = latest && latest->number == log.last_sound_record();
  const double age = latest ? static_cast<double>(now_us - latest->seen_us) / 1e6 : 0;
  const bool newer =
      sound && age <= kLiveSeconds && link.state && latest->seen_us >= link.state->since_us;
  if (link.state && !newer) {
    if (const std::string words = link_words(*link.state); !words.empty()) {
      h.state = "no_sound";
      const std::int64_t since =
          link.state->since_us != 0 ? link.state->since_us : link.state->started_us;
      h.text = with_text(with_text(page_word("state_link"), words),
                         since != 0 ? clock_text(since, now_us) : "?");
      return h;
    }
  }
  if (!sound) {
    h.state = "no_sound";
    const std::int64_t at = log.last_sound_record() ? log.time_of(log.last_sound_record()) : 0;
    h.text = at != 0 ? with_text(page_word("state_no_sound"), clock_text(at, now_us))
                     : page_word("state_no_sound_yet");
    return h;
  }
  if (age > kLiveSeconds) {
    h.state = "quiet";
    h.text = with_text(page_word("state_quiet"), clock_text(latest->seen_us, now_us));
    return h;
  }
  h.state = "live";
  h.text = page_word("state_live");
  return h;
}

}  // namespace web

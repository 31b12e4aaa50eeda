#include "logger/status_lines.h"

#include <algorithm>
#include <utility>

namespace logger {
namespace {

std::string polls(std::uint64_t n, const char* without) {
  return std::to_string(n) + (n == 1 ? " poll" : " polls") + " without " + without;
}

std::string records(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

std::string fault_text(const Condition& c) {
  aldl::Judgement j;
  j.verdict = c.fault;
  j.reply_bytes = c.reply_bytes;
  return aldl::verdict_text(j);
}

}  // namespace

StatusLines::StatusLines(std::string device, process::Nanos start)
    : device_(std::move(device)), next_summary_(start + kSummaryPeriod) {}

std::string StatusLines::start_line(const std::string& log_path,
                                    std::optional<std::uint32_t> run) const {
  std::string line = "recording from " + device_ + " into " + log_path;
  if (run) line += ", run " + std::to_string(*run);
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
      if (told_sound_) return "replies back after " + polls(n, "a sound reply");
      told_sound_ = true;
      return n == 0 ? std::string("replies coming")
                    : "replies coming after " + polls(n, "a sound reply");
    }
    case LinkCondition::kFault:
      break;
  }
  switch (watch.before().kind) {
    case LinkCondition::kWaiting:
      return "no sound reply yet: " + fault_text(now);
    case LinkCondition::kSound:
      return "sound replies stopped: " + fault_text(now);
    case LinkCondition::kFault:
      return "still no sound reply, now: " + fault_text(now);
    case LinkCondition::kNoDevice:
      break;
  }
  return "no sound reply since the device came back: " + fault_text(now);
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
    lines.push_back("last minute: " + counts());
    next_summary_ += kSummaryPeriod;
    if (next_summary_ <= now) next_summary_ = now + kSummaryPeriod;  // after a stopped clock
  }
  return lines;
}

std::string StatusLines::counts() {
  std::string summary =
      records(minute_records_) + " stored, " + polls(minute_empty_polls_, "a record");
  const char* separator = "; faults: ";
  for (std::size_t v = 0; v < minute_faults_.size(); ++v) {
    const std::uint64_t n = minute_faults_[v];
    if (n == 0) continue;
    summary += separator;
    summary += aldl::verdict_name(static_cast<aldl::Verdict>(v));
    summary += " " + std::to_string(n) + (n == 1 ? " time" : " times");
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
  return "last " + std::to_string(seconds) + " s: " + counts();
}

std::string StatusLines::end_line(std::uint64_t appended, const std::string& log_path,
                                  bool failed) {
  return std::string(failed ? "recording ended by a failed write: " : "recording ended: ") +
         records(appended) + " appended to " + log_path;
}

}  // namespace logger

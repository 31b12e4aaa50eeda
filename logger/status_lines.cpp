#include "logger/status_lines.h"

#include <utility>

namespace logger {
namespace {

std::string polls(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " poll" : " polls") + " without a record";
}

std::string records(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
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

std::vector<std::string> StatusLines::after_poll(PollResult result, process::Nanos now) {
  std::vector<std::string> lines;
  // The device's own coming and going is the port's news, with its reason; here it only means
  // that the replies have stopped.
  if (result == PollResult::kNoDevice && device_there_) {
    device_there_ = false;
    replies_stopped_ = true;
  } else if (result != PollResult::kNoDevice) {
    device_there_ = true;
  }

  if (result == PollResult::kRecord) {
    if (!had_record_) {
      lines.push_back(polls_without_record_ == 0
                          ? std::string("replies coming")
                          : "replies coming after " + polls(polls_without_record_));
    } else if (replies_stopped_) {
      lines.push_back("replies back after " + polls(polls_without_record_));
    }
    had_record_ = true;
    replies_stopped_ = false;
    polls_without_record_ = 0;
    ++minute_records_;
  } else {
    ++polls_without_record_;
    ++minute_empty_polls_;
    if (polls_without_record_ == kPollsForNoReplies && !replies_stopped_) {
      lines.push_back(had_record_ ? "replies stopped" : "no replies yet");
      replies_stopped_ = true;
    }
  }

  if (now >= next_summary_) {
    lines.push_back("last minute: " + records(minute_records_) + " stored, " +
                    polls(minute_empty_polls_));
    minute_records_ = minute_empty_polls_ = 0;
    next_summary_ += kSummaryPeriod;
    if (next_summary_ <= now) next_summary_ = now + kSummaryPeriod;  // after a stopped clock
  }
  return lines;
}

std::string StatusLines::end_line(std::uint64_t appended, const std::string& log_path,
                                  bool failed) {
  return std::string(failed ? "recording ended by a failed write: " : "recording ended: ") +
         records(appended) + " appended to " + log_path;
}

}  // namespace logger

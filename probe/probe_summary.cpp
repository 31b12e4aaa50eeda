#include "probe/probe_summary.h"

#include <algorithm>

namespace probe {

void ProbeSummary::add(const aldl::Judgement& j) {
  ++probes_;
  ++counts_[static_cast<std::size_t>(j.verdict)];
  if (j.reply_time) reply_times_.push_back(*j.reply_time);
  if (j.verdict == aldl::Verdict::kReplyCutShort) {
    shortest_cut_ = std::min(shortest_cut_.value_or(j.reply_bytes), j.reply_bytes);
    longest_cut_ = std::max(longest_cut_.value_or(j.reply_bytes), j.reply_bytes);
  }
  if (j.echo_heard) echo_seen_ = true;
  if (!j.echo_heard && j.reply_bytes > 0) reply_without_echo_ = true;
  if (!j.line_open) ++line_gone_;
}

std::optional<aldl::Nanos> ProbeSummary::median_reply_time() const {
  if (reply_times_.empty()) return std::nullopt;
  std::vector<aldl::Nanos> t = reply_times_;
  std::sort(t.begin(), t.end());
  const std::size_t m = t.size() / 2;
  if (t.size() % 2) return t[m];
  return t[m - 1] + (t[m] - t[m - 1]) / 2;
}

std::optional<aldl::Nanos> ProbeSummary::worst_reply_time() const {
  if (reply_times_.empty()) return std::nullopt;
  return *std::max_element(reply_times_.begin(), reply_times_.end());
}

}  // namespace probe

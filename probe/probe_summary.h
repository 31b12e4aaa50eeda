#pragma once
// The closing summary of a run: how many probes got each verdict, the median and the worst
// reply time of the probes that were ok, and what the run learned about the adapter's echo.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "aldl/link_judge.h"

namespace probe {

class ProbeSummary {
 public:
  void add(const aldl::Judgement& j);

  std::size_t probes() const { return probes_; }
  std::size_t count(aldl::Verdict v) const { return counts_[static_cast<std::size_t>(v)]; }
  bool all_ok() const { return probes_ > 0 && count(aldl::Verdict::kOk) == probes_; }

  // Reply times of the ok probes, in nanoseconds; nothing when no probe was ok. The median of
  // an even number of times is the mean of the middle two.
  std::optional<aldl::Nanos> median_reply_time() const;
  std::optional<aldl::Nanos> worst_reply_time() const;

  // The shortest and the longest cut reply, when a probe was cut short.
  std::optional<std::size_t> shortest_cut() const { return shortest_cut_; }
  std::optional<std::size_t> longest_cut() const { return longest_cut_; }

  // A reply was heard without the echo before it, and no probe ever heard the echo: the
  // adapter cancels its own echo. Later probes are judged with this in mind.
  bool adapter_silent() const { return reply_without_echo_ && !echo_seen_; }
  bool echo_seen() const { return echo_seen_; }
  // Probes that ran while the device was gone.
  std::size_t line_gone() const { return line_gone_; }

 private:
  std::size_t probes_ = 0;
  std::array<std::size_t, aldl::kVerdictCount> counts_{};
  std::vector<aldl::Nanos> reply_times_;
  std::optional<std::size_t> shortest_cut_, longest_cut_;
  bool echo_seen_ = false;
  bool reply_without_echo_ = false;
  std::size_t line_gone_ = 0;
};

}  // namespace probe

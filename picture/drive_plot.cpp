#include "picture/drive_plot.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "dtc/flag_labels.h"
#include "dtc/stored_dtc.h"

namespace picture {

DrivePlot::DrivePlot(bool time_axis, std::uint32_t only_run, const dtc::DtcTextTable& texts)
    : time_axis_(time_axis), only_run_(only_run), texts_(texts) {
  for (std::size_t i = 0; i < dtc::kStatusFlags.size(); ++i)
    flag_lanes_[i].label = std::string(dtc::kWholeFlagLabels[i]);
}

PlotLane& DrivePlot::dtc_lane(std::uint8_t code) {
  if (lane_of_code_[code] == 0) {
    PlotLane lane;
    lane.label = std::to_string(code);
    const std::string_view text = texts_.dtc_text(code);
    if (!text.empty()) lane.label += " " + std::string(text);
    dtc_lanes_.push_back(std::move(lane));
    dtc_open_.push_back(false);
    lane_of_code_[code] = static_cast<std::int16_t>(dtc_lanes_.size());
  }
  return dtc_lanes_[static_cast<std::size_t>(lane_of_code_[code] - 1)];
}

void DrivePlot::add(const drive::LogRecord& r, const drive::TimeEntry& e) {
  if (only_run_ != 0 && e.run != only_run_) return;
  if (time_axis_ && e.time_us == 0) return;
  const bool run_begins = records_ == 0 || e.run != run_;
  if (records_ > 0 && run_begins) {
    close_all(last_x_);
    new_stretch_ = true;
  }
  // A new run goes on where the one before ended.
  if (run_begins) offset_ = (records_ == 0 ? 0 : last_x_) - static_cast<double>(e.time_us);
  double x = time_axis_ ? static_cast<double>(e.time_us) + offset_ : static_cast<double>(r.number);
  if (records_ > 0) x = std::max(x, last_x_);  // a clock set back must not draw backwards
  x = std::min(x, kMaxX);
  if (run_begins && e.run != 0 && (run_starts_.empty() || run_starts_.back().run != e.run))
    run_starts_.push_back({x, e.run, e.time_us, x, e.time_us});
  if (!run_starts_.empty() && run_starts_.back().run == e.run) {
    run_starts_.back().end_x = x;
    run_starts_.back().end_time_us = e.time_us;
  }
  if (records_ == 0) x_min_ = x;
  x_max_ = std::max(x_max_, x);
  x_min_ = std::min(x_min_, x);
  // The interval since the record before is this record's (a stretch's first has none, and
  // after polls without a record only its own moment is).
  const double from = link(r, e, run_begins, x);
  ++records_;
  run_ = e.run;
  poll_ = e.poll;
  if (r.sound()) {
    const bool changed = sound_.change(r);
    if (new_stretch_ || changed) change(r, x);
    new_stretch_ = false;
  } else {
    sound_.change(r);
    damaged(r, from, x);
  }
  last_x_ = x;
}

void DrivePlot::extend(std::vector<PlotSpan>& spans, double from, double to) const {
  if (!spans.empty() && spans.back().to == from) {
    spans.back().to = to;
    return;
  }
  make_room(spans);
  spans.push_back({from, to});
}

double DrivePlot::link(const drive::LogRecord& r, const drive::TimeEntry& e, bool stretch_begins, double x) {
  double from = stretch_begins ? x : last_x_;
  extend(link_.replies, from, x);
  // Poll numbers count every poll of a run, so a step of more than one is polls without a
  // record; a run's polls before its first record are counted but not drawn (there is no x
  // for them), so the count is the summary's.
  if (stretch_begins && e.run != 0 && e.poll > 1) link_.silent_polls += e.poll - 1;
  if (!stretch_begins && e.run != 0 && poll_ != 0 && e.poll > poll_ + 1) {
    extend(link_.silent, from, x);
    link_.silent_polls += e.poll - poll_ - 1;
    from = x;
  }
  if (!r.sound()) {
    extend(link_.damaged, from, x);
    ++link_.damaged_records;
  }
  return from;
}

// A damaged record: its codes are not the controller's word, so no lane opens or closes; a
// code it shows that no sound record holds now gets a mark of its own.
void DrivePlot::damaged(const drive::LogRecord& r, double from, double x) {
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(r.frame());
  std::array<std::size_t, dtc::kDtcSlotCount + 1> marked{};
  std::size_t count = 0;
  const auto mark = [&](std::uint8_t code_byte) {
    if (dtc::dtc_slot_state(code_byte) != dtc::DtcSlotState::listed) return;
    dtc_lane(dtc::bcd_to_code(code_byte));
    const auto i = static_cast<std::size_t>(lane_of_code_[dtc::bcd_to_code(code_byte)] - 1);
    if (dtc_open_[i] ||
        std::find(marked.begin(), marked.begin() + count, i) != marked.begin() + count)
      return;
    marked[count++] = i;
    extend(dtc_lanes_[i].damaged, from, x);
  };
  for (const dtc::DtcSlot& s : d.slots) mark(s.code_byte);
  mark(d.last_code_byte);
}

// The memory changed at `x` (or a stretch starts there): spans end or begin at x.
void DrivePlot::change(const drive::LogRecord& r, double x) {
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(r.frame());
  std::vector<bool> stored(dtc_lanes_.size(), false);
  const auto mark = [&](std::uint8_t code_byte) {
    if (dtc::dtc_slot_state(code_byte) != dtc::DtcSlotState::listed) return;
    dtc_lane(dtc::bcd_to_code(code_byte));
    stored.resize(dtc_lanes_.size(), false);
    stored[static_cast<std::size_t>(lane_of_code_[dtc::bcd_to_code(code_byte)] - 1)] = true;
  };
  for (const dtc::DtcSlot& s : d.slots) mark(s.code_byte);
  mark(d.last_code_byte);
  for (std::size_t i = 0; i < dtc_lanes_.size(); ++i) {
    if (stored[i] && !dtc_open_[i]) {
      make_room(dtc_lanes_[i].spans);
      dtc_lanes_[i].spans.push_back({x, x});
      dtc_lanes_[i].stored = true;
    }
    if (!stored[i] && dtc_open_[i]) dtc_lanes_[i].spans.back().to = x;
    dtc_open_[i] = stored[i];
  }
  const bool has_last = d.last_code_byte != dtc::kEmptyCodeByte;
  for (std::size_t i = 0; i < dtc::kStatusFlags.size(); ++i) {
    const bool set = has_last && d.flag(dtc::kStatusFlags[i].mask);
    if (set && !flag_open_[i]) {
      make_room(flag_lanes_[i].spans);
      flag_lanes_[i].spans.push_back({x, x});
    }
    if (!set && flag_open_[i]) flag_lanes_[i].spans.back().to = x;
    flag_open_[i] = set;
  }
  if (has_last) {
    // A step line: the velocity holds until the next change.
    if (velocity_open_) {
      make_velocity_room();
      velocity_.push_back({x, velocity_.back().kmh, false});
    }
    make_velocity_room();
    velocity_.push_back({x, d.reference_velocity_kmh, !velocity_open_});
    velocity_open_ = true;
  } else if (velocity_open_) {
    make_velocity_room();
    velocity_.push_back({x, velocity_.back().kmh, false});
    velocity_open_ = false;
  }
}

void DrivePlot::make_room(std::vector<PlotSpan>& spans) const {
  if (spans.size() < kMaxSpans) return;
  // Spans lie within [x_min_, last_x_]: those with gaps wider than the quantum are at most
  // kResolution + 1, so this always frees room. The open span (the last) may merge into the
  // one before, which then is the open one.
  const double q = quantum();
  std::size_t kept = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].from - spans[kept].to <= q) {
      spans[kept].to = std::max(spans[kept].to, spans[i].to);
    } else {
      spans[++kept] = spans[i];
    }
  }
  spans.resize(kept + 1);
}

void DrivePlot::make_velocity_room() {
  if (velocity_.size() < kMaxVelocityPoints) return;
  const double q = quantum();
  const auto bucket = [&](double x) { return q > 0 ? std::floor((x - x_min_) / q) : 0.0; };
  std::size_t kept = 0;
  for (std::size_t begin = 0; begin < velocity_.size();) {
    std::size_t end = begin + 1;
    const double b = bucket(velocity_[begin].x);
    std::size_t low = begin, high = begin;
    for (; end < velocity_.size() && bucket(velocity_[end].x) == b; ++end) {
      if (velocity_[end].kmh < velocity_[low].kmh) low = end;
      if (velocity_[end].kmh > velocity_[high].kmh) high = end;
    }
    // First, lowest, highest and last, in their order; a break of the line inside the stretch
    // is narrower than any picture's column and goes.
    std::array<std::size_t, 4> keep{begin, std::min(low, high), std::max(low, high), end - 1};
    for (std::size_t k = 0; k < keep.size(); ++k) {
      if (k > 0 && keep[k] == keep[k - 1]) continue;
      velocity_[kept++] = velocity_[keep[k]];
    }
    begin = end;
  }
  velocity_.resize(kept);
}

void DrivePlot::close_all(double x) {
  for (std::size_t i = 0; i < dtc_lanes_.size(); ++i) {
    if (dtc_open_[i]) dtc_lanes_[i].spans.back().to = x;
    dtc_open_[i] = false;
  }
  for (std::size_t i = 0; i < flag_lanes_.size(); ++i) {
    if (flag_open_[i]) flag_lanes_[i].spans.back().to = x;
    flag_open_[i] = false;
  }
  if (velocity_open_) velocity_.push_back({x, velocity_.back().kmh, false});
  velocity_open_ = false;
}

void DrivePlot::finish() {
  if (records_ > 0) close_all(last_x_);
  // Lanes by DTC number; the index of codes is not needed any more.
  std::vector<std::size_t> order(dtc_lanes_.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> code_of(dtc_lanes_.size());
  for (std::size_t code = 0; code < lane_of_code_.size(); ++code) {
    if (lane_of_code_[code] != 0)
      code_of[static_cast<std::size_t>(lane_of_code_[code] - 1)] = static_cast<int>(code);
  }
  // Stored codes first, then those only damaged replies showed; each by number.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (dtc_lanes_[a].stored != dtc_lanes_[b].stored) return dtc_lanes_[a].stored;
    return code_of[a] < code_of[b];
  });
  std::vector<PlotLane> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(dtc_lanes_[i]));
  dtc_lanes_ = std::move(sorted);
  lane_of_code_.fill(0);
}

}  // namespace picture

#pragma once
// What the picture of a drive shows, gathered as the records stream past (no drawing here).
//
// Time runs along x: with a time index, the recorded time in microseconds, the runs of datrak
// side by side from 0 (the hours or days between two runs are not drawn; a run's start is
// marked with its time of day instead); records the index has no time for are left out.
// Without an index, x is the record number. Each lane is a list of spans of x
// where it holds: a lane per stored DTC that appears (listed codes, by number), and a lane per
// status flag. The flags and the reference velocity belong to the last stored DTC, so they
// are shown only where the controller holds one. Only changes are kept: a span opens and
// closes where the stored-DTC memory changes. Between two runs of datrak nothing was recorded:
// every span and the velocity line end with a run's last record, and a run's first record
// marks where the next one starts.
//
// Only sound records (header and checksum right) tell what the controller stored: the DTC
// lanes, the flags and the velocity follow them alone, and a damaged record between two sound
// ones changes nothing there. A damaged record that shows a code the sound records do not hold
// at that moment leaves a mark of its own in that code's lane; a code no sound record holds
// gets a lane marked as seen only in damaged replies, after the stored ones. The link's lane
// shows where replies came, where they were damaged, and (with the index's poll numbers)
// where polls brought no record.
//
// Memory is bounded by the detail a picture can show, not by the changes: when a lane holds
// kMaxSpans spans, those that lie closer together than 1/kResolution of the x range so far are
// merged (a picture narrower than kResolution columns draws them as one anyway), and when the
// velocity holds kMaxVelocityPoints points, each such stretch keeps its first, lowest, highest
// and last. A drive with fewer changes (every ordinary one) is kept exactly. x never exceeds
// kMaxX, ten thousand years of recorded time, whatever times a damaged index holds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/log_scanner.h"
#include "drive/time_feed.h"
#include "dtc/dtc_texts.h"
#include "dtc/status_flags.h"

namespace picture {

struct PlotSpan {
  double from = 0;
  double to = 0;
};

struct PlotLane {
  std::string label;  // "21 Left front wheel speed = 0", or the flag's report label
  std::vector<PlotSpan> spans;
  // DTC lanes: where a damaged reply showed the code while no sound one held it, and whether
  // any sound record held it at all.
  std::vector<PlotSpan> damaged;
  bool stored = false;
};

// The link's health along the drive: the stretches where replies came (from a stretch's first
// record to its last), the records that were damaged, and the polls that brought no record
// (between two records of a run whose poll numbers leave a gap).
struct LinkLane {
  std::vector<PlotSpan> replies;
  std::vector<PlotSpan> damaged;
  std::vector<PlotSpan> silent;
  std::uint64_t damaged_records = 0;
  std::uint64_t silent_polls = 0;  // as the summary counts them, also before a run's first
};

struct VelocityPoint {
  double x = 0;
  double kmh = 0;
  bool starts_line = false;  // not joined to the point before
};

struct RunStart {
  double x = 0;
  std::uint32_t run = 0;
  std::int64_t time_us = 0;      // when it started
  double end_x = 0;              // x of its last record drawn
  std::int64_t end_time_us = 0;  // the time of that record
};

class DrivePlot {
 public:
  static constexpr double kResolution = 4096;
  static constexpr std::size_t kMaxSpans = 8192;
  static constexpr std::size_t kMaxVelocityPoints = 65536;
  static constexpr double kMaxX = 3.2e17;  // microseconds: 10,000 years

  // `time_axis`: x is the capture time (a time index is there), else the record number.
  // `only_run`: 0 for every record, else only those of that run.
  DrivePlot(bool time_axis, std::uint32_t only_run,
            const dtc::DtcTextTable& texts = dtc::standard_dtc_texts());

  void add(const drive::LogRecord& r, const drive::TimeEntry& e);
  // Closes what is still open; call once after the last record.
  void finish();

  bool time_axis() const { return time_axis_; }
  std::uint64_t records() const { return records_; }  // records drawn
  double x_min() const { return x_min_; }
  double x_max() const { return x_max_; }
  // After finish(): the lanes of stored DTCs by number, then those of codes seen only in
  // damaged replies by number.
  const std::vector<PlotLane>& dtc_lanes() const { return dtc_lanes_; }
  const LinkLane& link() const { return link_; }
  const std::array<PlotLane, dtc::kStatusFlags.size()>& flag_lanes() const { return flag_lanes_; }
  const std::vector<VelocityPoint>& velocity() const { return velocity_; }
  // One per run of datrak drawn, in order (a run interrupted by records of unknown run is
  // one run).
  const std::vector<RunStart>& run_starts() const { return run_starts_; }

  // What the time index could not tell: where it is damaged and how many of its entries were
  // ignored from there on (entry 0: sound). Set by the reader, drawn as a note.
  struct IndexNote {
    std::uint64_t entry = 0;
    std::string reason;
    std::uint64_t ignored = 0;
  };
  void set_index_note(IndexNote note) { index_note_ = std::move(note); }
  const IndexNote& index_note() const { return index_note_; }

 private:
  void change(const drive::LogRecord& r, double x);
  void damaged(const drive::LogRecord& r, double from, double x);
  // Adds the record to the link's lane; returns where its own interval begins.
  double link(const drive::LogRecord& r, const drive::TimeEntry& e, bool stretch_begins, double x);
  // Adds [from, to] to `spans`, joining the last span when it ends at `from`.
  void extend(std::vector<PlotSpan>& spans, double from, double to) const;
  void close_all(double x);
  PlotLane& dtc_lane(std::uint8_t code);
  // Room for one more span in `spans` / point in velocity_, merging what a picture cannot
  // tell apart.
  void make_room(std::vector<PlotSpan>& spans) const;
  void make_velocity_room();
  double quantum() const { return (last_x_ - x_min_) / kResolution; }

  bool time_axis_;
  std::uint32_t only_run_;
  const dtc::DtcTextTable& texts_;
  std::uint64_t records_ = 0;
  double x_min_ = 0;
  double x_max_ = 0;
  double last_x_ = 0;
  double offset_ = 0;        // x minus capture time in the run now drawn
  std::uint32_t run_ = 0;    // run of the record before
  bool new_stretch_ = true;  // the next sound record starts a stretch (first, or a run began)
  std::uint32_t poll_ = 0;   // poll of the record before
  drive::SoundChanges sound_;
  LinkLane link_;
  std::vector<PlotLane> dtc_lanes_;
  std::array<std::int16_t, 256> lane_of_code_{};  // index + 1 into dtc_lanes_, 0 for none
  std::array<PlotLane, dtc::kStatusFlags.size()> flag_lanes_;
  std::vector<bool> dtc_open_;  // per DTC lane: a span is open
  std::array<bool, dtc::kStatusFlags.size()> flag_open_{};
  std::vector<VelocityPoint> velocity_;
  bool velocity_open_ = false;
  std::vector<RunStart> run_starts_;
  IndexNote index_note_;
};

}  // namespace picture

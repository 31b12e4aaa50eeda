#include "web/run_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drive/append_text.h"
#include "drive/time_text.h"
#include "dtc/dtc_texts.h"
#include "dtc/status_flags.h"
#include "web/report_views.h"

namespace web {
namespace {

void append_number(std::string& out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.0f", v);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

void append_kmh(std::string& out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

void append_spans(std::string& out, const std::vector<picture::PlotSpan>& spans, double column) {
  out.append("[");
  bool first = true;
  for (std::size_t i = 0; i < spans.size();) {
    double from = spans[i].from, to = spans[i].to;
    for (++i; i < spans.size() && spans[i].from - to < column; ++i) to = std::max(to, spans[i].to);
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    append_number(out, from);
    out.push_back(',');
    append_number(out, to);
    out.push_back(']');
  }
  out.append("]");
}

// {"code":33,"text":"..."}: the code's number as its byte reads, and its text ("" unlisted).
void append_code(std::string& out, std::uint8_t code_byte) {
  const std::uint8_t code = dtc::bcd_to_code(code_byte);
  out.append("\"code\":");
  drive::append_uint(out, code);
  out.append(",\"text\":");
  drive::append_json_string(out, dtc::dtc_slot_state(code_byte) == dtc::DtcSlotState::listed
                                     ? dtc::standard_dtc_texts().dtc_text(code)
                                     : std::string_view());
}

void append_changes(std::string& out, const RunChanges& c, bool time_axis, drive::TimeText& text) {
  const drive::CodeHistory& h = c.history;
  out.append("{\"before_record\":");
  if (h.basis() != nullptr) {
    drive::append_uint(out, h.basis_record());
  } else {
    out.append("null");
  }
  out.append(",\"before\":[");
  bool first = true;
  if (h.basis() != nullptr) {
    for (const dtc::DtcSlot& s : h.basis()->slots) {
      if (s.code_byte == dtc::kEmptyCodeByte) continue;
      if (!first) out.push_back(',');
      first = false;
      out.push_back('{');
      append_code(out, s.code_byte);
      out.append(",\"occurrences\":");
      drive::append_uint(out, s.occurrences);
      out.append(",\"first_starts_ago\":");
      drive::append_uint(out, s.first_starts_ago);
      out.append(",\"last_starts_ago\":");
      drive::append_uint(out, s.last_starts_ago);
      out.push_back('}');
    }
  }
  out.append("],\"events\":[");
  first = true;
  for (const drive::CodeHistory::Event& e : h.events()) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"kind\":\"");
    out.append(drive::code_change_key(e.change.kind));
    out.append("\",");
    append_code(out, e.change.code_byte);
    out.append(",\"before\":");
    drive::append_uint(out, e.change.occurrences_before);
    out.append(",\"after\":");
    drive::append_uint(out, e.change.occurrences_after);
    out.append(",\"record\":");
    drive::append_uint(out, e.record);
    out.append(",\"time\":");
    append_time(out, text, e.entry.time_us);
    out.append(",\"x\":");
    if (!time_axis) {
      append_number(out, static_cast<double>(e.record));
    } else if (e.entry.time_us != 0 && c.first_time_us != 0 && e.entry.time_us >= c.first_time_us) {
      append_number(out, static_cast<double>(e.entry.time_us - c.first_time_us));
    } else {
      out.append("null");
    }
    out.push_back('}');
  }
  out.append("],\"left_out\":");
  drive::append_uint(out, h.events_left_out());
  out.push_back('}');
}

}  // namespace

void append_run_lanes_json(std::string& out, const picture::DrivePlot& plot,
                           const RunChanges* changes) {
  const double x_min = plot.x_min();
  const double x_max = plot.x_max() > x_min ? plot.x_max() : x_min + 1;
  const double column = (x_max - x_min) / kLaneColumns;
  out.append("{\"time_axis\":");
  out.append(plot.time_axis() ? "true" : "false");
  out.append(",\"records\":");
  drive::append_uint(out, plot.records());
  out.append(",\"x_min\":");
  append_number(out, x_min);
  out.append(",\"x_max\":");
  append_number(out, x_max);
  // The link: where replies came, which were damaged, where polls brought no record.
  const picture::LinkLane& link = plot.link();
  out.append(",\"link\":{\"damaged_records\":");
  drive::append_uint(out, link.damaged_records);
  out.append(",\"silent_polls\":");
  drive::append_uint(out, link.silent_polls);
  out.append(",\"replies\":");
  append_spans(out, link.replies, column);
  out.append(",\"damaged\":");
  append_spans(out, link.damaged, column);
  out.append(",\"silent\":");
  append_spans(out, link.silent, column);
  out.push_back('}');
  // A code no sound record holds is no lane of stored codes: it goes apart, with where the
  // damaged replies showed it.
  const auto dtc_lane = [&](const picture::PlotLane& lane, bool with_spans) {
    out.append("{\"kind\":\"dtc\",\"code\":");
    out.append(lane.label.substr(0, lane.label.find(' ')));
    out.append(",\"label\":");
    drive::append_json_string(out, lane.label);
    if (with_spans) {
      out.append(",\"spans\":");
      append_spans(out, lane.spans, column);
    }
    out.append(",\"damaged\":");
    append_spans(out, lane.damaged, column);
    out.push_back('}');
  };
  out.append(",\"damaged_only\":[");
  bool first = true;
  for (const picture::PlotLane& lane : plot.dtc_lanes()) {
    if (lane.stored) continue;
    if (!first) out.push_back(',');
    first = false;
    dtc_lane(lane, false);
  }
  out.append("],\"lanes\":[");
  first = true;
  for (const picture::PlotLane& lane : plot.dtc_lanes()) {
    if (!lane.stored) continue;
    if (!first) out.push_back(',');
    first = false;
    dtc_lane(lane, true);
  }
  for (std::size_t i = 0; i < plot.flag_lanes().size(); ++i) {
    const picture::PlotLane& lane = plot.flag_lanes()[i];
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"kind\":\"flag\",\"label\":");
    drive::append_json_string(out, lane.label);
    out.append(",\"word\":");
    drive::append_json_string(out, dtc::kStatusFlags[i].set_word);
    out.append(",\"clear_word\":");
    drive::append_json_string(out, dtc::kStatusFlags[i].clear_word);
    out.append(",\"spans\":");
    append_spans(out, lane.spans, column);
    out.push_back('}');
  }
  // The velocity as its lowest and highest per column, a stretch's first point marked, and the
  // value after the column's last change, which holds until the next column.
  out.append("],\"velocity\":[");
  first = true;
  const auto& points = plot.velocity();
  for (std::size_t i = 0; i < points.size();) {
    const double bucket = std::floor((points[i].x - x_min) / column);
    const picture::VelocityPoint& start = points[i];
    double lo = start.kmh, hi = start.kmh, last = start.kmh;
    for (++i; i < points.size() && !points[i].starts_line &&
              std::floor((points[i].x - x_min) / column) == bucket;
         ++i) {
      lo = std::min(lo, points[i].kmh);
      hi = std::max(hi, points[i].kmh);
      last = points[i].kmh;
    }
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    append_number(out, start.x);
    out.push_back(',');
    append_kmh(out, lo);
    out.push_back(',');
    append_kmh(out, hi);
    out.append(start.starts_line ? ",1," : ",0,");
    append_kmh(out, last);
    out.push_back(']');
  }
  out.append("],\"runs\":[");
  first = true;
  drive::TimeText text;
  for (const picture::RunStart& r : plot.run_starts()) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"run\":");
    drive::append_uint(out, r.run);
    out.append(",\"x\":");
    append_number(out, r.x);
    out.append(",\"end_x\":");
    append_number(out, r.end_x);
    out.append(",\"start\":");
    append_time(out, text, r.time_us);
    out.append(",\"end\":");
    append_time(out, text, r.end_time_us);
    out.push_back('}');
  }
  out.push_back(']');
  if (changes != nullptr) {
    out.append(",\"changes\":");
    append_changes(out, *changes, plot.time_axis(), text);
  }
  out.push_back('}');
}

}  // namespace web

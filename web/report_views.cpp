#include "web/report_views.h"

#include <array>
#include <bitset>
#include <cstdio>

#include "aldl/link_judge.h"
#include "drive/append_text.h"
#include "picture/plot_picture.h"
#include "drive/record_formats.h"
#include "drive/time_index.h"
#include "drive/time_text.h"
#include "dtc/dtc_texts.h"
#include "dtc/flag_labels.h"
#include "dtc/report_words.h"
#include "dtc/status_flags.h"
#include "dtc/stored_dtc.h"
#include "web/link_view.h"
#include "web/page_labels.h"

namespace web {
namespace {

using drive::append_int;
using drive::append_json_string;
using drive::append_uint;

// The screen's colours by their number, as CSS classes of the page (c1 blue ... c14 yellow).
struct FlagColours {
  int set;
  int clear;
};
// Entry i belongs to dtc::kStatusFlags[i], so a change of order there needs the same change here.
// The size comes from that table: a flag added without an entry here would still compile and get
// colour 0 for both states.
constexpr std::array<FlagColours, dtc::kStatusFlags.size()> kFlagColours = {{
    {2, 7},
    {5, 2},
    {5, 2},
    {2, 7},
    {5, 2},
    {2, 7},
    {2, 7},
}};

// Writes number=text, with a colon after it in a slot, where the counts follow, and without one in
// the panel of the last DTC.
void append_code_line(std::string& out, std::uint8_t code, bool colon) {
  out.append("<p class=\"dtc\"><b>");
  append_uint(out, code);
  out.append("</b>=");
  append_html(out, dtc::standard_dtc_texts().dtc_text(code));
  if (colon) out.append(": ");
  out.append("</p>");
}

void append_double(std::string& out, double v, int decimals) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

// [{"code":21,"text":"..."},...] by number.
void append_codes_json(std::string& out, const std::bitset<97>& codes) {
  out.push_back('[');
  bool first = true;
  for (std::size_t c = 0; c < codes.size(); ++c) {
    if (!codes.test(c)) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"code\":");
    append_uint(out, c);
    out.append(",\"text\":");
    append_json_string(out, dtc::standard_dtc_texts().dtc_text(static_cast<std::uint8_t>(c)));
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

void append_time(std::string& out, drive::TimeText& text, std::int64_t time_us) {
  if (time_us == 0) {
    out.append("null");
    return;
  }
  out.push_back('"');
  text.append_iso(out, time_us);
  out.push_back('"');
}

// Goes byte by byte, so UTF-8 text passes unchanged. A single quote is left as it is, so attribute
// values must stand in double quotes.
void append_html(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '&':
        out.append("&amp;");
        break;
      case '"':
        out.append("&quot;");
        break;
      default:
        out.push_back(c);
    }
  }
}

void append_report_html(std::string& out, const aldl::Message4Frame& frame) {
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(frame);
  // Drawn as the screen draws it, and said first when the reply it comes from is not sound.
  const aldl::FrameCheck check = aldl::check_frame(frame);
  if (!check.header_ok || !check.checksum_ok) {
    out.append("<p class=\"fault\">");
    append_html(out, page_word(check.header_ok ? "bad_checksum" : "bad_header"));
    out.append("</p>");
  }
  out.append("<div class=\"slots\">");
  for (const dtc::DtcSlot& s : d.slots) {
    switch (dtc::dtc_slot_state(s.code_byte)) {
      case dtc::DtcSlotState::empty:
        out.append("<p class=\"none\">");
        out.append(process::tr(kNoMoreDtcs));
        out.append("</p>");
        break;
      case dtc::DtcSlotState::unlisted:
        break;  // no trace on the screen either
      case dtc::DtcSlotState::listed:
        out.append("<div class=\"slot\">");
        append_code_line(out, s.code, true);
        out.append("<p>");
        dtc::append_times_occurred(out, s.occurrences);
        out.append("</p><p>");
        dtc::append_first_occurred(out, s.first_starts_ago);
        if (out.back() == ',') out.pop_back();  // the screen's comma joins two sentences
        out.append("</p><p>");
        dtc::append_last_occurred(out, s.last_starts_ago);
        out.append("</p></div>");
        break;
    }
  }
  out.append("</div><hr><p>");
  out.append(process::tr(kLastStoredDtc));
  out.append("</p>");
  switch (dtc::dtc_slot_state(d.last_code_byte)) {
    case dtc::DtcSlotState::empty:
      out.append("<p class=\"none\">");
      out.append(process::tr(kNoDtcStored));
      out.append("</p>");
      return;
    case dtc::DtcSlotState::unlisted:
      return;  // the screen draws no panel then
    case dtc::DtcSlotState::listed:
      break;
  }
  out.append("<div class=\"last\">");
  append_code_line(out, d.last_code, false);
  out.append("<p>");
  dtc::append_last_occurred(out, d.last_dtc_starts_ago);
  out.append("</p></div><table class=\"flags\"><caption>");
  out.append(process::tr(kStatusAtLastDtc));
  out.append("</caption>");
  for (std::size_t i = 0; i < dtc::kStatusFlags.size(); ++i) {
    const dtc::StatusFlag& f = dtc::kStatusFlags[i];
    const bool set = d.flag(f.mask);
    out.append("<tr><th>");
    out.append(dtc::kWholeFlagLabels[i]);
    out.append("</th><td class=\"c");
    append_uint(out, static_cast<unsigned>(set ? kFlagColours[i].set : kFlagColours[i].clear));
    out.append("\">");
    out.append(set ? f.set_word : f.clear_word);
    out.append("</td></tr>");
  }
  out.append("<tr><th>");
  out.append(kReferenceVelocity);
  out.append("</th><td class=\"kmh\">");
  append_uint(out, drive::rounded_kmh(d.velocity_byte));
  out.append(kKmh);
  // Clearing is the 80 x 50 screen's (Del): the page, which cannot clear, leaves its hint off.
  out.append("</td></tr></table>");
}

void append_record_json(std::string& out, const RecordAt& r, bool with_index) {
  drive::LogScanner scanner;
  drive::TimeFeed times;
  scanner.start_at(r.number);
  times.start_at(r.number);
  std::array<std::uint8_t, drive::kTimeEntrySize> entry{};
  drive::encode_time_entry(r.entry, entry);
  times.add(entry);
  drive::FormatContext context;
  context.times = with_index ? &times : nullptr;
  const auto format =
      drive::make_record_format(drive::Format::json, dtc::standard_dtc_texts(), context);
  const std::size_t start = out.size();
  format->feed(scanner, r.frame, false, out);
  while (out.size() > start && (out.back() == '\n')) out.pop_back();
}

void append_latest_json(std::string& out, const DriveLog& log, std::int64_t now_us, bool html) {
  const std::optional<RecordAt>& latest = log.latest();
  if (!latest) {
    out.append("{\"type\":\"none\",\"recording\":");
    out.append(log.recording() ? "true" : "false");
    out.append(",\"link\":");
    append_link_json(out, log);
    out.append("}");
    return;
  }
  append_record_json(out, *latest, log.has_index());
  if (!out.empty() && out.back() == '}') out.pop_back();
  out.append(",\"age_s\":");
  append_double(out, static_cast<double>(now_us - latest->seen_us) / 1e6, 3);
  // When it was taken, on the clock the recorder's link state is on.
  out.append(",\"seen_us\":");
  append_int(out, latest->seen_us);
  out.append(",\"recording\":");
  out.append(log.recording() ? "true" : "false");
  out.append(",\"link\":");
  append_link_json(out, log);
  // The last sound reply, for the page to say since when there has been none.
  out.append(",\"last_sound\":");
  if (const std::uint64_t n = log.last_sound_record(); n != 0) {
    out.append("{\"record\":");
    append_uint(out, n);
    out.append(",\"time\":");
    drive::TimeText text;
    append_time(out, text, log.time_of(n));
    out.push_back('}');
  } else {
    out.append("null");
  }
  if (html) {
    std::string fragment;
    append_report_html(fragment, latest->frame);
    out.append(",\"html\":");
    append_json_string(out, fragment);
  }
  out.push_back('}');
}

void append_runs_json(std::string& out, const DriveLog& log, std::uint64_t before,
                      std::size_t limit) {
  const picture::PlotLayout layout = picture::plot_layout(picture::DrivePlot(true, 0));
  drive::TimeText text;
  out.append("{\"recording\":");
  out.append(log.recording() ? "true" : "false");
  out.append(",\"records\":");
  append_uint(out, log.records());
  out.append(",\"index\":");
  out.append(log.has_index() ? "true" : "false");
  // Where the plot's x runs on its picture, so that a tap can name a moment.
  out.append(",\"plot\":{\"width\":");
  append_double(out, layout.width, 0);
  out.append(",\"left\":");
  append_double(out, layout.plot_left, 0);
  out.append(",\"right\":");
  append_double(out, layout.plot_right, 0);
  const std::vector<RunSummary> runs = log.runs();
  out.append("},\"total\":");
  append_uint(out, runs.size());
  out.append(",\"runs\":[");
  bool first = true;
  std::size_t listed = 0;
  std::uint64_t last_first = 0;  // the first record of the last run listed
  bool more = false;
  for (const RunSummary& s : runs) {
    const drive::RunStats& r = s.stats;
    if (before != 0 && r.first_record >= before) continue;
    if (listed == limit) {
      more = true;
      break;
    }
    ++listed;
    last_first = r.first_record;
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"run\":");
    append_uint(out, r.run);
    out.append(",\"start\":");
    append_time(out, text, r.first_time_us);
    out.append(",\"end\":");
    append_time(out, text, r.last_time_us);
    out.append(",\"start_text\":\"");
    if (r.first_time_us != 0) text.append_text(out, r.first_time_us);
    out.append("\",\"length\":\"");
    if (r.first_time_us != 0 && r.last_time_us != 0)
      drive::TimeText::append_length(out, r.last_time_us - r.first_time_us);
    out.append("\",\"first_record\":");
    append_uint(out, r.first_record);
    out.append(",\"last_record\":");
    append_uint(out, r.last_record);
    out.append(",\"records\":");
    append_uint(out, r.records);
    out.append(",\"polls_without_record\":");
    append_uint(out, r.polls_without_record());
    // The picture's x: microseconds from the run's start, or record numbers without an index.
    out.append(",\"x_min\":");
    if (log.has_index()) {
      out.append("0,\"x_max\":");
      append_int(out, r.first_time_us != 0 ? r.last_time_us - r.first_time_us : 0);
    } else {
      append_uint(out, r.first_record);
      out.append(",\"x_max\":");
      append_uint(out, r.last_record);
    }
    out.append(",\"damaged_records\":");
    append_uint(out, s.damaged_records);
    // The codes sound records hold, then those only damaged replies showed.
    out.append(",\"codes\":");
    append_codes_json(out, s.codes);
    out.append(",\"damaged_only_codes\":");
    append_codes_json(out, s.damaged_codes & ~s.codes);
    // Those its first sound record held: stored before the run began (null: no sound record).
    out.append(",\"codes_before\":");
    if (s.any_sound) {
      append_codes_json(out, s.codes_before);
    } else {
      out.append("null");
    }
    out.push_back('}');
  }
  out.append("],\"older\":");
  if (more) {
    append_uint(out, last_first);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

void append_moment_json(std::string& out, const RecordAt& r,
                        const std::optional<RecordAt>& last_sound, bool with_index) {
  out.append("{\"type\":\"moment\",\"record\":");
  append_record_json(out, r, with_index);
  // A damaged record's report is shown under its fault; when the run last had a sound reply
  // goes beside it.
  out.append(",\"last_sound_record\":");
  if (last_sound) {
    append_uint(out, last_sound->number);
    drive::TimeText text;
    out.append(",\"last_sound_time\":");
    append_time(out, text, last_sound->entry.time_us);
  } else {
    out.append("null,\"last_sound_time\":null");
  }
  std::string fragment;
  append_report_html(fragment, r.frame);
  out.append(",\"html\":");
  append_json_string(out, fragment);
  out.push_back('}');
}

void append_recorder_json(std::string& out, bool recording) {
  out.append(recording ? "{\"recording\":true}" : "{\"recording\":false}");
}

}  // namespace web

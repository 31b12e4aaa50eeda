#include "picture/plot_picture.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "drive/time_text.h"
#include "files/file_replace.h"
#include "files/io_result.h"
#include "process/language.h"

namespace picture {
namespace {

using process::tr;
using process::trn;

using process::with_number;

constexpr double kWidth = 1600;
constexpr double kLabelWidth = 430;
constexpr double kTitleHeight = 44;
constexpr double kTextRow = 18;  // the legend, the index note
constexpr double kRunLabelRow = 15;
constexpr std::size_t kRunLabelRows = 5;
constexpr double kLaneHeight = 22;
constexpr double kBarInset = 4;
constexpr double kGap = 16;
constexpr double kVelocityHeight = 220;
constexpr double kAxisHeight = 74;
constexpr double kRightMargin = 40;
constexpr double kEdge = 6;         // no text closer than this to the picture's edge
constexpr double kLabelSpace = 10;  // between two labels in a row
constexpr double kPdfMargin = 18;   // points around the drawing on the A4 page
constexpr double kFontSize = 12;
constexpr double kTitleFontSize = 16;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kDtcColour{0.80, 0.10, 0.10};
constexpr Rgb kFlagColour{0.15, 0.35, 0.75};
constexpr Rgb kVelocityColour{0.05, 0.55, 0.20};
constexpr Rgb kRunColour{0.45, 0.45, 0.45};
constexpr Rgb kTextColour{0.0, 0.0, 0.0};
constexpr Rgb kGridColour{0.88, 0.88, 0.88};
// The link's lane: where sound replies came, damaged ones, and polls without a record.
constexpr Rgb kReplyColour{0.70, 0.87, 0.70};
constexpr Rgb kDamagedColour{0.93, 0.52, 0.0};
constexpr Rgb kSilentColour{0.25, 0.25, 0.25};

// Text is laid out with the metrics of an image and drawn on PDF and SVG too: unhinted
// metrics are the same on every surface, so a label measured to fit does fit.
void set_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

void set_colour(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Text whose right end (align 1) or middle (align 0.5) stands at x.
void show_text_at(cairo_t* cr, const std::string& text, double x, double y, double align) {
  cairo_text_extents_t e{};
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - e.x_advance * align, y);
  cairo_show_text(cr, text.c_str());
}

// A step of 1, 2 or 5 times a power of ten, so that `range` gets at most `ticks` of them.
double nice_step(double range, int ticks) {
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// A step of time in microseconds that is a round number of seconds, minutes or hours.
double time_step(double range_us, int ticks) {
  static constexpr double kSteps[] = {
      1e3,  2e3,   5e3,   1e4,   2e4,   5e4,    1e5,    2e5,     5e5,     1e6,     2e6,
      5e6,  1e7,   15e6,  3e7,   6e7,   12e7,   3e8,    6e8,     9e8,     18e8,    36e8,
      72e8, 108e8, 216e8, 432e8, 864e8, 1728e8, 6048e8, 12096e8, 25920e8, 315360e8};
  for (double s : kSteps) {
    if (range_us / s <= ticks) return s;
  }
  constexpr double kHour = 36e8;
  return nice_step(range_us / kHour, ticks) * kHour;  // whole hours, however many
}

// Measures texts in the picture's label font, without a picture to draw on.
class TextMeasure {
 public:
  TextMeasure()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)),
        cr_(cairo_create(surface_)) {
    set_font(cr_, kFontSize);
  }
  ~TextMeasure() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  TextMeasure(const TextMeasure&) = delete;
  TextMeasure& operator=(const TextMeasure&) = delete;
  double width(const std::string& text) const {
    cairo_text_extents_t e{};
    cairo_text_extents(cr_, text.c_str(), &e);
    return e.x_advance;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// "12:03:09": the time of day of a capture time, from its text.
std::string time_of_day(drive::TimeText& time_text, std::int64_t time_us) {
  std::string text;
  time_text.append_text(text, time_us);
  return text.substr(11, 8);
}

// "Aufnahme 2, 2026-06-01 13:00:00", then shorter forms for less room.
std::vector<std::string> run_label_forms(const RunStart& r, drive::TimeText& time_text) {
  std::vector<std::string> forms;
  const std::string run = tr("Aufnahme") + (" " + std::to_string(r.run));
  if (r.time_us != 0) {
    std::string full = run + ", ";
    time_text.append_text(full, r.time_us);
    full.resize(full.size() - 4);
    forms.push_back(full);
  }
  forms.push_back(run);
  forms.push_back(std::to_string(r.run));
  return forms;
}

// The run labels above the lanes, in up to kRunLabelRows rows where none overlaps another or
// leaves the picture. The longest runs come first, as the drives a mechanic looks for, each in
// the longest form that finds room in some row: right of its run's line (shifted left at the
// picture's right edge), and the run's number alone also centred on its line. A run that finds
// no room at all is counted. Returns the rows used.
std::size_t place_run_labels(const DrivePlot& plot, PlotLayout& l, const TextMeasure& measure,
                             double first_baseline) {
  const std::vector<RunStart>& starts = plot.run_starts();
  std::vector<std::size_t> order(starts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return starts[a].end_x - starts[a].x > starts[b].end_x - starts[b].x;
  });
  // Per row, the labels placed: left end to right end, kept in order for a quick look-up.
  std::array<std::map<double, double>, kRunLabelRows> rows;
  const auto has_room = [&](const std::map<double, double>& row, double left, double right) {
    auto next = row.lower_bound(left);
    if (next != row.end() && next->first < right + kLabelSpace) return false;
    return next == row.begin() || std::prev(next)->second + kLabelSpace <= left;
  };
  std::size_t used = 0;
  drive::TimeText time_text;
  for (std::size_t i : order) {
    const RunStart& r = starts[i];
    const double line = std::round(l.px(r.x)) + 0.5;
    const std::vector<std::string> forms = run_label_forms(r, time_text);
    bool placed = false;
    for (std::size_t f = 0; f < forms.size() && !placed; ++f) {
      const double w = measure.width(forms[f]);
      std::vector<double> lefts{std::min(line + 3, l.width - kEdge - w)};
      if (f + 1 == forms.size()) lefts.push_back(line - w / 2);
      for (std::size_t row = 0; row < kRunLabelRows && !placed; ++row) {
        for (double left : lefts) {
          if (left < kEdge || left + w > l.width - kEdge || !has_room(rows[row], left, left + w))
            continue;
          rows[row].emplace(left, left + w);
          used = std::max(used, row + 1);
          l.run_labels.push_back(
              {forms[f], left, first_baseline + kRunLabelRow * static_cast<double>(row), w});
          placed = true;
          break;
        }
      }
    }
    if (!placed) ++l.unlabelled_runs;
  }
  return used;
}

// Each run's start (left of its line) and end (right-aligned to where it ends) as time of day
// under the axis, in one row; one that would overlap the one before is left out.
void place_run_times(const DrivePlot& plot, PlotLayout& l, const TextMeasure& measure,
                     double baseline) {
  drive::TimeText time_text;
  double row_end = -1e9;
  // A run's end and the next one's start stand either side of the same line: a little apart.
  constexpr double kAside = 4;
  const auto place = [&](const std::string& text, double left, double w) {
    left = std::clamp(left, kEdge, l.width - kEdge - w);
    if (left < row_end + 2 * kAside) return;
    l.run_times.push_back({text, left, baseline, w});
    row_end = left + w;
  };
  for (const RunStart& r : plot.run_starts()) {
    if (r.time_us == 0) continue;
    const std::string start = time_of_day(time_text, r.time_us);
    place(start, std::round(l.px(r.x)) + kAside, measure.width(start));
    const std::string end = time_of_day(time_text, r.end_time_us);
    const double w = measure.width(end);
    place(end, std::round(l.px(r.end_x)) - kAside - w, w);
  }
}

// Spans merged where they meet within a pixel, as pixel columns [from, to), each at least
// `least` columns wide.
std::vector<PlotSpan> pixel_spans(const std::vector<PlotSpan>& spans, const PlotLayout& l,
                                  double least = 1) {
  std::vector<PlotSpan> out;
  for (const PlotSpan& s : spans) {
    const double from = std::floor(l.px(s.from));
    const double to = std::max(from + least, std::ceil(l.px(s.to)));
    if (!out.empty() && from <= out.back().to) {
      out.back().to = std::max(out.back().to, to);
    } else {
      out.push_back({from, to});
    }
  }
  return out;
}

// `text`, cut with "..." where it would be wider than `width` (the fault texts are ASCII).
std::string fitted(cairo_t* cr, std::string text, double width) {
  const auto wide = [&](const std::string& t) {
    cairo_text_extents_t e{};
    cairo_text_extents(cr, t.c_str(), &e);
    return e.x_advance > width;
  };
  if (!wide(text)) return text;
  while (!text.empty() && wide(text + "...")) text.pop_back();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "...";
}

// A lane's grid line, and its label left of the plot (cut to the label column, leaving room
// for a note right-aligned to the plot, such as the flag's word for its bar).
void draw_lane_frame(cairo_t* cr, const std::string& label, const PlotLayout& l, double top,
                     Rgb label_colour, const std::string& note = {}, Rgb note_colour = {}) {
  set_colour(cr, kGridColour);
  cairo_rectangle(cr, l.plot_left, top + kLaneHeight - 1, l.plot_right - l.plot_left, 1);
  cairo_fill(cr);
  double room = l.plot_left - 10 - 12;
  if (!note.empty()) {
    cairo_text_extents_t e{};
    cairo_text_extents(cr, note.c_str(), &e);
    room -= e.x_advance + 12;
    set_colour(cr, note_colour);
    show_text_at(cr, note, l.plot_left - 10, top + l.lane_height - 7, 1);
  }
  set_colour(cr, label_colour);
  cairo_move_to(cr, 12, top + l.lane_height - 7);
  cairo_show_text(cr, fitted(cr, label, room).c_str());
}

// A damaged reply is one moment among thousands: its marks are kept wide enough to be seen.
constexpr double kDamagedLeast = 3;

void fill_spans(cairo_t* cr, const std::vector<PlotSpan>& spans, const PlotLayout& l, double top,
                double inset, Rgb colour, double least = 1) {
  set_colour(cr, colour);
  for (const PlotSpan& s : pixel_spans(spans, l, least))
    cairo_rectangle(cr, s.from, top + inset, s.to - s.from, l.lane_height - 2 * inset);
  cairo_fill(cr);
}

void draw_lane(cairo_t* cr, const PlotLane& lane, const PlotLayout& l, std::size_t index,
               Rgb colour, std::string_view bar_word = {}) {
  const double top = l.lane_top(index);
  // What the bar means on this lane: the flag's own word for a set bit.
  draw_lane_frame(cr, lane.label, l, top, kTextColour,
                  bar_word.empty() ? std::string() : tr("Balken: ") + std::string(bar_word),
                  colour);
  fill_spans(cr, lane.spans, l, top, l.bar_inset, colour);
}

// A DTC's lane: red where sound records hold it; a thinner orange mark where only a damaged
// reply showed it. A code that no sound record holds is named in orange, and says so.
void draw_dtc_lane(cairo_t* cr, const PlotLane& lane, const PlotLayout& l, std::size_t index) {
  const double top = l.lane_top(index);
  if (lane.stored) {
    draw_lane_frame(cr, lane.label, l, top, kTextColour);
  } else {
    draw_lane_frame(cr, lane.label, l, top, kDamagedColour, tr("nur in beschädigten Antworten"),
                    kDamagedColour);
  }
  fill_spans(cr, lane.spans, l, top, l.bar_inset, kDtcColour);
  fill_spans(cr, lane.damaged, l, top, l.lane_height / 2 - 3, kDamagedColour, kDamagedLeast);
}

// The link: pale green where replies came, orange where they were damaged, dark grey where
// polls brought no record; what stays pale green is what the drive can be trusted for.
void draw_link_lane(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l) {
  const LinkLane& link = plot.link();
  const double top = l.lane_top(0);
  std::string label = tr("VERBINDUNG: ");
  if (link.damaged_records == 0) {
    label += plot.records() == 1 ? tr("der Datensatz ist gültig") : tr("jeder Datensatz gültig");
  } else {
    label += std::to_string(link.damaged_records) + tr(" von ") + std::to_string(plot.records()) +
             trn(" beschädigt", " beschädigt", plot.records());
  }
  if (link.silent_polls > 0) {
    label += ", " + with_number(trn("%u Abfrage ohne Antwort", "%u Abfragen ohne Antwort",
                                    link.silent_polls),
                                link.silent_polls);
  }
  draw_lane_frame(cr, label, l, top, kTextColour);
  fill_spans(cr, link.replies, l, top, l.bar_inset, kReplyColour);
  fill_spans(cr, link.silent, l, top, l.bar_inset, kSilentColour);
  fill_spans(cr, link.damaged, l, top, l.bar_inset, kDamagedColour, kDamagedLeast);
}

// The velocity as one polyline, with each pixel column reduced to its range.
void draw_velocity(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l) {
  set_colour(cr, kGridColour);
  for (double v = 0; v <= l.velocity_max + 1e-9; v += nice_step(l.velocity_max, 5)) {
    cairo_rectangle(cr, l.plot_left, std::round(l.velocity_y(v)), l.plot_right - l.plot_left, 1);
    cairo_fill(cr);
    set_colour(cr, kTextColour);
    show_text_at(cr, std::to_string(static_cast<int>(v)), l.plot_left - 8, l.velocity_y(v) + 5, 1);
    set_colour(cr, kGridColour);
  }
  set_colour(cr, kTextColour);
  // The controller keeps the velocity of the moment its last DTC was stored; between two
  // stores the line stands still whatever the van does.
  const double middle = (l.velocity_top + l.velocity_bottom) / 2;
  cairo_move_to(cr, 12, middle - 8);
  cairo_show_text(cr, "ABS REFERENCE VELOCITY (KMH)");
  cairo_move_to(cr, 12, middle + 8);
  cairo_show_text(cr, tr("wie mit dem letzten DTC gespeichert,"));
  cairo_move_to(cr, 12, middle + 24);
  cairo_show_text(cr, tr("nicht die Geschwindigkeit über die Fahrt"));

  // Per pixel column: the range the velocity took there, and whether the line comes into the
  // column from the one before (first and last value for the joins).
  struct Column {
    double low = 0, high = 0, first = 0, last = 0;
    bool used = false, joined = false;
  };
  std::vector<Column> columns(static_cast<std::size_t>(l.plot_right - l.plot_left) + 2);
  bool open = false;
  for (const VelocityPoint& p : plot.velocity()) {
    const double c = std::clamp(std::floor(l.px(p.x) - l.plot_left), 0.0,
                                static_cast<double>(columns.size() - 1));
    Column& col = columns[static_cast<std::size_t>(c)];
    if (!col.used) {
      col = {p.kmh, p.kmh, p.kmh, p.kmh, true, open && !p.starts_line};
    }
    col.low = std::min(col.low, p.kmh);
    col.high = std::max(col.high, p.kmh);
    col.last = p.kmh;
    open = true;
  }
  set_colour(cr, kVelocityColour);
  cairo_set_line_width(cr, 1.5);
  const Column* before = nullptr;
  double before_x = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& col = columns[i];
    if (!col.used) continue;
    const double x = l.plot_left + static_cast<double>(i) + 0.5;
    if (before != nullptr && col.joined) {
      cairo_move_to(cr, before_x, l.velocity_y(before->last));
      cairo_line_to(cr, x, l.velocity_y(before->last));
      cairo_line_to(cr, x, l.velocity_y(col.first));
    } else {
      cairo_move_to(cr, x, l.velocity_y(col.first));
    }
    cairo_line_to(cr, x, l.velocity_y(col.low));
    cairo_line_to(cr, x, l.velocity_y(col.high));
    cairo_line_to(cr, x, l.velocity_y(col.last));
    before = &col;
    before_x = x;
  }
  cairo_stroke(cr);
}

// The ticks of the x axis and the line that says what x is.
void place_axis(const DrivePlot& plot, PlotLayout& l, const TextMeasure& measure) {
  const double range = l.x_max - l.x_min;
  const double baseline = l.velocity_bottom + 8 + 16;
  if (plot.time_axis()) {
    const double step = time_step(range, 8);
    for (double x = std::ceil(l.x_min / step) * step; x <= l.x_max; x += step) {
      std::string label;
      drive::TimeText::append_length(label, static_cast<std::int64_t>(x));
      if (step >= 1e6) label.resize(label.size() - 4);  // whole seconds: no milliseconds
      l.axis_ticks.push_back({label, l.px(x), baseline, measure.width(label)});
    }
    l.axis_note = plot.run_starts().size() > 1
                      ? tr("x: aufgezeichnete Zeit (h:mm:ss), die Aufnahmen nebeneinander ohne "
                           "die Zeit dazwischen; grau die Uhrzeit, zu der jede Aufnahme beginnt "
                           "und endet")
                      : tr("x: aufgezeichnete Zeit (h:mm:ss); grau die Uhrzeit, zu der die "
                           "Aufnahme beginnt und endet");
  } else {
    const double step = std::max(1.0, nice_step(range, 8));
    for (double x = std::ceil(l.x_min / step) * step; x <= l.x_max; x += step) {
      const std::string label = std::to_string(static_cast<long long>(x));
      l.axis_ticks.push_back({label, l.px(x), baseline, measure.width(label)});
    }
    l.axis_note = tr("x: Nummer des Datensatzes (kein Zeitindex)");
  }
  if (l.unlabelled_runs > 0) {
    l.axis_note += with_number(
        trn("; %u Aufnahme zu nah an der nächsten für eine Beschriftung",
            "; %u Aufnahmen zu nah an der nächsten für eine Beschriftung", l.unlabelled_runs),
        l.unlabelled_runs);
  }
}

void draw_axis(cairo_t* cr, const PlotLayout& l) {
  set_colour(cr, kTextColour);
  cairo_rectangle(cr, l.plot_left, l.velocity_bottom, l.plot_right - l.plot_left, 1);
  cairo_fill(cr);
  for (const PlacedText& t : l.axis_ticks) {
    cairo_rectangle(cr, std::round(t.left), l.velocity_bottom, 1, 6);
    cairo_fill(cr);
    show_text_at(cr, t.text, t.left, t.baseline, 0.5);
  }
  set_colour(cr, kRunColour);
  for (const PlacedText& t : l.run_times) {
    cairo_move_to(cr, t.left, t.baseline);
    cairo_show_text(cr, t.text.c_str());
  }
  set_colour(cr, kTextColour);
  cairo_move_to(cr, l.plot_left, l.velocity_bottom + 8 + 56);
  cairo_show_text(cr, l.axis_note.c_str());
}

void draw_run_starts(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l) {
  const double dash[] = {4, 3};
  set_colour(cr, kRunColour);
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, dash, 2, 0);
  // One line per pixel column, however many runs start there.
  double drawn = -1;
  for (const RunStart& r : plot.run_starts()) {
    const double x = std::round(l.px(r.x)) + 0.5;
    if (x == drawn) continue;
    drawn = x;
    cairo_move_to(cr, x, l.run_lines_top);
    cairo_line_to(cr, x, l.velocity_bottom);
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  // On white, so that the lines of the runs between do not cross the text.
  cairo_set_source_rgb(cr, 1, 1, 1);
  for (const PlacedText& t : l.run_labels)
    cairo_rectangle(cr, t.left - 1, t.baseline - kRunLabelRow + 4, t.width + 2, kRunLabelRow - 1);
  cairo_fill(cr);
  set_colour(cr, kRunColour);
  for (const PlacedText& t : l.run_labels) {
    cairo_move_to(cr, t.left, t.baseline);
    cairo_show_text(cr, t.text.c_str());
  }
}

// A small bar of `colour` and its meaning, from `x` on; returns where the next may start.
double legend_item(cairo_t* cr, double x, double y, Rgb colour, const std::string& text) {
  set_colour(cr, colour);
  cairo_rectangle(cr, x, y - 10, 18, 10);
  cairo_fill(cr);
  set_colour(cr, kTextColour);
  cairo_move_to(cr, x + 24, y);
  cairo_show_text(cr, text.c_str());
  cairo_text_extents_t e{};
  cairo_text_extents(cr, text.c_str(), &e);
  return x + 24 + e.x_advance + 28;
}

void draw_legend(cairo_t* cr, const DrivePlot& plot, double y) {
  double x = 12;
  x = legend_item(cr, x, y, kDtcColour, tr("DTC im Speicher des Steuergeräts (gültige Antworten)"));
  x = legend_item(cr, x, y, kFlagColour, tr("Statusbit gesetzt (sein Wort neben der Spur)"));
  legend_item(cr, x, y, kVelocityColour,
              tr("Referenzgeschwindigkeit, mit dem letzten DTC gespeichert"));
  y += kTextRow;
  x = legend_item(cr, 12, y, kReplyColour, tr("Verbindung: Antworten kamen"));
  x = legend_item(cr, x, y, kDamagedColour,
                  tr("beschädigte Antwort (Kopf oder Prüfsumme falsch): ihre Codes gelten nicht "
                     "als gespeichert"));
  legend_item(cr, x, y, kSilentColour, tr("Abfragen ohne Datensatz"));
  const DrivePlot::IndexNote& note = plot.index_note();
  if (note.entry != 0) {
    set_colour(cr, kDtcColour);
    const std::string text =
        tr("Zeitindex beschädigt bei Eintrag ") + std::to_string(note.entry) + " (" + note.reason +
        "): " +
        with_number(trn("sein %u Eintrag von dort an übergangen",
                        "seine %u Einträge von dort an übergangen", note.ignored),
                    note.ignored) +
        (plot.time_axis() ? tr(", ihre Datensätze nicht gezeichnet") : "");
    cairo_move_to(cr, 12, y + kTextRow);
    cairo_show_text(cr, text.c_str());
  }
}

void draw(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l, std::string_view title) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  set_font(cr, kTitleFontSize);
  set_colour(cr, kTextColour);
  cairo_move_to(cr, 12, 28);
  cairo_show_text(cr, std::string(title).c_str());
  set_font(cr, kFontSize);
  draw_legend(cr, plot, kTitleHeight + 8);
  draw_link_lane(cr, plot, l);
  std::size_t lane = 1;
  for (const PlotLane& d : plot.dtc_lanes()) draw_dtc_lane(cr, d, l, lane++);
  for (std::size_t i = 0; i < plot.flag_lanes().size(); ++i) {
    draw_lane(cr, plot.flag_lanes()[i], l, lane++, kFlagColour, dtc::kStatusFlags[i].set_word);
  }
  draw_velocity(cr, plot, l);
  draw_axis(cr, l);
  draw_run_starts(cr, plot, l);
}

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextCloser {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// cairo writes through this into our own descriptor, so a failure keeps its errno; or into
// memory, when `text` is set.
struct Sink {
  int fd = -1;
  int error = 0;
  std::string* text = nullptr;
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  if (sink->text != nullptr) {
    sink->text->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }
  while (length > 0) {
    const ssize_t n = ::write(sink->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (sink->error == 0) sink->error = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Draws into `sink`; returns "" or cairo's reason (the sink keeps an OS reason of its own).
std::string render(const DrivePlot& plot, PlotKind kind, Sink& sink, std::string_view title) {
  const PlotLayout l = plot_layout(plot);
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface;
  switch (kind) {
    case PlotKind::svg:
      surface.reset(cairo_svg_surface_create_for_stream(write_to_sink, &sink, l.width, l.height));
      break;
    case PlotKind::pdf:
      surface.reset(
          cairo_pdf_surface_create_for_stream(write_to_sink, &sink, kPdfPageWidth, kPdfPageHeight));
      break;
    case PlotKind::png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(l.width),
                                               static_cast<int>(l.height)));
      break;
  }
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return cairo_status_to_string(cairo_surface_status(surface.get()));
  {
    std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    if (kind == PlotKind::pdf) {
      // The whole drawing on the page, as large as fits within the margins, centred.
      const double scale = std::min((kPdfPageWidth - 2 * kPdfMargin) / l.width,
                                    (kPdfPageHeight - 2 * kPdfMargin) / l.height);
      cairo_set_source_rgb(cr.get(), 1, 1, 1);
      cairo_paint(cr.get());
      cairo_translate(cr.get(), (kPdfPageWidth - l.width * scale) / 2,
                      (kPdfPageHeight - l.height * scale) / 2);
      cairo_scale(cr.get(), scale, scale);
      cairo_rectangle(cr.get(), 0, 0, l.width, l.height);
      cairo_clip(cr.get());
    }
    draw(cr.get(), plot, l, title);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      return cairo_status_to_string(cairo_status(cr.get()));
  }
  if (kind == PlotKind::png) {
    const cairo_status_t s = cairo_surface_write_to_png_stream(surface.get(), write_to_sink, &sink);
    if (s != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(s);
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return cairo_status_to_string(cairo_surface_status(surface.get()));
  return "";
}

}  // namespace

PlotLayout plot_layout(const DrivePlot& plot) {
  PlotLayout l;
  l.width = kWidth;
  l.plot_left = kLabelWidth;
  l.plot_right = kWidth - kRightMargin;
  l.lane_height = kLaneHeight;
  l.bar_inset = kBarInset;
  l.x_min = plot.x_min();
  l.x_max = plot.x_max() > plot.x_min() ? plot.x_max() : plot.x_min() + 1;
  // Title, legend in two rows (and the index's note), then the rows of run labels the runs
  // need.
  const double labels_top =
      kTitleHeight + 2 * kTextRow + (plot.index_note().entry != 0 ? kTextRow : 0);
  const TextMeasure measure;
  const std::size_t rows = place_run_labels(plot, l, measure, labels_top + 12);
  l.run_lines_top = labels_top;
  l.lanes_top = labels_top + kRunLabelRow * static_cast<double>(std::max<std::size_t>(rows, 1)) + 6;
  const std::size_t lanes = 1 + plot.dtc_lanes().size() + plot.flag_lanes().size();
  l.velocity_top = l.lanes_top + static_cast<double>(lanes) * kLaneHeight + kGap;
  l.velocity_bottom = l.velocity_top + kVelocityHeight;
  l.height = l.velocity_bottom + kAxisHeight;
  if (plot.time_axis()) place_run_times(plot, l, measure, l.velocity_bottom + 8 + 34);
  place_axis(plot, l, measure);
  double fastest = 0;
  for (const VelocityPoint& p : plot.velocity()) fastest = std::max(fastest, p.kmh);
  l.velocity_max = std::max(50.0, std::ceil(fastest / 50) * 50);
  return l;
}

std::string draw_plot(const DrivePlot& plot, PlotKind kind, const std::string& path,
                      std::string_view title) {
  // Drawn into a new file beside the picture and renamed over it only when whole, so a full
  // disk never leaves half a picture under its name.
  files::FileReplacement file(path);
  if (file.error() != 0)
    return "cannot write '" + path + "': " + files::replacement_reason(file.error());
  Sink sink;
  sink.fd = file.fd();
  std::string error = render(plot, kind, sink, title);
  if (error.empty() && sink.error == 0) sink.error = file.commit();
  if (sink.error != 0) error = files::replacement_reason(sink.error);
  if (error.empty()) return "";
  return "cannot write '" + path + "': " + error;
}

std::string draw_plot_svg(const DrivePlot& plot, std::string_view title, std::string& svg) {
  svg.clear();
  Sink sink;
  sink.text = &svg;
  std::string error = render(plot, PlotKind::svg, sink, title);
  if (!error.empty()) svg.clear();
  return error;
}

double draw_plot_in(cairo_t* cr, const DrivePlot& plot, std::string_view title, double x, double y,
                    double width, double height) {
  const PlotLayout l = plot_layout(plot);
  const double scale = std::min(width / l.width, height / l.height);
  cairo_save(cr);
  cairo_translate(cr, x + (width - l.width * scale) / 2, y);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, l.width, l.height);
  cairo_clip(cr);
  draw(cr, plot, l, title);
  cairo_restore(cr);
  return l.height * scale;
}

}  // namespace picture

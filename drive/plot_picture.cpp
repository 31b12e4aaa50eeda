#include "drive/plot_picture.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "drive/time_text.h"
#include "platform/io_result.h"

namespace dtcdump {
namespace {

constexpr double kWidth = 1600;
constexpr double kLabelWidth = 430;
constexpr double kTitleHeight = 44;
constexpr double kLaneHeight = 22;
constexpr double kBarInset = 4;
constexpr double kGap = 16;
constexpr double kVelocityHeight = 220;
constexpr double kAxisHeight = 56;
constexpr double kRightMargin = 40;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kDtcColour{0.80, 0.10, 0.10};
constexpr Rgb kFlagColour{0.15, 0.35, 0.75};
constexpr Rgb kVelocityColour{0.05, 0.55, 0.20};
constexpr Rgb kRunColour{0.45, 0.45, 0.45};
constexpr Rgb kTextColour{0.0, 0.0, 0.0};
constexpr Rgb kGridColour{0.88, 0.88, 0.88};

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
  return nice_step(range_us, ticks);
}

// Spans merged where they meet within a pixel, as pixel columns [from, to).
std::vector<PlotSpan> pixel_spans(const std::vector<PlotSpan>& spans, const PlotLayout& l) {
  std::vector<PlotSpan> out;
  for (const PlotSpan& s : spans) {
    const double from = std::floor(l.px(s.from));
    const double to = std::max(from + 1, std::ceil(l.px(s.to)));
    if (!out.empty() && from <= out.back().to) {
      out.back().to = std::max(out.back().to, to);
    } else {
      out.push_back({from, to});
    }
  }
  return out;
}

void draw_lane(cairo_t* cr, const PlotLane& lane, const PlotLayout& l, std::size_t index,
               Rgb colour) {
  const double top = l.lane_top(index);
  set_colour(cr, kGridColour);
  cairo_rectangle(cr, l.plot_left, top + kLaneHeight - 1, l.plot_right - l.plot_left, 1);
  cairo_fill(cr);
  set_colour(cr, colour);
  for (const PlotSpan& s : pixel_spans(lane.spans, l))
    cairo_rectangle(cr, s.from, top + l.bar_inset, s.to - s.from, l.lane_height - 2 * l.bar_inset);
  cairo_fill(cr);
  set_colour(cr, kTextColour);
  cairo_move_to(cr, 12, top + l.lane_height - 7);
  cairo_show_text(cr, lane.label.c_str());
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
  cairo_move_to(cr, 12, (l.velocity_top + l.velocity_bottom) / 2);
  cairo_show_text(cr, "ABS REFERENCE VELOCITY (KMH)");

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

void draw_axis(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l) {
  const double top = l.velocity_bottom + 8;
  set_colour(cr, kTextColour);
  cairo_rectangle(cr, l.plot_left, l.velocity_bottom, l.plot_right - l.plot_left, 1);
  cairo_fill(cr);
  const double range = l.x_max - l.x_min;
  TimeText time_text;
  if (plot.time_axis()) {
    const double step = time_step(range, 8);
    for (double x = std::ceil(l.x_min / step) * step; x <= l.x_max; x += step) {
      std::string label;
      TimeText::append_length(label, static_cast<std::int64_t>(x));
      if (step >= 1e6) label.resize(label.size() - 4);  // whole seconds: no milliseconds
      cairo_rectangle(cr, std::round(l.px(x)), l.velocity_bottom, 1, 6);
      cairo_fill(cr);
      show_text_at(cr, label, l.px(x), top + 16, 0.5);
    }
    cairo_move_to(cr, l.plot_left, top + 38);
    cairo_show_text(cr,
                    "recorded time (h:mm:ss); the runs side by side, each from its time of day");
  } else {
    const double step = std::max(1.0, nice_step(range, 8));
    for (double x = std::ceil(l.x_min / step) * step; x <= l.x_max; x += step) {
      const std::string label = std::to_string(static_cast<long long>(x));
      cairo_rectangle(cr, std::round(l.px(x)), l.velocity_bottom, 1, 6);
      cairo_fill(cr);
      show_text_at(cr, label, l.px(x), top + 16, 0.5);
    }
    cairo_move_to(cr, l.plot_left, top + 38);
    cairo_show_text(cr, "record number (no time index)");
  }
}

void draw_run_starts(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l) {
  const double dash[] = {4, 3};
  set_colour(cr, kRunColour);
  cairo_set_line_width(cr, 1);
  TimeText time_text;
  for (const RunStart& r : plot.run_starts()) {
    const double x = std::round(l.px(r.x)) + 0.5;
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, x, l.lanes_top - 14);
    cairo_line_to(cr, x, l.velocity_bottom);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    std::string label = "run " + std::to_string(r.run);
    if (r.time_us != 0) {
      label += ", ";
      time_text.append_text(label, r.time_us);
      label.resize(label.size() - 4);
    }
    cairo_move_to(cr, x + 3, l.lanes_top - 4);
    cairo_show_text(cr, label.c_str());
  }
}

void draw(cairo_t* cr, const DrivePlot& plot, const PlotLayout& l, std::string_view title) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  set_colour(cr, kTextColour);
  cairo_move_to(cr, 12, 28);
  cairo_show_text(cr, std::string(title).c_str());
  cairo_set_font_size(cr, 12);
  std::size_t lane = 0;
  for (const PlotLane& d : plot.dtc_lanes()) draw_lane(cr, d, l, lane++, kDtcColour);
  for (const PlotLane& f : plot.flag_lanes()) draw_lane(cr, f, l, lane++, kFlagColour);
  draw_velocity(cr, plot, l);
  draw_axis(cr, plot, l);
  draw_run_starts(cr, plot, l);
}

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextCloser {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// cairo writes through this into our own descriptor, so a failure keeps its errno.
struct Sink {
  int fd = -1;
  int error = 0;
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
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
      surface.reset(cairo_pdf_surface_create_for_stream(write_to_sink, &sink, l.width, l.height));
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
  l.lanes_top = kTitleHeight + 20;
  l.lane_height = kLaneHeight;
  l.bar_inset = kBarInset;
  const std::size_t lanes = plot.dtc_lanes().size() + plot.flag_lanes().size();
  l.velocity_top = l.lanes_top + static_cast<double>(lanes) * kLaneHeight + kGap;
  l.velocity_bottom = l.velocity_top + kVelocityHeight;
  l.height = l.velocity_bottom + kAxisHeight;
  double fastest = 0;
  for (const VelocityPoint& p : plot.velocity()) fastest = std::max(fastest, p.kmh);
  l.velocity_max = std::max(50.0, std::ceil(fastest / 50) * 50);
  l.x_min = plot.x_min();
  l.x_max = plot.x_max() > plot.x_min() ? plot.x_max() : plot.x_min() + 1;
  return l;
}

std::string draw_plot(const DrivePlot& plot, PlotKind kind, const std::string& path,
                      std::string_view title) {
  // Drawn into a new file beside the picture and renamed over it only when whole, so a full
  // disk never leaves half a picture under its name.
  std::string partial = path + ".XXXXXX";
  Sink sink;
  sink.fd = ::mkstemp(partial.data());
  if (sink.fd < 0) return "cannot write '" + path + "': " + platform::os_reason(errno);
  ::fchmod(sink.fd, 0644);
  std::string error = render(plot, kind, sink, title);
  if (error.empty() && ::fsync(sink.fd) != 0 && errno != EINVAL) sink.error = errno;
  if (::close(sink.fd) != 0 && sink.error == 0 && errno != EINTR) sink.error = errno;
  if (sink.error != 0) error = platform::os_reason(sink.error);
  if (error.empty() && ::rename(partial.c_str(), path.c_str()) != 0)
    error = platform::os_reason(errno);
  if (error.empty()) return "";
  ::unlink(partial.c_str());
  return "cannot write '" + path + "': " + error;
}

}  // namespace dtcdump

#pragma once
// Draws a DrivePlot with cairo into an SVG, PNG or PDF file: one drawing for all three.
//
// From the top: a title, a legend of what the colours mean (and a note when the time index is
// damaged), the run labels, the link's lane (where replies came, were damaged, or polls
// brought none), the DTC lanes (red bars where sound records hold the code, orange marks where
// only a damaged reply showed it, a code seen only so named in orange), the seven
// status flag lanes (blue bars where the flag is set, the flag's word for it beside each
// lane), the reference velocity stored with the last DTC as a green step line with its scale,
// and the x axis: elapsed recorded time with each run's start and end as time of day below
// it, or record numbers without an index, and a line saying which. A grey line with the run's
// number and start marks where each run of datrak starts; the labels are placed in up to
// five rows, the longest runs first, so that none overlaps another or runs off the picture,
// and runs too close to be labelled are counted on the axis line. Labels stand left of the lanes.
// The lanes are reduced to what a pixel column can show: spans that meet within a pixel are drawn
// as one, and the velocity as its range per pixel column, so a million records draw as fast as a
// few hundred changes. SVG and PNG are drawn at the layout's size in pixels; the PDF is one A4
// landscape page with the same drawing scaled to fit.

#include <string>
#include <string_view>
#include <vector>

#include "picture/drive_plot.h"

// cairo's drawing context, as cairo.h declares it (only the drawing files include cairo).
typedef struct _cairo cairo_t;

namespace picture {

enum class PlotKind { svg, png, pdf };

// A text placed on the picture: its left end and baseline.
struct PlacedText {
  std::string text;
  double left = 0;
  double baseline = 0;
  double width = 0;
};

// Where things stand on the picture, in pixels from its top left corner.
struct PlotLayout {
  double width = 0;
  double height = 0;
  double plot_left = 0;  // x of the plot's first and last x value
  double plot_right = 0;
  double lanes_top = 0;  // top of the first lane: the link's, then the DTC lanes, the flags'
  double lane_height = 0;
  double bar_inset = 0;  // a bar fills its lane but for this much above and below
  double velocity_top = 0;
  double velocity_bottom = 0;  // 0 km/h
  double velocity_max = 0;     // km/h at velocity_top
  double x_min = 0;
  double x_max = 0;
  double run_lines_top = 0;            // where the runs' grey lines begin
  std::vector<PlacedText> run_labels;  // above the lanes, one per run labelled
  std::vector<PlacedText> run_times;   // below the axis: runs' starts and ends, time of day
  std::size_t unlabelled_runs = 0;     // runs too close to others to be labelled
  std::vector<PlacedText> axis_ticks;  // left is the tick's x, the text centred on it
  std::string axis_note;               // the line that says what x is

  double px(double x) const {
    return plot_left + (x - x_min) / (x_max - x_min) * (plot_right - plot_left);
  }
  double lane_top(std::size_t lane) const {
    return lanes_top + lane_height * static_cast<double>(lane);
  }
  double velocity_y(double kmh) const {
    return velocity_bottom - kmh / velocity_max * (velocity_bottom - velocity_top);
  }
};

PlotLayout plot_layout(const DrivePlot& plot);

// The A4 landscape page of the PDF, in points.
inline constexpr double kPdfPageWidth = 841.89;
inline constexpr double kPdfPageHeight = 595.28;

// Draws `plot` into `path` as `kind`; `title` heads the picture. Returns "" or the reason it
// could not be written.
std::string draw_plot(const DrivePlot& plot, PlotKind kind, const std::string& path,
                      std::string_view title);

// The same drawing as SVG into `svg` (replaced), for a program that serves it rather than
// writing a file. Returns "" or cairo's reason (`svg` is then empty).
std::string draw_plot_svg(const DrivePlot& plot, std::string_view title, std::string& svg);

// The same drawing scaled into the box at (`x`, `y`) of `width` by at most `height` on a page
// another drawing makes (the job card); returns the height it took.
double draw_plot_in(cairo_t* cr, const DrivePlot& plot, std::string_view title, double x, double y,
                    double width, double height);

}  // namespace picture

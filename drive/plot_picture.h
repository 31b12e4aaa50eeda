#pragma once
// Draws a DrivePlot with cairo into an SVG, PNG or PDF file: one drawing for all three.
//
// From the top: a title, the DTC lanes (red bars where the code is stored), the seven status
// flag lanes (blue bars where the flag is set), the reference velocity in km/h as a green
// step line with its scale, and the time axis (local time of day, or record numbers). A grey
// line with the run's number marks where each run of datrak starts. Labels stand left of the
// lanes. The lanes are reduced to what a pixel column can show: spans that meet within a
// pixel are drawn as one, and the velocity as its range per pixel column, so a million
// records draw as fast as a few hundred changes.

#include <string>
#include <string_view>

#include "drive/drive_plot.h"

namespace dtcdump {

enum class PlotKind { svg, png, pdf };

// Where things stand on the picture, in pixels (points for PDF) from its top left corner.
struct PlotLayout {
  double width = 0;
  double height = 0;
  double plot_left = 0;  // x of the plot's first and last x value
  double plot_right = 0;
  double lanes_top = 0;  // top of the first lane; DTC lanes first, then the flag lanes
  double lane_height = 0;
  double bar_inset = 0;  // a bar fills its lane but for this much above and below
  double velocity_top = 0;
  double velocity_bottom = 0;  // 0 km/h
  double velocity_max = 0;     // km/h at velocity_top
  double x_min = 0;
  double x_max = 0;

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

// Draws `plot` into `path` as `kind`; `title` heads the picture. Returns "" or the reason it
// could not be written.
std::string draw_plot(const DrivePlot& plot, PlotKind kind, const std::string& path,
                      std::string_view title);

}  // namespace dtcdump

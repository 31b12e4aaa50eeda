#pragma once
// What a run's picture shows, as data for the page to draw at the width of the screen that
// shows it (a phone's 390 pixels or a desk's 1280), with its lanes named where they are:
//
//   {"time_axis":true,"x_min":0,"x_max":183000000,
//    "link":{"damaged_records":4,"silent_polls":2,"replies":[[a,b],..],"damaged":[..],
//            "silent":[..]},
//    "damaged_only":[{"kind":"dtc","code":44,"label":"44 ...","damaged":[[a,b],..]}],
//    "lanes":[{"kind":"dtc","code":21,"label":"21 Left front wheel speed = 0","spans":[[a,b],..],
//              "damaged":[..]},
//             {"kind":"flag","label":"ABS MODE","word":"YES","spans":[..]}],
//    "velocity":[[x,lowest,highest,starts_line],..],
//    "runs":[{"run":3,"x":0,"end_x":..,"start":"2026-..T14:02:31.120+01:00","end":".."}]}
//
// The DTC lanes are those sound records hold; a code only damaged replies showed is in
// "damaged_only", never among them, and "damaged" marks where a damaged reply showed a code
// that no sound record held then. x is as on the desk picture (microseconds of recorded time, or
// record numbers without an index). The detail is what kColumns columns can show, so a long drive
// stays small: spans that meet within a column are sent as one, and the velocity as its range per
// column; a zoom of up to kColumns / 400 times still shows every column a phone has.

#include <string>

#include "picture/drive_plot.h"

namespace web {

inline constexpr double kLaneColumns = 4096;

void append_run_lanes_json(std::string& out, const picture::DrivePlot& plot);

}  // namespace web

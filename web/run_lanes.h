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
//             {"kind":"flag","label":"ABS MODE","word":"YES","clear_word":"NO","spans":[..]}],
//    "velocity":[[x,lowest,highest,starts_line,last],..],
//    "runs":[{"run":3,"x":0,"end_x":..,"start":"2026-..T14:02:31.120+01:00","end":".."}],
//    "changes":{"before_record":1,"before":[{"code":33,"text":"..","occurrences":7,..}],
//               "events":[{"kind":"code_counted","code":33,"text":"..","before":7,"after":8,
//                          "record":1457,"time":"..","x":100048564},..],"left_out":0}}
//
// "changes" (with a CodeHistory) says what happened to the stored codes during the run:
// "before" the codes its first sound reply held (stored before it began), "events" every code
// stored, counted again or gone since, at the sound reply that showed it (x where the picture
// and the moments have it; null when the index has no time for that record).
//
// The DTC lanes are those sound records hold; a code only damaged replies showed is in
// "damaged_only", never among them, and "damaged" marks where a damaged reply showed a code
// that no sound record held then. x is as on the desk picture (microseconds of recorded time, or
// record numbers without an index). The detail is what kColumns columns can show, so a long drive
// stays small: spans that meet within a column are sent as one, and the velocity as its range per
// column with the value its last change left (the line carries that on to the next); a zoom of up
// to kColumns / 400 times still shows every column a phone has.

#include <cstdint>
#include <string>

#include "drive/code_changes.h"
#include "picture/drive_plot.h"

namespace web {

inline constexpr double kLaneColumns = 4096;

// `first_time_us`: the run's first known time, from which a time axis counts x.
struct RunChanges {
  const drive::CodeHistory& history;
  std::int64_t first_time_us = 0;
};

void append_run_lanes_json(std::string& out, const picture::DrivePlot& plot,
                           const RunChanges* changes = nullptr);

}  // namespace web

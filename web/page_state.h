#pragma once
// The header's one state, and the report's time as people read it, for the page as the
// server sends it (the script keeps both fresh by the same rule, from the same words):
//
//   stopped    no recorder holds the log: "keine Aufnahme seit 14:05" (the last record's time)
//   no_sound   a recorder runs, but its state file names a fault of the link ("Aufnahme läuft;
//              Antworten brechen nach 30 von 38 Bytes ab seit 14:02"), or the last record is not
//              sound (or none is): "Aufnahme läuft; keine gültige Antwort seit 14:02"
//   quiet      a recorder runs, its last record is sound but older than kLiveSeconds
//   live       a recorder runs and its last record is sound and fresh
//
// Only live is green. Times are of the local zone, as datrak and dtcdump write them; a time of
// another day carries its date. Pure: the log's state and the clock in, texts out.

#include <cstdint>
#include <string>
#include <string_view>

#include "web/drive_log.h"

namespace web {

// A report older than this is not live (datrak polls about 14 times a second).
inline constexpr double kLiveSeconds = 3;

struct HeaderText {
  std::string_view state;   // "live", "no_sound", "quiet", "stopped"
  std::string text;         // the state in words
  std::string report_time;  // "Bericht von 14:02:31 · vor 14 min"; "" without a record
};

HeaderText header_text(const DriveLog& log, std::int64_t now_us);

// "14:02:31" on the day of `now_us`, else "29.12.2026 14:02:31" ("2026-12-29 14:02:31" in
// English).
std::string clock_text(std::int64_t time_us, std::int64_t now_us);
// "vor 14 min", "vor 2 h 5 min", "vor 3 Tagen"; "14 min ago" in English.
std::string age_text(std::int64_t age_us);

}  // namespace web

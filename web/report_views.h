#pragma once
// What the server says about the log, as text: the report as HTML (what the 80 x 50 screen
// shows), a record as dtcdump's JSON object, the latest record with its age, and the list of
// drives. Pure functions of their inputs; the clock comes in as `now_us`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/time_text.h"
#include "web/drive_log.h"
#include "web/request_rules.h"

namespace web {

// A capture time as a JSON string in ISO 8601 with its zone's offset; null for 0 (unknown).
void append_time(std::string& out, drive::TimeText& text, std::int64_t time_us);

// `s` with <, >, & and " as HTML entities, for text and attribute values.
void append_html(std::string& out, std::string_view s);

// The report of `frame` as the screen draws it, as an HTML fragment in the screen's colours.
void append_report_html(std::string& out, const aldl::Message4Frame& frame);

// dtcdump's JSON object of record `r` (with its time, run and poll when `with_index`), without
// the line end.
void append_record_json(std::string& out, const RecordAt& r, bool with_index);

// The latest record's JSON with "age_s" (seconds since it was taken), "recording" and
// "last_sound" (the last sound record's number and time, or null); without a record
// {"type":"none","recording":...}. With `html`, also the report as "html".
void append_latest_json(std::string& out, const DriveLog& log, std::int64_t now_us, bool html);

// {"recording":..,"records":..,"plot":{...},"total":..,"runs":[...],"older":..}: at most
// `limit` runs, newest first, of those that began before record `before` (0: all); "older" is
// the `before` of the next page, null when there is none. Each run's "codes" are those sound
// records hold, "damaged_only_codes" those only damaged records showed, "codes_before" those
// its first sound record held: stored before it began (null without a sound record).
void append_runs_json(std::string& out, const DriveLog& log, std::uint64_t before = 0,
                      std::size_t limit = kRunsPage);

// {"type":"moment","record":{...},"last_sound_record":N,"last_sound_time":..,"html":"..."}: the
// report of a moment of a drive, `r` (a damaged one under its fault), and `last_sound`, the
// sound record of its run at or before it (r itself when sound; null when there is none).
void append_moment_json(std::string& out, const RecordAt& r,
                        const std::optional<RecordAt>& last_sound, bool with_index);

// {"recording":true} for the event of a recorder starting or stopping.
void append_recorder_json(std::string& out, bool recording);

}  // namespace web

#pragma once
// Every word the web page shows, in one place: the report's German labels as the 80 x 50
// screen has them, and the page's own words (drives, state, downloads). The page's files hold
// {{key}} where a label goes and the script takes its words from the page, so a translation
// changes this table and nothing else. The fault texts come from the DTC text table and the
// flag labels from the status flags, as on the screen.

#include <array>
#include <string_view>

#include "process/language.h"

namespace web {

struct Label {
  std::string_view key;
  std::string_view text;
};

// The report, as the screen words it (the viewer's report screen); looked up in the run's
// language (process/language.h) where they are used, so the page speaks as the screen does.
inline constexpr std::string_view kNoMoreDtcs =
    process::tr_later("keine weiteren ABS-DTCs gespeichert !");
inline constexpr std::string_view kTimesOccurred = process::tr_later(" mal aufgetreten");
inline constexpr std::string_view kFirstOccurred = process::tr_later("zuerst  aufgetreten vor ");
inline constexpr std::string_view kLastOccurred = process::tr_later("zuletzt aufgetreten vor ");
inline constexpr std::string_view kStartsComma = process::tr_later(" Starts,");
inline constexpr std::string_view kStarts = process::tr_later(" Starts");
inline constexpr std::string_view kLastStoredDtc =
    process::tr_later("letzter gespeicherter ABS-DTC:");
inline constexpr std::string_view kNoDtcStored = process::tr_later("kein ABS-DTC gespeichert !");
inline constexpr std::string_view kStatusAtLastDtc =
    process::tr_later("Status bei zuletzt gespeichertem DTC:");
inline constexpr std::string_view kReferenceVelocity = "ABS REFERENCE VELOCITY";
inline constexpr std::string_view kKmh = " KMH";
inline constexpr std::string_view kClearOnScreen =
    process::tr_later("Loeschen aller gespeicherten DTCs mit <ENTF>");
inline constexpr std::string_view kNoRecordYet = process::tr_later("keine Verbindung !!");

// The page's own words: {{key}} in the page, and the script's words by the same keys.
inline constexpr std::array<Label, 27> kPageLabels{{
    {"title", "ABS codes"},
    {"live", "Live report"},
    {"drives", "Drives"},
    {"clear_note", "Clearing the codes stays with dtcview at the van: the page only reads."},
    {"recording", "recording"},
    {"not_recording", "not recording"},
    {"connecting", "connecting"},
    {"connected", "live"},
    {"lost", "connection lost, reconnecting"},
    {"stale", "stale"},
    {"age", "report age"},
    {"age_unit", "s"},
    {"no_record", "no record in the log yet"},
    {"record", "record"},
    {"run", "run"},
    {"runs_none", "no recorded drive yet"},
    {"start", "start"},
    {"end", "end"},
    {"length", "length"},
    {"records", "records"},
    {"silent_polls", "polls without a record"},
    {"codes", "codes seen"},
    {"codes_none", "none"},
    {"picture_hint", "Tap the picture or move the slider to see the report at that moment."},
    {"moment", "report at"},
    {"download", "download"},
    {"back", "live"},
}};

}  // namespace web

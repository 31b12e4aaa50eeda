#pragma once
// Every word the web page shows, in one place: the report's German labels as the 80 x 50
// screen has them, and the page's own words (drives, state, times, the job card). The page's
// files hold {{key}} where a word goes and the script takes its words from the page, so the
// page speaks one language: German, or the catalogue's English in an English run (the page's
// own words are marked "page" in po/en.po). A word with a count comes in both forms, for the
// count 1 and for any other, as the catalogue's plural rule gives them; "%u" and "%s" mark
// where the catalogue puts the number or the time. The fault texts come from the DTC text
// table and the flag labels from dtc/flag_labels.h.

#include <array>
#include <string_view>

#include "process/language.h"

namespace web {

struct Label {
  std::string_view key;
  const char* text;
};

struct PluralLabel {
  std::string_view key;
  process::Plural forms;
};

// The report, as the screen words it (the viewer's report screen); looked up in the run's
// language where they are used, so the page speaks as the screen does.
inline constexpr const char* kNoMoreDtcs =
    process::tr_later("keine weiteren ABS-DTCs gespeichert !");
inline constexpr const char* kLastStoredDtc = process::tr_later("letzter gespeicherter ABS-DTC:");
inline constexpr const char* kNoDtcStored = process::tr_later("kein ABS-DTC gespeichert !");
inline constexpr const char* kStatusAtLastDtc =
    process::tr_later("Status bei zuletzt gespeichertem DTC:");
inline constexpr std::string_view kReferenceVelocity = "ABS REFERENCE VELOCITY";
inline constexpr std::string_view kKmh = " KMH";
inline constexpr const char* kNoRecordYet = process::tr_later("keine Verbindung !!");

// The page's own words: {{key}} in the page, and the script's words by the same keys.
inline constexpr std::array kPageLabels{
    Label{"title", process::tr_later("ABS-Codes")},
    Label{"live", process::tr_later("Aktueller Bericht")},
    Label{"drives", process::tr_later("Fahrten")},
    Label{"clear_note",
          process::tr_later("Löschen nur mit dtcview am Fahrzeug: diese Seite liest nur.")},
    Label{"connecting", process::tr_later("verbinde …")},
    Label{"lost", process::tr_later("Verbindung zu dtcweb verloren, neuer Versuch …")},
    Label{"state_live", process::tr_later("live: Aufnahme läuft")},
    Label{"state_no_sound", process::tr_later("Aufnahme läuft; keine gültige Antwort seit %s")},
    Label{"state_no_sound_yet", process::tr_later("Aufnahme läuft; noch keine gültige Antwort")},
    Label{"state_quiet", process::tr_later("Aufnahme läuft; keine Antwort seit %s")},
    // The recorder's view of the link (its state file), by aldlprobe's verdict keys.
    Label{"state_link", process::tr_later("Aufnahme läuft; %s seit %s")},
    Label{"link_waiting", process::tr_later("noch keine Antwort")},
    Label{"link_no_device", process::tr_later("kein Gerät")},
    Label{"link_no_echo", process::tr_later("kein Echo: Kabel nicht an der Leitung?")},
    Label{"link_echo_differs", process::tr_later("Echo verfälscht")},
    Label{"link_echo_no_reply", process::tr_later("Echo, keine Antwort: Zündung oder Modul aus?")},
    Label{"link_reply_cut_short", process::tr_later("Antworten brechen nach %u von 38 Bytes ab")},
    Label{"link_bad_header", process::tr_later("Antworten mit falschem Kopf")},
    Label{"link_bad_checksum", process::tr_later("Antworten mit falscher Prüfsumme")},
    Label{"state_stopped", process::tr_later("keine Aufnahme seit %s")},
    Label{"state_stopped_never", process::tr_later("keine Aufnahme")},
    Label{"report_from", process::tr_later("Bericht von %s")},
    Label{"ago", process::tr_later("vor %s")},
    Label{"no_record", process::tr_later("noch kein Datensatz im Log")},
    Label{"bad_checksum", process::tr_later("Bericht aus einer Antwort mit falscher Prüfsumme")},
    Label{"bad_header", process::tr_later("Bericht aus einer Antwort mit falschem Kopf")},
    Label{"last_sound", process::tr_later("letzte gültige Antwort: %s")},
    Label{"never_sound", process::tr_later("noch keine gültige Antwort")},
    Label{"run", process::tr_later("Aufnahme")},
    Label{"runs_none", process::tr_later("noch keine Fahrt aufgezeichnet")},
    Label{"time_unknown", process::tr_later("Zeit unbekannt")},
    Label{"codes", process::tr_later("gespeicherte Codes")},
    Label{"codes_none", process::tr_later("keine")},
    Label{"damaged_only", process::tr_later("nur in beschädigten Antworten")},
    Label{"picture_hint",
          process::tr_later("Bild antippen oder Regler schieben: der Bericht zu diesem Zeitpunkt. "
                            "Zoomen mit zwei Fingern oder mit + und −.")},
    Label{"zoom_in", process::tr_later("näher")},
    Label{"zoom_out", process::tr_later("herauszoomen")},
    Label{"zoom_all", process::tr_later("ganze Fahrt")},
    Label{"velocity", process::tr_later("Referenzgeschwindigkeit km/h")},
    Label{"moment", process::tr_later("Bericht um")},
    Label{"record", process::tr_later("Datensatz")},
    Label{"download", process::tr_later("Herunterladen")},
    Label{"print", process::tr_later("Auftragskarte drucken")},
    Label{"card", process::tr_later("Auftragskarte ABS")},
    Label{"card_van", process::tr_later("Fahrzeug / Kennzeichen")},
    Label{"card_mileage", process::tr_later("Kilometerstand")},
    Label{"card_customer", process::tr_later("Kunde")},
    Label{"card_printed", process::tr_later("gedruckt")},
    Label{"card_report", process::tr_later("Bericht")},
    Label{"card_link", process::tr_later("Verbindung")},
    Label{"card_drive", process::tr_later("Fahrt")},
    Label{"card_live", process::tr_later("aktueller Bericht")},
    // The picture's legend and a drive's changes.
    Label{"legend", process::tr_later("Legende")},
    Label{"legend_replies", process::tr_later("Antworten kamen")},
    Label{"legend_damaged", process::tr_later("beschädigte Antwort: ihre Codes zählen nicht")},
    Label{"legend_silent", process::tr_later("Abfragen ohne Antwort")},
    Label{"legend_dtc", process::tr_later("Code gespeichert (gültige Antworten)")},
    Label{"legend_flag", process::tr_later("Status beim letzten Code: Balken, wo das Wort gilt")},
    Label{"legend_velocity",
          process::tr_later("Referenzgeschwindigkeit, gespeichert mit dem letzten Code")},
    Label{"legend_change", process::tr_later("Code gespeichert, erneut gezählt oder gelöscht")},
    Label{"bar_word", process::tr_later("Balken: %s")},
    Label{"empty_word", process::tr_later("leer: %s")},
    Label{"changes", process::tr_later("Während der Fahrt")},
    Label{"changes_none", process::tr_later("keine Änderung der gespeicherten Codes")},
    Label{"changes_more", process::tr_later("und %u weitere")},
    Label{"change_stored", process::tr_later("%s gespeichert")},
    Label{"change_counted", process::tr_later("%s erneut gezählt")},
    Label{"change_gone", process::tr_later("%s nicht mehr gespeichert")},
    Label{"before", process::tr_later("Schon vor der Fahrt gespeichert")},
    Label{"codes_new", process::tr_later("neu gespeichert")},
    Label{"card_moment", process::tr_later("Bericht zum angetippten Zeitpunkt")},
    Label{"card_end", process::tr_later("Bericht am Ende der Fahrt")},
    Label{"card_sound_before", process::tr_later("letzte gültige Antwort davor")},
};

inline constexpr std::array kPagePlurals{
    PluralLabel{"records", process::tr_later_n("%u Datensatz", "%u Datensätze")},
    PluralLabel{"silent_polls",
                process::tr_later_n("%u Abfrage ohne Antwort", "%u Abfragen ohne Antwort")},
    PluralLabel{"damaged", process::tr_later_n("%u beschädigt", "%u beschädigt")},
    PluralLabel{"days_ago", process::tr_later_n("vor %u Tag", "vor %u Tagen")},
};

// A page word by its key, in the run's language; "" for a key the table lacks.
inline const char* page_word(std::string_view key) {
  for (const Label& l : kPageLabels)
    if (l.key == key) return process::tr(l.text);
  return "";
}

}  // namespace web

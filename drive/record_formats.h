#pragma once
// The per-record output formats of dtcdump: text, CSV and JSON Lines.
//
// Each record's output is a short prefix (number, offset, header and checksum) and a body that
// depends only on the stored-DTC memory, frame bytes 13..36. The memory of a real log changes
// seldom (a code appears, is counted again or is cleared; the velocity and flags stored with
// the last code move), so each format keeps the body of the last memory it formatted and
// reuses it while the memory stays the same.
//
// text  the viewer's report in plain lines, every word of its own in the run's language
//       (process/language.h), the fault texts and the status panel English as on the screen.
// csv   a header row (csv_header), then one row per record. Every field is a number, a 0/1, a
//       "0x.." byte or empty (the code of an empty slot), so no field ever needs quoting.
// json  one object per line, "type":"record", with the CSV's fields (the slots as an array of
//       five objects) plus each code's state and fault text; an incomplete tail ends the
//       output with a "type":"tail" object.
//
// With the time index beside the log, text adds the record's local time, run and poll to its
// first line; CSV ends every row with the columns time (ISO 8601 with offset), run and poll
// (before the last column, sound),
// and JSON adds time, time_us, run and poll. Without an index (or for a record the index knows
// nothing of) those CSV fields stay empty and the JSON ones null, and text stays as it was.
// A run to keep leaves out every record of other runs; with changes_only, a run's first
// record always counts as a change.
//
// Every record is kept and says whether it is sound (header and checksum right): text names a
// damaged record's faults on its first line ("beschaedigt: Pruefsumme falsch"), CSV ends each
// row with the column sound (1 or 0), JSON has "sound". With changes_only the changes are those
// between sound records; a damaged record that would pass for one is shown, marked damaged, and
// is never taken as the memory the next record is compared with.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "drive/log_lineup.h"
#include "drive/log_scanner.h"
#include "drive/time_feed.h"
#include "dtc/dtc_texts.h"
#include "dtc/status_flags.h"

namespace drive {

enum class Format { text, csv, json };

// What the formats read besides the log.
struct FormatContext {
  const TimeFeed* times = nullptr;  // the time index, nullptr without one
  std::uint32_t only_run = 0;       // 0: every record; else only this run's (needs `times`)
  // The changes alone (as feed's changes_only), each entry naming the fields of the memory
  // that changed since the last sound record: text "geaendert: Geschwindigkeit" on its first
  // line, JSON "changed":["velocity_kmh"], CSV a last column "changed" ("velocity_kmh", keys
  // apart by a blank). A run's first entry has none to name: nothing, null and an empty field.
  bool changes_only = false;
};

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;
  // Written once before the first record (the CSV header row).
  virtual void begin(std::string& out);
  virtual void record(const LogRecord& r, std::string& out) = 0;
  // Hands over what record() may have kept back; called after every batch of records.
  virtual void flush(std::string& out);
  // Formats every record that `bytes` completes (with `changes_only`, only those whose memory
  // changed), then flushes: the dump's inner loop, with record() called directly.
  virtual void feed(LogScanner& scanner, std::span<const std::uint8_t> bytes, bool changes_only,
                    std::string& out) = 0;
  // Written once at the end when the log has an incomplete tail (text and JSON only: a CSV
  // reader would take a note line for a record, so the caller reports it beside the output).
  virtual void tail(const LogTail& t, std::string& out);
  // Written where a log of an older recorder was lined up again, after `records` records:
  // stray bytes at their file offset, left out; the records' numbers and offsets are then the
  // lined-up log's. Text and JSON only (false: not written, for the caller to report beside).
  virtual bool stray(const StrayBytes& s, std::uint64_t records, std::string& out);
};

std::unique_ptr<RecordFormat> make_record_format(Format format, const dtc::DtcTextTable& texts,
                                                 const FormatContext& context = {});

// The CSV header row, without its line end.
std::string_view csv_header();

}  // namespace drive

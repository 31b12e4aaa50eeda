#include "drive/log_summary.h"

#include <algorithm>

#include "drive/append_text.h"
#include "drive/memory_field_words.h"
#include "drive/time_text.h"
#include "dtc/stored_dtc.h"
#include "process/language.h"

namespace drive {

using process::tr;
using process::trn;

// Numbers must come in rising order, since only the latest run is tested for growth: 5, 6, 9 gives
// the runs 5-6 and 9-9. When the table is full, a number that does not extend the last run is only
// counted. count_ covers the named and the unnamed ones.
void RecordRuns::add(std::uint64_t number) {
  ++count_;
  if (used_ > 0 && runs_[used_ - 1].last + 1 == number) {
    runs_[used_ - 1].last = number;
  } else if (used_ < kMaxRuns && unnamed_ == 0) {
    runs_[used_++] = {number, number};
  } else {
    // Counts records, not runs: three bad records in a row behind a full table add 3.
    ++unnamed_;
  }
}

// Call before the first add(), because the times of a run are looked up while records come in. The
// pointer is kept and read again by the writers, so the feed must outlive them; nullptr means no
// index.
void LogSummary::set_times(const TimeFeed* times, std::string index_name) {
  times_ = times;
  index_name_ = std::move(index_name);
}

namespace {

// Calls f(listed, index) once for every code the frame's slots or its last DTC hold: a listed
// DTC by its number, any other code byte by itself. A code held twice counts once.
template <class F>
void for_each_code(const aldl::Message4Frame& frame, F&& f) {
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(frame);
  std::array<std::uint8_t, dtc::kDtcSlotCount + 1> code_bytes{};
  for (std::size_t n = 0; n < dtc::kDtcSlotCount; ++n) code_bytes[n] = d.slots[n].code_byte;
  code_bytes[dtc::kDtcSlotCount] = d.last_code_byte;
  std::array<int, dtc::kDtcSlotCount + 1> seen{};
  std::size_t seen_count = 0;
  for (std::uint8_t b : code_bytes) {
    const dtc::DtcSlotState state = dtc::dtc_slot_state(b);
    if (state == dtc::DtcSlotState::empty) continue;
    const bool listed = state == dtc::DtcSlotState::listed;
    const int key = listed ? dtc::bcd_to_code(b) : 256 + b;
    if (std::find(seen.begin(), seen.begin() + seen_count, key) != seen.begin() + seen_count)
      continue;
    seen[seen_count++] = key;
    f(listed, listed ? dtc::bcd_to_code(b) : b);
  }
}

}  // namespace

void LogSummary::add(const LogRecord& r) {
  // The records since the last one shown are sound repeats of the run now open.
  if (r.number > 1) commit_run(r.number - 1);
  if (!r.header_ok) {
    if (bad_headers_.count() == 0)
      std::copy_n(r.bytes, first_bad_header_.size(), first_bad_header_.begin());
    bad_headers_.add(r.number);
  }
  if (!r.checksum_ok) bad_checksums_.add(r.number);
  if (sound_.change(r) && !sound_.last_was_first()) count_change(sound_.last_fields());
  if (!r.sound()) {
    add_damaged(r);
    return;
  }
  run_frame_ = r.frame();
  run_first_ = r.number;
  if (times_) run_first_entry_ = times_->at(r.number);
}

void LogSummary::count_change(MemoryFields fields) {
  if ((fields & kCodeFields) != 0) {
    ++code_changes_;
    return;
  }
  ++other_changes_;
  for (std::size_t f = 0; f < kMemoryFieldCount; ++f)
    if ((fields & field_bit(static_cast<MemoryField>(f))) != 0) ++other_by_field_[f];
}

void LogSummary::add_damaged(const LogRecord& r) {
  damaged_.add(r.number);
  const TimeEntry e = times_ ? times_->at(r.number) : TimeEntry{};
  if (e.run != 0) {
    if (damaged_by_run_.empty() || damaged_by_run_.back().first != e.run)
      damaged_by_run_.emplace_back(e.run, 0);
    ++damaged_by_run_.back().second;
  }
  for_each_code(r.frame(), [&](bool listed, std::uint8_t index) {
    DamagedSightings& d = listed ? damaged_listed_[index] : damaged_unlisted_[index];
    if (d.seen.first == 0) {
      d.seen.first = r.number;
      d.seen.first_entry = e;
    }
    d.seen.last = r.number;
    d.seen.last_entry = e;
    ++d.seen.records;
    d.records.add(r.number);
  });
}

// `records` is the number of all whole records, including repeats that never reached add(); the
// last run ends there. With the last change at 101 and 250 records, the run 101 to 250 adds 150.
// In an empty log there is no run to commit.
void LogSummary::finish(std::uint64_t records, const LogTail& tail) {
  records_ = records;
  if (records_ > 0) commit_run(records_);
  run_first_ = 0;
  tail_ = tail;
}

void LogSummary::commit_run(std::uint64_t last) {
  if (run_first_ == 0) return;  // already committed, or a damaged record came last
  const TimeEntry last_entry = times_ ? times_->at(last) : TimeEntry{};
  for_each_code(run_frame_, [&](bool listed, std::uint8_t index) {
    CodeSightings& s = listed ? listed_[index] : unlisted_[index];
    if (s.first == 0) {
      s.first = run_first_;
      s.first_entry = run_first_entry_;
    }
    s.last = last;
    s.last_entry = last_entry;
    s.records += last - run_first_ + 1;
  });
  run_first_ = 0;
}

std::uint64_t LogSummary::damaged_in_run(std::uint32_t run) const {
  // Runs only grow along a trusted index, so the list is in order of run.
  const auto it = std::lower_bound(damaged_by_run_.begin(), damaged_by_run_.end(), run,
                                   [](const auto& d, std::uint32_t r) { return d.first < r; });
  return it != damaged_by_run_.end() && it->first == run ? it->second : 0;
}

namespace {

// The text of a count with its words, as the catalogue places the number.
void append_counted(std::string& out, const char* text, std::uint64_t n) {
  process::append_with_number(out, text, n);
}

void append_records_word(std::string& out, std::uint64_t n) {
  append_uint(out, n);
  out.append(trn(" Datensatz", " Datensaetze", n));
}

void append_runs_text(std::string& out, const RecordRuns& runs) {
  if (runs.count() == 0) {
    out.append(tr("keine"));
    return;
  }
  append_records_word(out, runs.count());
  out.append(": ");
  bool first = true;
  for (const RecordRun& r : runs.runs()) {
    if (!first) out.append(", ");
    first = false;
    append_uint(out, r.first);
    if (r.last != r.first) {
      out.push_back('-');
      append_uint(out, r.last);
    }
  }
  if (runs.unnamed() > 0) append_counted(out, tr(" und %u weitere danach"), runs.unnamed());
}

// Leaves the object open for the caller's further keys.
void append_runs_json(std::string& out, const RecordRuns& runs) {
  out.append("{\"count\":");
  append_uint(out, runs.count());
  out.append(",\"runs\":[");
  bool first = true;
  for (const RecordRun& r : runs.runs()) {
    out.append(first ? "[" : ",[");
    first = false;
    append_uint(out, r.first);
    out.push_back(',');
    append_uint(out, r.last);
    out.push_back(']');
  }
  out.append("],\"unnamed\":");
  append_uint(out, runs.unnamed());
}

// "2026-12-22 19:50:01.123 in run 2", or what of it the index knows.
void append_entry_text(std::string& out, const TimeEntry& e, TimeText& time_text) {
  if (e.time_us != 0) {
    time_text.append_text(out, e.time_us);
  } else {
    out.append(tr("eine unbekannte Zeit"));
  }
  if (e.run != 0) {
    out.append(tr(" in Aufnahme "));
    append_uint(out, e.run);
  }
}

void append_times_text(std::string& out, const CodeSightings& s, TimeText* times) {
  if (times == nullptr) return;
  out.append(tr("; zuerst "));
  append_entry_text(out, s.first_entry, *times);
  out.append(tr(", zuletzt gesehen "));
  append_entry_text(out, s.last_entry, *times);
}

// `times`: the text of the index's times, nullptr without an index. `damaged`: the damaged
// records that show the code too.
void append_sightings_text(std::string& out, const CodeSightings& s, TimeText* times,
                           std::uint64_t damaged) {
  out.append(tr(": zuerst in Datensatz "));
  append_uint(out, s.first);
  out.append(tr(", zuletzt in Datensatz "));
  append_uint(out, s.last);
  append_counted(
      out, trn(", gespeichert in %u Datensatz", ", gespeichert in %u Datensaetzen", s.records),
      s.records);
  if (damaged > 0) {
    append_counted(out,
                   trn(", ausserdem in %u beschaedigten Datensatz",
                       ", ausserdem in %u beschaedigten Datensaetzen", damaged),
                   damaged);
  }
  append_times_text(out, s, times);
}

// A code no sound record holds: "12 records: 4-9, 14-19", and when it showed first and last.
void append_damaged_text(std::string& out, const DamagedSightings& d, TimeText* times) {
  out.append(": ");
  append_runs_text(out, d.records);
  append_times_text(out, d.seen, times);
}

// "<key>":"<iso>","<key>_us":N, or nulls.
void append_time_json(std::string& out, std::string_view key, std::int64_t time_us,
                      TimeText& time_text) {
  // Starts with a comma, so the caller must already have written a key into the object.
  out.append(",\"");
  out.append(key);
  out.append("\":");
  if (time_us == 0) {
    // Both keys are written as null, so the set of keys does not depend on whether the time is
    // known.
    out.append("null,\"");
    out.append(key);
    out.append("_us\":null");
    return;
  }
  out.push_back('"');
  time_text.append_iso(out, time_us);
  out.append("\",\"");
  out.append(key);
  out.append("_us\":");
  append_int(out, time_us);
}

void append_run_json(std::string& out, std::string_view key, std::uint32_t run) {
  out.append(",\"");
  out.append(key);
  out.append("\":");
  if (run == 0) {
    out.append("null");
  } else {
    append_uint(out, run);
  }
}

void append_sightings_json(std::string& out, const CodeSightings& s, TimeText* times) {
  out.append(",\"first_record\":");
  append_uint(out, s.first);
  out.append(",\"last_record\":");
  append_uint(out, s.last);
  out.append(",\"records\":");
  append_uint(out, s.records);
  if (times != nullptr) {
    append_time_json(out, "first_time", s.first_entry.time_us, *times);
    append_run_json(out, "first_run", s.first_entry.run);
    append_time_json(out, "last_time", s.last_entry.time_us, *times);
    append_run_json(out, "last_run", s.last_entry.run);
  }
}

void append_header_bytes(std::string& out, std::span<const std::uint8_t> header) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) out.push_back(' ');
    append_hex_byte(out, header[i]);
  }
}

}  // namespace

void LogSummary::write_runs_text(std::string& out, TimeText& time_text) const {
  out.push_back('\n');
  out.append(tr("Zeitindex: "));
  out.append(index_name_);
  if (const std::uint64_t ignored = times_->ignored_records(); ignored > 0) {
    out.push_back('\n');
    out.append(tr("Zeitindex beschaedigt bei Eintrag "));
    append_uint(out, times_->damage().entry);
    out.append(" (");
    out.append(times_->damage().said());
    out.append("): ");
    append_counted(out, trn("%u Eintrag uebergangen", "%u Eintraege uebergangen", ignored),
                   ignored);
  }
  out.push_back('\n');
  out.append(tr("Aufnahmen von datrak: "));
  append_uint(out, times_->runs().size());
  for (const RunStats& r : times_->runs()) {
    out.push_back('\n');
    out.append(tr("  Aufnahme "));
    append_uint(out, r.run);
    out.append(": ");
    if (r.first_time_us != 0) {
      time_text.append_text(out, r.first_time_us);
      out.append(tr(" bis "));
      time_text.append_text(out, r.last_time_us);
      out.append(" (");
      TimeText::append_length(out, r.last_time_us - r.first_time_us);
      out.append("), ");
    }
    append_records_word(out, r.records);
    out.append(" (");
    append_uint(out, r.first_record);
    out.push_back('-');
    append_uint(out, r.last_record);
    out.append("), ");
    const std::uint64_t silent = r.polls_without_record();
    append_counted(out, trn("%u Abfrage ohne Datensatz", "%u Abfragen ohne Datensatz", silent),
                   silent);
    if (const std::uint64_t damaged = damaged_in_run(r.run); damaged > 0) {
      append_counted(out,
                     trn(", %u beschaedigter Datensatz", ", %u beschaedigte Datensaetze", damaged),
                     damaged);
    }
  }
  if (times_->unknown_records() > 0) {
    out.push_back('\n');
    out.append(tr("  Datensaetze ohne Aufnahme oder Zeit: "));
    append_uint(out, times_->unknown_records());
  }
}

void LogSummary::write_runs_json(std::string& out, TimeText& time_text) const {
  out.append(",\"index\":");
  append_json_string(out, index_name_);
  if (const std::uint64_t ignored = times_->ignored_records(); ignored > 0) {
    out.append(",\"index_damage\":{\"entry\":");
    append_uint(out, times_->damage().entry);
    out.append(",\"reason\":");
    append_json_string(out, times_->damage().reason());
    out.append(",\"ignored\":");
    append_uint(out, ignored);
    out.push_back('}');
  }
  out.append(",\"runs\":[");
  bool first = true;
  for (const RunStats& r : times_->runs()) {
    out.append(first ? "{\"run\":" : ",{\"run\":");
    first = false;
    append_uint(out, r.run);
    append_time_json(out, "start", r.first_time_us, time_text);
    append_time_json(out, "end", r.last_time_us, time_text);
    out.append(",\"length_us\":");
    append_int(out, r.last_time_us - r.first_time_us);
    out.append(",\"first_record\":");
    append_uint(out, r.first_record);
    out.append(",\"last_record\":");
    append_uint(out, r.last_record);
    out.append(",\"records\":");
    append_uint(out, r.records);
    out.append(",\"polls_without_record\":");
    append_uint(out, r.polls_without_record());
    out.append(",\"damaged_records\":");
    append_uint(out, damaged_in_run(r.run));
    out.push_back('}');
  }
  out.append("],\"records_without_time\":");
  append_uint(out, times_->unknown_records());
}

void LogSummary::write_text(std::string& out, std::string_view log_name,
                            const dtc::DtcTextTable& texts) const {
  out.append(tr("Logdatei: "));
  out.append(log_name);
  out.push_back('\n');
  out.append(tr("Datensaetze: "));
  append_uint(out, records_);
  out.append(" (");
  append_uint(out, records_ * aldl::kMessage4Length + tail_.length);
  out.append(tr(" Bytes)"));
  out.push_back('\n');
  out.append(tr("beschaedigte Datensaetze: "));
  if (damaged_.count() == 0) {
    out.append(tr("keine"));
  } else {
    append_uint(out, damaged_.count());
    out.append(tr(" von "));
    append_uint(out, records_);
    out.append(tr(" (Kopf oder Pruefsumme falsch: ihre Codes zaehlen nicht als gespeichert)"));
  }
  out.push_back('\n');
  out.append(tr("Aenderungen der gespeicherten DTCs: "));
  append_uint(out, changes());
  // Apart from them: the memory moved while the codes stayed, e.g. the velocity stored with
  // the last code; by field, so that nobody takes them for news of a code.
  out.push_back('\n');
  out.append(tr("Aenderungen nur am Rest des Speichers: "));
  append_uint(out, other_changes_);
  const char* sep = " (";
  for (std::size_t f = 0; f < kMemoryFieldCount; ++f) {
    if (other_by_field_[f] == 0) continue;
    out.append(sep).append(memory_field_word(static_cast<MemoryField>(f))).push_back(' ');
    append_uint(out, other_by_field_[f]);
    sep = ", ";
  }
  if (other_changes_ > 0) out.push_back(')');
  TimeText time_text;
  TimeText* const times = times_ ? &time_text : nullptr;
  if (times_) write_runs_text(out, time_text);
  out.push_back('\n');
  out.append(tr("gespeicherte DTCs:"));
  bool any = false;
  for (std::size_t code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const CodeSightings& s = listed_[code];
    if (s.first == 0) continue;
    out.append("\n  ");
    any = true;
    append_uint(out, code);
    out.push_back('=');
    out.append(texts.dtc_text(static_cast<std::uint8_t>(code)));
    append_sightings_text(out, s, times, damaged_listed_[code].seen.records);
  }
  if (!any) out.append(" ").append(tr("keine"));
  out.push_back('\n');
  out.append(tr("Codes, die dtcview nicht zeigt:"));
  any = false;
  for (std::size_t b = 0; b < unlisted_.size(); ++b) {
    const CodeSightings& s = unlisted_[b];
    if (s.first == 0) continue;
    out.append("\n  0x");
    any = true;
    append_hex_byte(out, static_cast<std::uint8_t>(b));
    append_sightings_text(out, s, times, damaged_unlisted_[b].seen.records);
  }
  if (!any) out.append(" ").append(tr("keine"));
  out.push_back('\n');
  out.append(tr("nur in beschaedigten Antworten gesehen, nie als gespeichert gezaehlt:"));
  any = false;
  for (std::size_t code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const DamagedSightings& d = damaged_listed_[code];
    if (d.seen.first == 0 || listed_[code].first != 0) continue;
    out.append("\n  ");
    any = true;
    append_uint(out, code);
    out.push_back('=');
    out.append(texts.dtc_text(static_cast<std::uint8_t>(code)));
    append_damaged_text(out, d, times);
  }
  for (std::size_t b = 0; b < damaged_unlisted_.size(); ++b) {
    const DamagedSightings& d = damaged_unlisted_[b];
    if (d.seen.first == 0 || unlisted_[b].first != 0) continue;
    out.append("\n  0x");
    any = true;
    append_hex_byte(out, static_cast<std::uint8_t>(b));
    append_damaged_text(out, d, times);
  }
  if (!any) out.append(" ").append(tr("keine"));
  out.push_back('\n');
  out.append(tr("Kopf falsch: "));
  append_runs_text(out, bad_headers_);
  if (bad_headers_.count() > 0) {
    out.append(tr(" (der erste lautet "));
    append_header_bytes(out, first_bad_header_);
    out.push_back(')');
  }
  out.push_back('\n');
  out.append(tr("Pruefsumme falsch: "));
  append_runs_text(out, bad_checksums_);
  out.push_back('\n');
  out.append(tr("unvollstaendiger Rest: "));
  if (tail_.length == 0) {
    out.append(tr("keiner"));
  } else {
    append_uint(out, tail_.length);
    out.append(tr(" Bytes ab Byte "));
    append_uint(out, tail_.offset);
  }
  out.push_back('\n');
}

void LogSummary::write_json(std::string& out, std::string_view log_name,
                            const dtc::DtcTextTable& texts) const {
  out.append("{\"type\":\"summary\",\"log\":");
  append_json_string(out, log_name);
  out.append(",\"records\":");
  append_uint(out, records_);
  out.append(",\"bytes\":");
  append_uint(out, records_ * aldl::kMessage4Length + tail_.length);
  out.append(",\"damaged_records\":");
  append_runs_json(out, damaged_);
  out.append("},\"changes\":");
  append_uint(out, changes());
  out.append(",\"other_changes\":{\"count\":");
  append_uint(out, other_changes_);
  for (std::size_t f = 0; f < kMemoryFieldCount; ++f) {
    if (other_by_field_[f] == 0) continue;
    out.append(",\"").append(memory_field_key(static_cast<MemoryField>(f))).append("\":");
    append_uint(out, other_by_field_[f]);
  }
  out.push_back('}');
  TimeText time_text;
  TimeText* const times = times_ ? &time_text : nullptr;
  if (times_) write_runs_json(out, time_text);
  out.append(",\"dtcs\":[");
  bool first = true;
  for (std::size_t code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const CodeSightings& s = listed_[code];
    if (s.first == 0) continue;
    out.append(first ? "{\"code\":" : ",{\"code\":");
    first = false;
    append_uint(out, code);
    out.append(",\"text\":");
    append_json_string(out, texts.dtc_text(static_cast<std::uint8_t>(code)));
    append_sightings_json(out, s, times);
    out.append(",\"damaged_records\":");
    append_uint(out, damaged_listed_[code].seen.records);
    out.push_back('}');
  }
  out.append("],\"unlisted_codes\":[");
  first = true;
  for (std::size_t b = 0; b < unlisted_.size(); ++b) {
    const CodeSightings& s = unlisted_[b];
    if (s.first == 0) continue;
    out.append(first ? "{\"code_byte\":\"0x" : ",{\"code_byte\":\"0x");
    first = false;
    append_hex_byte(out, static_cast<std::uint8_t>(b));
    out.push_back('"');
    append_sightings_json(out, s, times);
    out.append(",\"damaged_records\":");
    append_uint(out, damaged_unlisted_[b].seen.records);
    out.push_back('}');
  }
  // Codes no sound record holds, with the damaged records that show them.
  const auto damaged_json = [&](const DamagedSightings& d) {
    append_sightings_json(out, d.seen, times);
    out.append(",\"runs\":");
    append_runs_json(out, d.records);
    out.append("}}");
  };
  out.append("],\"damaged_only_dtcs\":[");
  first = true;
  for (std::size_t code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const DamagedSightings& d = damaged_listed_[code];
    if (d.seen.first == 0 || listed_[code].first != 0) continue;
    out.append(first ? "{\"code\":" : ",{\"code\":");
    first = false;
    append_uint(out, code);
    out.append(",\"text\":");
    append_json_string(out, texts.dtc_text(static_cast<std::uint8_t>(code)));
    damaged_json(d);
  }
  out.append("],\"damaged_only_codes\":[");
  first = true;
  for (std::size_t b = 0; b < damaged_unlisted_.size(); ++b) {
    const DamagedSightings& d = damaged_unlisted_[b];
    if (d.seen.first == 0 || unlisted_[b].first != 0) continue;
    out.append(first ? "{\"code_byte\":\"0x" : ",{\"code_byte\":\"0x");
    first = false;
    append_hex_byte(out, static_cast<std::uint8_t>(b));
    out.push_back('"');
    damaged_json(d);
  }
  out.append("],\"bad_headers\":");
  append_runs_json(out, bad_headers_);
  out.append(",\"first_bad_header\":");
  if (bad_headers_.count() == 0) {
    out.append("null");
  } else {
    out.push_back('"');
    append_header_bytes(out, first_bad_header_);
    out.push_back('"');
  }
  out.append("},\"bad_checksums\":");
  append_runs_json(out, bad_checksums_);
  out.append("},\"tail\":");
  if (tail_.length == 0) {
    out.append("null");
  } else {
    out.append("{\"offset\":");
    append_uint(out, tail_.offset);
    out.append(",\"length\":");
    append_uint(out, tail_.length);
    out.push_back('}');
  }
  out.append("}\n");
}

}  // namespace drive

/*
 * Gathers, record by record, what the stored DTCs of a log were and which records were damaged,
 * then writes the result as text or as one line of JSON. LogSummary::add treats neighbouring
 * records with unchanged memory as one run, which commit_run decodes once and books under its
 * codes when the next change ends it. finish closes the last run and stores the record count and
 * the tail, so it has to come before write_text or write_json. Records are numbered from 1 and
 * arrive in rising order, which leaves 0 free to mean that no run is open or a code was not seen.
 */
#include "tools/dtcdump/log_summary.h"

#include <algorithm>

#include "dtc/stored_dtc.h"
#include "tools/dtcdump/append_text.h"

namespace dtcdump {

// Needs rising numbers, since only the newest run can grow: 3, 4, 5, 9 become the runs 3-5 and 9.
// Once kMaxRuns runs are held, a number that does not continue the last one is only counted in
// unnamed_, so the list stays bounded while count_ remains exact.
void RecordRuns::add(std::uint64_t number) {
  ++count_;
  if (used_ > 0 && runs_[used_ - 1].last + 1 == number) {
    runs_[used_ - 1].last = number;
  } else if (used_ < kMaxRuns && unnamed_ == 0) {
    runs_[used_++] = {number, number};
  } else {
    ++unnamed_;
  }
}

void LogSummary::add(const LogRecord& r) {
  if (r.memory_changed) {
    // The open run ended with the record before this one. It is committed first because the next
    // two lines overwrite the frame and the start that commit_run reads. Record 1 has nothing
    // before it to commit.
    if (r.number > 1) commit_run(r.number - 1);
    run_frame_ = r.frame();
    run_first_ = r.number;
    ++changed_;
  }
  if (!r.header_ok) {
    // Tested before the add below raises the count, so only the first bad header's bytes are kept.
    if (bad_headers_.count() == 0)
      std::copy_n(r.bytes, first_bad_header_.size(), first_bad_header_.begin());
    bad_headers_.add(r.number);
  }
  if (!r.checksum_ok) bad_checksums_.add(r.number);
}

void LogSummary::finish(std::uint64_t records, const LogTail& tail) {
  records_ = records;
  // No later change ends the last run, so it is closed here at the log's last record. A log
  // without a whole record has no run to close.
  if (records_ > 0) commit_run(records_);
  run_first_ = 0;
  tail_ = tail;
}

void LogSummary::commit_run(std::uint64_t last) {
  if (run_first_ == 0) return;  // already committed
  // One decode stands for the whole run, because a change of the memory would have started a new
  // one.
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(run_frame_);
  std::array<std::uint8_t, dtc::kDtcSlotCount + 1> code_bytes{};
  for (std::size_t n = 0; n < dtc::kDtcSlotCount; ++n) code_bytes[n] = d.slots[n].code_byte;
  code_bytes[dtc::kDtcSlotCount] = d.last_code_byte;
  // A code stored in a slot and as the last DTC counts once per record.
  std::array<CodeSightings*, dtc::kDtcSlotCount + 1> seen{};
  std::size_t seen_count = 0;
  for (std::uint8_t b : code_bytes) {
    CodeSightings* s = nullptr;
    switch (dtc::dtc_slot_state(b)) {
      case dtc::DtcSlotState::empty:
        continue;
      case dtc::DtcSlotState::listed:
        // The BCD byte becomes a decimal index, so 0x21 is booked in listed_[21]. Unlisted bytes
        // are booked under their raw value instead.
        s = &listed_[dtc::bcd_to_code(b)];
        break;
      case dtc::DtcSlotState::unlisted:
        s = &unlisted_[b];
        break;
    }
    // The entry's address serves as the code's identity, which works across both tables because
    // their entries are separate objects.
    if (std::find(seen.begin(), seen.begin() + seen_count, s) != seen.begin() + seen_count)
      continue;
    seen[seen_count++] = s;
    if (s->first == 0) s->first = run_first_;
    s->last = last;
    // Both ends belong to the run: records 3 to 4 add 4 - 3 + 1 = 2.
    s->records += last - run_first_ + 1;
  }
  run_first_ = 0;
}

namespace {

void append_records_word(std::string& out, std::uint64_t n) {
  append_uint(out, n);
  out.append(n == 1 ? " record" : " records");
}

void append_runs_text(std::string& out, const RecordRuns& runs) {
  if (runs.count() == 0) {
    out.append("none");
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
  // This number counts records, not runs, so the records named in the list and this rest add up to
  // the count at the front.
  if (runs.unnamed() > 0) {
    out.append(" and ");
    append_uint(out, runs.unnamed());
    out.append(" more after those");
  }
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

void append_sightings_text(std::string& out, const CodeSightings& s) {
  out.append(": first in record ");
  append_uint(out, s.first);
  out.append(", last in record ");
  append_uint(out, s.last);
  out.append(", stored in ");
  append_records_word(out, s.records);
}

// Continues an object that the caller has opened with the code's own keys, hence the leading
// comma, and closes it.
void append_sightings_json(std::string& out, const CodeSightings& s) {
  out.append(",\"first_record\":");
  append_uint(out, s.first);
  out.append(",\"last_record\":");
  append_uint(out, s.last);
  out.append(",\"records\":");
  append_uint(out, s.records);
  out.push_back('}');
}

void append_header_bytes(std::string& out, std::span<const std::uint8_t> header) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) out.push_back(' ');
    append_hex_byte(out, header[i]);
  }
}

}  // namespace

void LogSummary::write_text(std::string& out, std::string_view log_name,
                            const dtc::DtcTextTable& texts) const {
  out.append("log: ");
  out.append(log_name);
  out.append("\nrecords: ");
  append_uint(out, records_);
  out.append(" (");
  // The size is computed from what was counted: 7 records of 38 bytes and a tail of 17 give 283.
  append_uint(out, records_ * aldl::kMessage4Length + tail_.length);
  out.append(" bytes)\nchanges of the stored DTCs: ");
  append_uint(out, changes());
  out.append("\nstored DTCs:");
  bool any = false;
  for (std::size_t code = dtc::kFirstListedCode; code <= dtc::kLastListedCode; ++code) {
    const CodeSightings& s = listed_[code];
    // commit_run sets first when it books a code, so 0 means that no record stored it.
    if (s.first == 0) continue;
    out.append("\n  ");
    any = true;
    append_uint(out, code);
    out.push_back('=');
    out.append(texts.dtc_text(static_cast<std::uint8_t>(code)));
    append_sightings_text(out, s);
  }
  if (!any) out.append(" none");
  out.append("\ncodes the viewer does not show:");
  any = false;
  for (std::size_t b = 0; b < unlisted_.size(); ++b) {
    const CodeSightings& s = unlisted_[b];
    if (s.first == 0) continue;
    out.append("\n  0x");
    any = true;
    append_hex_byte(out, static_cast<std::uint8_t>(b));
    append_sightings_text(out, s);
  }
  if (!any) out.append(" none");
  out.append("\nbad headers: ");
  append_runs_text(out, bad_headers_);
  // The header bytes are only filled in with the first bad header, so they are shown only when
  // there was one.
  if (bad_headers_.count() > 0) {
    out.append(" (the first reads ");
    append_header_bytes(out, first_bad_header_);
    out.push_back(')');
  }
  out.append("\nbad checksums: ");
  append_runs_text(out, bad_checksums_);
  out.append("\nincomplete tail: ");
  if (tail_.length == 0) {
    out.append("none");
  } else {
    append_uint(out, tail_.length);
    out.append(" bytes at offset ");
    append_uint(out, tail_.offset);
  }
  out.push_back('\n');
}

// Every top-level key is written even when there is nothing to report, as an empty list, a zero or
// null, so a reader can rely on finding it. The closing newline makes the summary one line of
// JSON.
void LogSummary::write_json(std::string& out, std::string_view log_name,
                            const dtc::DtcTextTable& texts) const {
  out.append("{\"type\":\"summary\",\"log\":");
  append_json_string(out, log_name);
  out.append(",\"records\":");
  append_uint(out, records_);
  out.append(",\"bytes\":");
  append_uint(out, records_ * aldl::kMessage4Length + tail_.length);
  out.append(",\"changes\":");
  append_uint(out, changes());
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
    append_sightings_json(out, s);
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
    append_sightings_json(out, s);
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

}  // namespace dtcdump

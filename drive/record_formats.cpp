#include "drive/record_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "drive/append_text.h"
#include "drive/memory_field_words.h"
#include "drive/time_text.h"
#include "dtc/report_words.h"
#include "dtc/stored_dtc.h"
#include "process/language.h"

namespace drive {

using process::tr;

void RecordFormat::begin(std::string&) {}
void RecordFormat::tail(const LogTail&, std::string&) {}
bool RecordFormat::stray(const StrayBytes&, std::uint64_t, std::string&) {
  return false;
}
void RecordFormat::flush(std::string&) {}

std::string_view csv_header() {
  return "record,offset,header_ok,checksum_ok,"
         "slot1_code,slot1_occurrences,slot1_first,slot1_last,"
         "slot2_code,slot2_occurrences,slot2_first,slot2_last,"
         "slot3_code,slot3_occurrences,slot3_first,slot3_last,"
         "slot4_code,slot4_occurrences,slot4_first,slot4_last,"
         "slot5_code,slot5_occurrences,slot5_first,slot5_last,"
         "last_code,last_starts_ago,flags,"
         "brake_switch_on,brake_switch_circuit_open,red_warning_lamp_on,"
         "brake_switch_on_this_ignition,red_lamp_circuit_open,abs_mode,"
         "reached_44_kmh_this_ignition,velocity_kmh,time,run,poll,sound";
}

namespace {

// An entry's fields are put together in a small buffer and appended at once: a handful of
// appends per record would cost a JSON dump a third of its time.
template <std::size_t N>
char* put_literal(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}
constexpr std::size_t kEntryFieldsMax = 2 * TimeText::kMaxLength + 96;

// A run or poll number as text. Runs stay the same for thousands of records and polls count
// up by one, so the text of the number's tens is kept and only its last digit is put in anew;
// the tens are written out again once in ten polls (or when a run starts).
class NumberText {
 public:
  static constexpr std::size_t kRoom = 16;  // what put() may write at `p`

  // Inlined into every format's record(), where the call would cost more than the work.
  [[gnu::always_inline]] char* put(char* p, std::uint32_t v) {
    const std::uint32_t tens = v / 10;
    if (tens != tens_) {
      tens_ = tens;
      tens_length_ =
          tens == 0 ? 0
                    : static_cast<std::size_t>(
                          std::to_chars(tens_text_, tens_text_ + kRoom, tens).ptr - tens_text_);
    }
    std::memcpy(p, tens_text_, kRoom);
    p[tens_length_] = static_cast<char>('0' + (v - tens * 10));
    return p + tens_length_ + 1;
  }

 private:
  std::uint32_t tens_ = ~std::uint32_t{0};  // no number's tens: made at the first put
  std::size_t tens_length_ = 0;
  char tens_text_[kRoom] = {};
};

// The formats' feed(): each format's own record(), called without the interface's indirection
// and inlined into the scanner's loop. A call per record through the interface costs a CSV
// dump about a fifth of its time.
template <class Derived>
class ScannedFormat : public RecordFormat {
 public:
  explicit ScannedFormat(const FormatContext& context) : context_(context) {}

  void feed(LogScanner& scanner, std::span<const std::uint8_t> bytes, bool changes_only,
            std::string& out) final {
    Derived& self = static_cast<Derived&>(*this);
    changes_only = changes_only || context_.changes_only;
    if (context_.only_run != 0) {
      scanner.feed(bytes, [&](const LogRecord& r) {
        const bool in_run = context_.times->at(r.number).run == context_.only_run;
        const bool run_starts = in_run && !in_run_before_;
        in_run_before_ = in_run;
        if (run_starts) changes_.reset();
        if (in_run && (!changes_only || shows_change(r, run_starts))) self.Derived::record(r, out);
      });
    } else if (changes_only) {
      scanner.feed(bytes, [&](const LogRecord& r) {
        if (shows_change(r, false)) self.Derived::record(r, out);
      });
    } else {
      scanner.feed(bytes, [&](const LogRecord& r) { self.Derived::record(r, out); });
    }
    self.Derived::flush(out);
  }

 protected:
  // The record's entry in the time index; the unknown entry without an index.
  TimeEntry entry(const LogRecord& r) const {
    return context_.times ? context_.times->at(r.number) : TimeEntry{};
  }
  bool with_times() const { return context_.times != nullptr; }
  // With FormatContext::changes_only: the entry names what changed (record() is to say it).
  bool names_changes() const { return context_.changes_only; }
  // The fields the entry being formatted changed; none for a run's first entry.
  std::optional<MemoryFields> entry_changed() const { return entry_changed_; }

 private:
  // With changes_only: the first record (or a run's first), every sound one whose memory
  // differs from the last sound one's, and each damaged one that would pass for a change (its
  // memory differs from the record before's and from the last sound one's), which the format
  // marks as damaged. The changes themselves are told between sound records only.
  bool shows_change(const LogRecord& r, bool first) {
    first = first || !seen_;
    seen_ = true;
    if (r.sound()) {
      const bool changed = changes_.change(r);
      if (!changed && !first) return false;
      entry_changed_.reset();
      if (changed && !first && !changes_.last_was_first()) entry_changed_ = changes_.last_fields();
      return true;
    }
    const bool shown = first || (r.memory_changed && changes_.differs(r));
    entry_changed_.reset();
    if (shown && !first && changes_.any_sound()) entry_changed_ = changes_.fields_against(r);
    changes_.change(r);
    return shown;
  }

  FormatContext context_;
  std::optional<MemoryFields> entry_changed_;
  bool in_run_before_ = false;
  bool seen_ = false;
  SoundChanges changes_;
};

// The record's number and offset as text. The counters are moved on to the next record's
// position right after use, so that their digits are long written when they are copied out
// (copying digits just written byte by byte would stall the processor's store forwarding).
class RecordPosition {
 public:
  void move_to(const LogRecord& r) {
    if (r.number != next_) {
      number_text_.set(r.number);
      offset_text_.set(r.offset);
      next_ = r.number;
    }
  }
  void move_on() {
    number_text_.add(1);
    offset_text_.add(aldl::kMessage4Length);
    ++next_;
  }
  std::string_view number() const { return number_text_.text(); }
  std::string_view offset() const { return offset_text_.text(); }
  const DecimalCounter& number_counter() const { return number_text_; }
  const DecimalCounter& offset_counter() const { return offset_text_; }

 private:
  std::uint64_t next_ = 0;  // the number the counters stand at
  DecimalCounter number_text_;
  DecimalCounter offset_text_;
};

// Keeps the body of the last memory formatted; `build` runs only when the memory differs.
class BodyCache {
 public:
  template <class Build>
  const std::string& get(const LogRecord& r, Build&& build) {
    if (!valid_ || !same_memory(r.bytes, memory_.data())) {
      memory_ = r.frame();
      valid_ = true;
      body_.clear();
      build(dtc::decode_stored_dtcs(memory_), body_);
    }
    return body_;
  }

 private:
  aldl::Message4Frame memory_{};
  bool valid_ = false;
  std::string body_;
};

void append_code_line(std::string& out, std::uint8_t code, const dtc::DtcTextTable& texts) {
  append_uint(out, code);
  out.push_back('=');
  out.append(texts.dtc_text(code));
}

class TextFormat final : public ScannedFormat<TextFormat> {
 public:
  TextFormat(const dtc::DtcTextTable& texts, const FormatContext& context)
      : ScannedFormat(context),
        texts_(texts),
        number_label_(tr("Nr:")),
        offset_label_(tr("  ab Byte ")),
        time_unknown_(tr("Zeit unbekannt")),
        run_label_(tr("  Aufnahme ")),
        poll_label_(tr("  Abfrage ")) {}

  void record(const LogRecord& r, std::string& out) override {
    if (r.number > 1) out.push_back('\n');
    out.append(number_label_);
    append_uint(out, r.number);
    out.append(offset_label_);
    append_uint(out, r.offset);
    if (with_times()) append_entry(entry(r), out);
    if (!r.sound()) {
      // Said at the start of the record: its codes are not what the controller stored.
      out.append(tr("  beschaedigt: "));
      if (!r.header_ok) {
        out.append(tr("Kopf falsch"));
        for (std::size_t i = 0; i < aldl::kMessage4HeaderLength; ++i) {
          out.push_back(' ');
          append_hex_byte(out, r.bytes[i]);
        }
        if (!r.checksum_ok) out.append(", ");
      }
      if (!r.checksum_ok) out.append(tr("Pruefsumme falsch"));
    }
    if (names_changes() && entry_changed()) {
      out.append(tr("  geaendert: "));
      append_memory_field_words(out, *entry_changed(), ", ");
    }
    out.push_back('\n');
    out.append(
        cache_.get(r, [this](const dtc::StoredDtcRecord& d, std::string& b) { body(d, b); }));
  }

  void tail(const LogTail& t, std::string& out) override {
    if (t.offset > 0) out.push_back('\n');  // records came before it
    out.append(tr("unvollstaendiger Rest: "));
    append_uint(out, t.length);
    out.append(tr(" Bytes ab Byte "));
    append_uint(out, t.offset);
    out.push_back('\n');
  }

  bool stray(const StrayBytes& s, std::uint64_t records, std::string& out) override {
    if (records > 0) out.push_back('\n');
    out.append(tr("beschaedigt: "));
    append_uint(out, s.length);
    out.append(tr(" verirrte Bytes ab Byte "));
    append_uint(out, s.offset);
    out.append(tr(" der Datei, keine ganze Antwort (ausgelassen: die Datensaetze dahinter sind "
                  "neu ausgerichtet)"));
    out.push_back('\n');
    return true;
  }

 private:
  // "  2026-12-22 19:43:09.123  Aufnahme 2  Abfrage 17", each part only when the index knows
  // it. The labels are looked up once and copied in as the literals were.
  void append_entry(const TimeEntry& e, std::string& out) {
    char buf[kEntryFieldsMax + 3 * kLabelMax];
    char* p = put_literal(buf, "  ");
    p = e.time_us != 0 ? time_text_.put_text(p, e.time_us) : put_label(p, time_unknown_);
    if (e.run != 0) p = run_text_.put(put_label(p, run_label_), e.run);
    if (e.poll != 0) p = poll_text_.put(put_label(p, poll_label_), e.poll);
    out.append(buf, p);
  }

  // A label of the catalogue, at most kLabelMax characters of it.
  static constexpr std::size_t kLabelMax = 32;
  static char* put_label(char* p, std::string_view label) {
    const std::size_t n = std::min(label.size(), kLabelMax);
    std::memcpy(p, label.data(), n);
    return p + n;
  }

  // The report's lines in its order; the layout's blank rows and the clearing hint are screen
  // furniture and left out, and so is the trailing blank after a slot's ": ".
  void body(const dtc::StoredDtcRecord& d, std::string& b) const {
    for (const dtc::DtcSlot& s : d.slots) {
      switch (dtc::dtc_slot_state(s.code_byte)) {
        case dtc::DtcSlotState::empty:
          b.append(tr("keine weiteren ABS-DTCs gespeichert !")).push_back('\n');
          break;
        case dtc::DtcSlotState::unlisted:
          break;  // the viewer shows nothing at all for it
        case dtc::DtcSlotState::listed:
          append_code_line(b, s.code, texts_);
          b.append(":\n  ");
          dtc::append_times_occurred(b, s.occurrences);
          b.append("\n  ");
          dtc::append_first_occurred(b, s.first_starts_ago);
          b.append("  ");
          dtc::append_last_occurred(b, s.last_starts_ago);
          b.push_back('\n');
          break;
      }
    }
    b.append(tr("letzter gespeicherter ABS-DTC:")).push_back('\n');
    switch (dtc::dtc_slot_state(d.last_code_byte)) {
      case dtc::DtcSlotState::empty:
        b.append(tr("kein ABS-DTC gespeichert !")).push_back('\n');
        return;
      case dtc::DtcSlotState::unlisted:
        return;  // neither the DTC nor its status panel is shown
      case dtc::DtcSlotState::listed:
        break;
    }
    append_code_line(b, d.last_code, texts_);
    b.append("\n  ");
    dtc::append_last_occurred(b, d.last_dtc_starts_ago);
    b.append("\n").append(tr("Status bei zuletzt gespeichertem DTC:"));
    b.push_back('\n');
    for (const dtc::StatusFlag& f : dtc::kStatusFlags) {
      append_field(b, f.label, 33);
      append_field(b, d.flag(f.mask) ? f.set_word : f.clear_word, 7);
      b.push_back('\n');
    }
    append_field(b, "ABS REFERENCE VELOCITY", 33);
    append_uint_field(b, rounded_kmh(d.velocity_byte), 4);
    b.append(" KMH\n");
  }

  const dtc::DtcTextTable& texts_;
  // Looked up once: they stand in every record.
  const char* number_label_;
  std::string_view offset_label_;
  std::string_view time_unknown_;
  std::string_view run_label_;
  std::string_view poll_label_;
  BodyCache cache_;
  TimeText time_text_;
  NumberText run_text_;
  NumberText poll_text_;
};

// A CSV row's last columns, ",time,run,poll", from the record's entry (each empty where the
// entry does not know it). Within one second and one hundred of polls of a run, rows differ
// only in the milliseconds and the poll's last two digits, so the columns' text is kept and
// only those are put in: a fixed-size copy and two small stores, where three fields cost a CSV
// dump with the index a good part of its time.
class EntryColumns {
 public:
  static constexpr std::size_t kRoom = 96;  // what put() may write at `p`

  char* put(char* p, const TimeEntry& e) {
    // In unsigned arithmetic: any time may stand in an index, however far from the kept one.
    const std::uint64_t into =
        static_cast<std::uint64_t>(e.time_us) - static_cast<std::uint64_t>(second_us_);
    const std::uint32_t hundreds = e.poll / 100;
    if (!reusable_ || into >= 1'000'000 || e.run != run_ || hundreds != hundreds_)
      return make(p, e);
    std::memcpy(p, text_, kReused);
    std::uint32_t word;
    std::memcpy(&word, text_ + millis_at_, sizeof word);
    word = (word & TimeText::kFourthByte) | TimeText::kThreeDigits[into / 1000];
    std::memcpy(p + millis_at_, &word, sizeof word);
    // "0dd": the last two digits are the word's second and third bytes.
    const auto last_two =
        reinterpret_cast<const char*>(&TimeText::kThreeDigits[e.poll - hundreds * 100]);
    std::memcpy(p + digits_at_, last_two + 1, 2);
    return p + digits_at_ + 2;
  }

 private:
  static constexpr std::size_t kReused = 64;  // the copy of a text kept for reuse

  char* make(char* p, const TimeEntry& e) {
    char* q = text_;
    *q++ = ',';
    if (e.time_us != 0) q = time_text_.put_iso(q, e.time_us);
    // The ISO text ends "mmm+hh:mm".
    millis_at_ = static_cast<std::size_t>(q - text_) - 9;
    *q++ = ',';
    if (e.run != 0) q = run_text_.put(q, e.run);
    *q++ = ',';
    if (e.poll != 0) q = poll_text_.put(q, e.poll);
    digits_at_ = static_cast<std::size_t>(q - text_) - 2;
    const auto length = static_cast<std::size_t>(q - text_);
    // The second's first microsecond (rounded down, also before 1970); a time in the first
    // second of 1970 is not kept, so that an unknown time (0) never passes for it.
    const std::int64_t rest = e.time_us % 1'000'000;
    second_us_ =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(e.time_us) -
                                  static_cast<std::uint64_t>(rest < 0 ? rest + 1'000'000 : rest));
    run_ = e.run;
    hundreds_ = e.poll / 100;
    reusable_ =
        second_us_ != 0 && e.time_us != 0 && e.run != 0 && e.poll >= 100 && length <= kReused;
    std::memcpy(p, text_, kRoom);
    return p + length;
  }

  bool reusable_ = false;
  std::int64_t second_us_ = 0;
  std::uint32_t run_ = 0;
  std::uint32_t hundreds_ = 0;
  std::size_t millis_at_ = 0;
  std::size_t digits_at_ = 0;  // the poll's last two digits
  char text_[kRoom + TimeText::kMaxLength] = {};
  TimeText time_text_;
  NumberText run_text_;
  NumberText poll_text_;
};

class CsvFormat final : public ScannedFormat<CsvFormat> {
 public:
  explicit CsvFormat(const FormatContext& context) : ScannedFormat(context) {}

  void begin(std::string& out) override {
    out.append(csv_header());
    if (names_changes()) out.append(",changed");
    out.push_back('\n');
  }

  // Rows are put together in a staging area with fixed-size copies and handed to `out` in
  // batches: a CSV dump is mostly copying, and one library call per row would double its time.
  void record(const LogRecord& r, std::string& out) override {
    const std::string& row_body =
        cache_.get(r, [this](const dtc::StoredDtcRecord& d, std::string& b) {
          body(d, b);
          padded_body_.assign(b.begin(), b.end());
          padded_body_.resize(b.size() + kBlock);
        });
    if (stage_.size() - staged_ < kMaxPrefix + row_body.size() + kBlock) {
      flush(out);
      if (stage_.size() < kMaxPrefix + row_body.size() + kBlock)
        stage_.resize(kMaxPrefix + row_body.size() + kBlock);
    }
    position_.move_to(r);
    char* const start = stage_.data() + staged_;
    char* p = position_.number_counter().copy_to(start);
    *p++ = ',';
    p = position_.offset_counter().copy_to(p);
    *p++ = ',';
    *p++ = r.header_ok ? '1' : '0';
    *p++ = ',';
    *p++ = r.checksum_ok ? '1' : '0';
    for (std::size_t i = 0; i < row_body.size(); i += kBlock)
      std::memcpy(p + i, padded_body_.data() + i, kBlock);
    p += row_body.size();
    // The body ends with the slots' and flags' fields; time, run and poll close the row.
    if (with_times()) {
      p = entry_columns_.put(p, entry(r));
    } else {
      p = put_literal(p, ",,,");
    }
    *p++ = ',';
    *p++ = r.sound() ? '1' : '0';
    if (names_changes()) p = put_changed(p);
    *p++ = '\n';
    staged_ += static_cast<std::size_t>(p - start);
    position_.move_on();
  }

  void flush(std::string& out) override {
    out.append(stage_.data(), staged_);
    staged_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 32;
  // Number, offset and flags in front; time, run, poll and sound behind, and with changes_only
  // the fields changed (every key: at most 8 x 16 characters).
  static constexpr std::size_t kMaxPrefix =
      2 * DecimalCounter::kDigits + 8 + EntryColumns::kRoom + 3 + 8 * 16;

  // ",codes occurrences": the keys of the fields the entry changed (none for a run's first).
  char* put_changed(char* p) const {
    *p++ = ',';
    if (!entry_changed()) return p;
    bool first = true;
    for (std::size_t f = 0; f < kMemoryFieldCount; ++f) {
      if ((*entry_changed() & field_bit(static_cast<MemoryField>(f))) == 0) continue;
      if (!first) *p++ = ' ';
      const std::string_view key = memory_field_key(static_cast<MemoryField>(f));
      std::memcpy(p, key.data(), key.size());
      p += key.size();
      first = false;
    }
    return p;
  }

  // An empty slot or last DTC leaves its code field empty; the counters are written always.
  static void body(const dtc::StoredDtcRecord& d, std::string& b) {
    for (const dtc::DtcSlot& s : d.slots) {
      b.push_back(',');
      if (s.code_byte != dtc::kEmptyCodeByte) append_uint(b, s.code);
      for (std::uint8_t v : {s.occurrences, s.first_starts_ago, s.last_starts_ago}) {
        b.push_back(',');
        append_uint(b, v);
      }
    }
    b.push_back(',');
    if (d.last_code_byte != dtc::kEmptyCodeByte) append_uint(b, d.last_code);
    b.push_back(',');
    append_uint(b, d.last_dtc_starts_ago);
    b.append(",0x");
    append_hex_byte(b, d.status_flags);
    for (const dtc::StatusFlag& f : dtc::kStatusFlags) b.append(d.flag(f.mask) ? ",1" : ",0");
    b.push_back(',');
    append_kmh(b, d.velocity_byte);
  }

  RecordPosition position_;
  BodyCache cache_;
  std::vector<char> padded_body_;  // the body and kBlock bytes of room for the block copies
  std::vector<char> stage_ = std::vector<char>(16 * 1024);
  std::size_t staged_ = 0;
  EntryColumns entry_columns_;
};

class JsonFormat final : public ScannedFormat<JsonFormat> {
 public:
  JsonFormat(const dtc::DtcTextTable& texts, const FormatContext& context)
      : ScannedFormat(context), texts_(texts) {}

  void record(const LogRecord& r, std::string& out) override {
    position_.move_to(r);
    out.append("{\"type\":\"record\",\"record\":");
    out.append(position_.number());
    out.append(",\"offset\":");
    out.append(position_.offset());
    position_.move_on();
    append_entry(entry(r), out);
    out.append(r.header_ok ? ",\"header_ok\":true" : ",\"header_ok\":false");
    out.append(r.checksum_ok ? ",\"checksum_ok\":true" : ",\"checksum_ok\":false");
    out.append(r.sound() ? ",\"sound\":true" : ",\"sound\":false");
    if (names_changes()) append_changed(out);
    out.append(
        cache_.get(r, [this](const dtc::StoredDtcRecord& d, std::string& b) { body(d, b); }));
  }

  void tail(const LogTail& t, std::string& out) override {
    out.append("{\"type\":\"tail\",\"offset\":");
    append_uint(out, t.offset);
    out.append(",\"length\":");
    append_uint(out, t.length);
    out.append("}\n");
  }

  bool stray(const StrayBytes& s, std::uint64_t, std::string& out) override {
    out.append("{\"type\":\"stray\",\"file_offset\":");
    append_uint(out, s.offset);
    out.append(",\"length\":");
    append_uint(out, s.length);
    out.append("}\n");
    return true;
  }

 private:
  // "changed":["codes","occurrences"], or null for a run's first entry.
  void append_changed(std::string& out) const {
    if (!entry_changed()) {
      out.append(",\"changed\":null");
      return;
    }
    out.append(",\"changed\":[");
    bool first = true;
    for (std::size_t f = 0; f < kMemoryFieldCount; ++f) {
      if ((*entry_changed() & field_bit(static_cast<MemoryField>(f))) == 0) continue;
      out.append(first ? "\"" : ",\"").append(memory_field_key(static_cast<MemoryField>(f)));
      out.push_back('"');
      first = false;
    }
    out.push_back(']');
  }

  // time (ISO 8601 text), time_us, run, poll: null where the index knows nothing.
  void append_entry(const TimeEntry& e, std::string& out) {
    char buf[kEntryFieldsMax];
    char* p = buf;
    if (e.time_us != 0) {
      p = time_text_.put_iso(put_literal(p, ",\"time\":\""), e.time_us);
      p = time_text_.put_micros(put_literal(p, "\",\"time_us\":"), e.time_us);
    } else {
      p = put_literal(p, ",\"time\":null,\"time_us\":null");
    }
    p = put_literal(p, ",\"run\":");
    p = e.run != 0 ? run_text_.put(p, e.run) : put_literal(p, "null");
    p = put_literal(p, ",\"poll\":");
    p = e.poll != 0 ? poll_text_.put(p, e.poll) : put_literal(p, "null");
    out.append(buf, p);
  }

  // code: null when empty; text: the fault text of a listed code ("" where it has none), null
  // for an empty or unlisted one; state tells the three apart as the viewer does.
  void code_fields(std::string& b, std::string_view prefix, std::uint8_t code_byte,
                   std::uint8_t code) const {
    const dtc::DtcSlotState state = dtc::dtc_slot_state(code_byte);
    const auto key = [&](std::string_view name) {
      b.push_back('"');
      b.append(prefix);
      b.append(name);
      b.append("\":");
    };
    key("code");
    if (state == dtc::DtcSlotState::empty) {
      b.append("null");
    } else {
      append_uint(b, code);
    }
    b.push_back(',');
    key("state");
    b.append(state == dtc::DtcSlotState::empty      ? "\"empty\""
             : state == dtc::DtcSlotState::unlisted ? "\"unlisted\""
                                                    : "\"listed\"");
    b.push_back(',');
    key("text");
    if (state == dtc::DtcSlotState::listed) {
      append_json_string(b, texts_.dtc_text(code));
    } else {
      b.append("null");
    }
  }

  void body(const dtc::StoredDtcRecord& d, std::string& b) const {
    b.append(",\"slots\":[");
    for (std::size_t n = 0; n < d.slots.size(); ++n) {
      const dtc::DtcSlot& s = d.slots[n];
      b.append(n == 0 ? "{" : ",{");
      code_fields(b, "", s.code_byte, s.code);
      b.append(",\"occurrences\":");
      append_uint(b, s.occurrences);
      b.append(",\"first\":");
      append_uint(b, s.first_starts_ago);
      b.append(",\"last\":");
      append_uint(b, s.last_starts_ago);
      b.push_back('}');
    }
    b.append("],");
    code_fields(b, "last_", d.last_code_byte, d.last_code);
    b.append(",\"last_starts_ago\":");
    append_uint(b, d.last_dtc_starts_ago);
    b.append(",\"flags\":\"0x");
    append_hex_byte(b, d.status_flags);
    b.push_back('"');
    for (const dtc::StatusFlag& f : dtc::kStatusFlags) {
      b.append(",\"");
      b.append(f.name);
      b.append(d.flag(f.mask) ? "\":true" : "\":false");
    }
    b.append(",\"velocity_kmh\":");
    append_kmh(b, d.velocity_byte);
    b.append("}\n");
  }

  const dtc::DtcTextTable& texts_;
  RecordPosition position_;
  BodyCache cache_;
  TimeText time_text_;
  NumberText run_text_;
  NumberText poll_text_;
};

}  // namespace

std::unique_ptr<RecordFormat> make_record_format(Format format, const dtc::DtcTextTable& texts,
                                                 const FormatContext& context) {
  switch (format) {
    case Format::csv:
      return std::make_unique<CsvFormat>(context);
    case Format::json:
      return std::make_unique<JsonFormat>(texts, context);
    case Format::text:
      break;
  }
  return std::make_unique<TextFormat>(texts, context);
}

}  // namespace drive

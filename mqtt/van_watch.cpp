#include "mqtt/van_watch.h"

#include <algorithm>

#include "drive/append_text.h"
#include "drive/time_text.h"
#include "dtc/status_flags.h"

namespace mqtt {
namespace {

void add_time(std::string& out, std::string_view name, std::int64_t time_us) {
  out += ",\"";
  out += name;
  out += "\":";
  if (time_us == 0) {
    out += "null";
    return;
  }
  drive::TimeText text;
  out.push_back('"');
  text.append_iso(out, time_us);
  out.push_back('"');
}

void add_uint(std::string& out, std::string_view name, std::uint64_t v) {
  out += ",\"";
  out += name;
  out += "\":";
  drive::append_uint(out, v);
}

void add_string(std::string& out, std::string_view name, std::string_view v) {
  out += ",\"";
  out += name;
  out += "\":";
  drive::append_json_string(out, v);
}

}  // namespace

int code_key(const dtc::DtcSlot& slot) {
  return dtc::dtc_slot_state(slot.code_byte) == dtc::DtcSlotState::listed ? slot.code
                                                                           : 1000 + slot.code_byte;
}

VanWatch::VanWatch(std::string van, const dtc::DtcTextTable& texts)
    : van_(std::move(van)), texts_(&texts) {}

std::string VanWatch::code_text(int code) const {
  if (code >= 1000) return "unknown code byte";
  return std::string(texts_->dtc_text(static_cast<std::uint8_t>(code)));
}

void VanWatch::event(std::vector<Outgoing>& out, const VanRecord& r, std::string_view kind,
                     std::string_view id_tail, const std::string& fields) {
  std::string id = van_ + ":";
  drive::append_uint(id, r.number);
  id.push_back('-');
  id += kind;
  id += id_tail;
  std::string p = "{\"schema\":";
  drive::append_uint(p, kSchema);
  add_string(p, "id", id);
  add_string(p, "kind", kind);
  add_string(p, "van", van_);
  add_uint(p, "record", r.number);
  add_uint(p, "run", r.entry.run);
  add_time(p, "time", r.entry.time_us);
  p += fields;
  p.push_back('}');
  out.push_back({"event", std::move(p), r.number});
}

void VanWatch::take(const VanRecord& r, bool emit, std::vector<Outgoing>& out) {
  if (r.entry.run != 0 && r.entry.run != run_.number) {
    std::vector<Outgoing> unsent;
    end_run(emit ? out : unsent);
    run_ = Run{};
    run_.number = r.entry.run;
    run_.open = true;
    run_.first = r.number;
    run_.first_us = r.entry.time_us;
  }
  last_record_ = r.number;
  if (run_.open) {
    run_.last = r.number;
    ++run_.records;
    if (r.entry.time_us != 0) {
      if (run_.first_us == 0) run_.first_us = r.entry.time_us;
      run_.last_us = r.entry.time_us;
    }
    run_.last_poll = std::max(run_.last_poll, r.entry.poll);
    if (!r.header_ok) ++run_.bad_headers;
    else if (!r.checksum_ok) ++run_.bad_checksums;
  }
  judge_link(r, emit, out);
  if (!r.sound()) {
    if (run_.open) {
      for (const auto& slot : dtc::decode_stored_dtcs(r.frame).slots) {
        if (slot.code_byte == dtc::kEmptyCodeByte) continue;
        const int key = code_key(slot);
        if (run_.codes.count(key)) continue;
        Sighting& s = run_.damaged_codes[key];
        if (s.records++ == 0) s.first = r.number, s.first_us = r.entry.time_us;
        s.last = r.number;
        s.last_us = r.entry.time_us;
      }
    }
    return;
  }
  if (run_.open) ++run_.sound;
  const bool same = last_sound_ && std::equal(r.frame.begin() + 13, r.frame.begin() + 37,
                                              last_sound_->frame.begin() + 13);
  if (!same) compare_codes(r, emit, out);
  last_sound_ = r;
  if (run_.open) {
    for (const auto& slot : stored_.slots) {
      if (slot.code_byte == dtc::kEmptyCodeByte) continue;
      const int key = code_key(slot);
      run_.damaged_codes.erase(key);
      Sighting& s = run_.codes[key];
      if (s.records++ == 0) s.first = r.number, s.first_us = r.entry.time_us;
      s.last = r.number;
      s.last_us = r.entry.time_us;
      s.occurrences = std::max<unsigned>(s.occurrences, slot.occurrences);
    }
  }
}

void VanWatch::compare_codes(const VanRecord& r, bool emit, std::vector<Outgoing>& out) {
  const dtc::StoredDtcRecord now = dtc::decode_stored_dtcs(r.frame);
  // The first sound record is the basis: what it holds was stored before we looked.
  if (emit && last_sound_) {
    std::map<int, const dtc::DtcSlot*> before;
    if (last_sound_)
      for (const auto& slot : stored_.slots)
        if (slot.code_byte != dtc::kEmptyCodeByte) before[code_key(slot)] = &slot;
    std::map<int, const dtc::DtcSlot*> after;
    for (const auto& slot : now.slots)
      if (slot.code_byte != dtc::kEmptyCodeByte) after[code_key(slot)] = &slot;
    auto fields = [&](int key, const dtc::DtcSlot& s) {
      std::string f;
      add_uint(f, "code", static_cast<std::uint64_t>(key >= 1000 ? s.code_byte : key));
      if (key >= 1000) f += ",\"code_byte\":true";
      add_string(f, "text", code_text(key));
      add_uint(f, "occurrences", s.occurrences);
      add_uint(f, "first_starts_ago", s.first_starts_ago);
      add_uint(f, "last_starts_ago", s.last_starts_ago);
      return f;
    };
    auto tail = [](int key) { return "-" + std::to_string(key); };
    for (const auto& [key, slot] : after) {
      const auto it = before.find(key);
      if (it == before.end()) {
        event(out, r, "code_stored", tail(key), fields(key, *slot));
      } else if (it->second->occurrences != slot->occurrences) {
        std::string f = fields(key, *slot);
        add_uint(f, "occurrences_before", it->second->occurrences);
        event(out, r, "code_counted", tail(key), f);
      }
    }
    for (const auto& [key, slot] : before)
      if (!after.count(key)) event(out, r, "code_gone", tail(key), fields(key, *slot));
  }
  stored_ = now;
}

void VanWatch::judge_link(const VanRecord& r, bool emit, std::vector<Outgoing>& out) {
  // Polls missing between this record and the one before (within a run) brought nothing: they
  // began after the record before, the last poll known to have brought one.
  if (r.entry.poll > last_poll_ + 1 && last_poll_ != 0 && r.entry.run == run_.number)
    without_sound("polls without a record", r.entry.poll - last_poll_ - 1, r.number,
                  last_us_ != 0 ? last_us_ : r.entry.time_us, r, emit, out);
  last_poll_ = r.entry.poll;
  last_us_ = r.entry.time_us;
  if (!r.header_ok) {
    without_sound("bad header", 1, r.number, r.entry.time_us, r, emit, out);
  } else if (!r.checksum_ok) {
    without_sound("bad checksum", 1, r.number, r.entry.time_us, r, emit, out);
  } else {
    streak_ = 0;
    streak_verdict_.clear();
    streak_verdict_polls_ = 0;
    if (!link_.fault.empty()) link_to({"", r.number, r.entry.time_us}, r, emit, out);
  }
  tell_link(r, emit, out);  // a change held back until now
}

void VanWatch::without_sound(const std::string& verdict, std::uint64_t polls,
                             std::uint64_t record, std::int64_t time_us, const VanRecord& r,
                             bool emit, std::vector<Outgoing>& out) {
  if (streak_ == 0) {
    streak_record_ = record;
    streak_us_ = time_us;
  }
  streak_ += polls;
  if (verdict == streak_verdict_) {
    streak_verdict_polls_ += polls;
  } else {
    streak_verdict_ = verdict;
    streak_verdict_polls_ = polls;
  }
  const bool begins = link_.fault.empty() && streak_ >= kPollsForFault;
  const bool renamed = !link_.fault.empty() && verdict != link_.fault &&
                       streak_verdict_polls_ >= kPollsForFault;
  if (begins || renamed) link_to({verdict, streak_record_, streak_us_}, r, emit, out);
}

void VanWatch::link_to(const LinkFault& to, const VanRecord& r, bool emit,
                       std::vector<Outgoing>& out) {
  link_ = to;
  tell_link(r, emit, out);
}

void VanWatch::tell_link(const VanRecord& r, bool emit, std::vector<Outgoing>& out) {
  const std::int64_t now = r.entry.time_us;
  if (link_.fault == link_told_.fault) return;
  // A fault at most once per hold-off; the end of one told at once.
  if (!link_.fault.empty()) {
    if (now != 0 && link_told_us_ != 0 && now - link_told_us_ < kLinkHoldUs) return;
    link_told_us_ = now;
  }
  link_told_ = link_;
  if (!emit) return;
  std::string f;
  add_string(f, "fault", link_.fault.empty() ? "none" : link_.fault);
  add_uint(f, "since_record", link_.since_record);
  add_time(f, "since", link_.since_us);
  event(out, r, "link", "", f);
}

void VanWatch::end_run(std::vector<Outgoing>& out) {
  if (!run_.open) return;
  run_.open = false;
  std::string p = "{\"schema\":";
  drive::append_uint(p, kSchema);
  std::string id = van_ + ":run-";
  drive::append_uint(id, run_.number);
  add_string(p, "id", id);
  p += ",\"kind\":\"run\"";
  add_string(p, "van", van_);
  add_uint(p, "run", run_.number);
  add_time(p, "start", run_.first_us);
  add_time(p, "end", run_.last_us);
  p += ",\"length_s\":";
  drive::append_uint(p, run_.first_us != 0 && run_.last_us > run_.first_us
                            ? static_cast<std::uint64_t>((run_.last_us - run_.first_us) / 1'000'000)
                            : 0);
  add_uint(p, "first_record", run_.first);
  add_uint(p, "last_record", run_.last);
  add_uint(p, "records", run_.records);
  add_uint(p, "sound_records", run_.sound);
  add_uint(p, "bad_headers", run_.bad_headers);
  add_uint(p, "bad_checksums", run_.bad_checksums);
  add_uint(p, "polls_without_record", run_.last_poll > run_.records ? run_.last_poll - run_.records : 0);
  auto list = [&](std::string_view name, const std::map<int, Sighting>& codes, bool counters) {
    p += ",\"";
    p += name;
    p += "\":[";
    bool first = true;
    for (const auto& [key, s] : codes) {
      if (!first) p.push_back(',');
      first = false;
      p += "{\"code\":";
      drive::append_uint(p, static_cast<std::uint64_t>(key >= 1000 ? key - 1000 : key));
      if (key >= 1000) p += ",\"code_byte\":true";
      add_string(p, "text", code_text(key));
      add_uint(p, "first_record", s.first);
      add_uint(p, "last_record", s.last);
      add_uint(p, "records", s.records);
      add_time(p, "first_time", s.first_us);
      add_time(p, "last_time", s.last_us);
      if (counters) add_uint(p, "occurrences", s.occurrences);
      p.push_back('}');
    }
    p.push_back(']');
  };
  list("codes", run_.codes, true);
  list("codes_only_in_damaged_replies", run_.damaged_codes, false);
  p.push_back('}');
  out.push_back({"run", std::move(p), run_.last});
}

std::string VanWatch::state_json(bool recording, const std::string& link_text,
                                 std::int64_t link_since_us,
                                 const std::string& recorder_json) const {
  std::string p = "{\"schema\":";
  drive::append_uint(p, kSchema);
  add_string(p, "van", van_);
  p += ",\"recording\":";
  p += recording ? "true" : "false";
  add_uint(p, "records", last_record_);
  p += ",\"link\":{\"fault\":";
  const std::string& fault = link_text.empty() ? link_told_.fault : link_text;
  if (link_text.empty() && last_record_ == 0) {
    // Nothing read yet: the link is unknown, not sound.
    p += "null,\"ok\":null,\"since\":null}";
  } else {
    drive::append_json_string(p, fault.empty() ? "none" : fault);
    p += ",\"ok\":";
    p += fault.empty() ? "true" : "false";
    add_time(p, "since", link_text.empty() ? link_told_.since_us : link_since_us);
    p += "}";
  }
  if (!recorder_json.empty()) {
    p += ",\"recorder_link\":";
    p += recorder_json;
  }
  if (!last_sound_) {
    p += ",\"report\":null,\"time\":null}";
    return p;
  }
  const VanRecord& r = *last_sound_;
  add_time(p, "time", r.entry.time_us);
  add_uint(p, "record", r.number);
  add_uint(p, "run", r.entry.run);
  p += ",\"report\":{\"codes\":[";
  bool first = true;
  for (const auto& slot : stored_.slots) {
    if (slot.code_byte == dtc::kEmptyCodeByte) continue;
    if (!first) p.push_back(',');
    first = false;
    const int key = code_key(slot);
    p += "{\"code\":";
    drive::append_uint(p, static_cast<std::uint64_t>(key >= 1000 ? slot.code_byte : key));
    if (key >= 1000) p += ",\"code_byte\":true";
    add_string(p, "text", code_text(key));
    add_uint(p, "occurrences", slot.occurrences);
    add_uint(p, "first_starts_ago", slot.first_starts_ago);
    add_uint(p, "last_starts_ago", slot.last_starts_ago);
    p.push_back('}');
  }
  p += "],\"last_code\":";
  if (stored_.last_code_byte == dtc::kEmptyCodeByte) {
    p += "null";
  } else {
    dtc::DtcSlot last;
    last.code_byte = stored_.last_code_byte;
    last.code = stored_.last_code;
    const int key = code_key(last);
    drive::append_uint(p, static_cast<std::uint64_t>(key >= 1000 ? last.code_byte : key));
    add_string(p, "last_code_text", code_text(key));
    add_uint(p, "last_code_starts_ago", stored_.last_dtc_starts_ago);
  }
  p += ",\"flags\":{";
  first = true;
  for (const auto& flag : dtc::kStatusFlags) {
    if (!first) p.push_back(',');
    first = false;
    p.push_back('"');
    p += flag.name;
    p += "\":";
    p += stored_.flag(flag.mask) ? "true" : "false";
  }
  p += "},\"velocity_kmh\":";
  drive::append_kmh(p, stored_.velocity_byte);
  p += "}}";
  return p;
}

bool VanWatch::state_changed_since_last_look() {
  std::string look = link_told_.fault;
  if (last_sound_) {
    // Codes, counters, the last code and the flags; not the velocity (byte 35).
    look.append(reinterpret_cast<const char*>(last_sound_->frame.data()) + 13, 22);
    look.push_back(static_cast<char>(last_sound_->frame[36]));
  }
  if (look == looked_state_) return false;
  looked_state_ = std::move(look);
  return true;
}

}  // namespace mqtt

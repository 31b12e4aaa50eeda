#pragma once
// What the publisher tells about a van, worked out from its recorded records: a pure machine
// fed one record at a time, in log order, with the record's time index entry.
//
// Only sound records (header F9 78 01 04 and a checksum that sums to 0) can change the codes: a
// damaged reply says nothing about what the controller stored, so a code seen only in damaged
// replies is never reported as stored (a run's summary names it apart). From the sound records
// come the events: a code appears, is counted again (its occurrence counter moved) or is gone,
// each against the sound record before (the first one seen is only the basis).
// The link's fault (bad header, bad checksum, polls that brought no record) is judged as datrak's
// journal judges it: a fault only after kPollsForFault polls in a row without a sound reply
// (a damaged record is one, each poll missing between two records' poll numbers another), named
// after the last of them, renamed only when another verdict held as long, and ended at once by a
// sound record. Its start is where the polls without a sound reply began: the first damaged
// record, or for missing polls the record before them. A change is an event: a fault at most one
// per kLinkHoldUs of record time (one held back goes out with a later record if it still holds,
// with its own start), the end of a told fault at once; so a noisy line gives a handful of
// messages a minute, not one per record. The state shows the link as last told.
//
// Every event carries an id made of the van and the record that caused it ("van1:5120-code_stored-
// 44"), so the same log gives the same events in the same order, and no two vans share an id: that is what lets the publisher resume after a restart from the
// place it kept (records before it are fed with emit = false, to rebuild the state only).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aldl/frames.h"
#include "drive/time_index.h"
#include "dtc/dtc_texts.h"
#include "dtc/stored_dtc.h"

namespace mqtt {

struct VanRecord {
  std::uint64_t number = 0;  // 1-based
  aldl::Message4Frame frame{};
  bool header_ok = false;
  bool checksum_ok = false;
  drive::TimeEntry entry;  // all zero when the index holds none
  bool sound() const { return header_ok && checksum_ok; }
};

// One message to publish: its topic below dtcview/VAN/ and its JSON payload.
struct Outgoing {
  std::string topic;  // "event" or "run"
  std::string payload;
  std::uint64_t record = 0;  // the record it came from (for the run summary: the run's last)
};

// The link's fault as the records show it; empty when the last record was sound.
struct LinkFault {
  std::string fault;             // "", "bad header", "bad checksum", "polls without a record"
  std::uint64_t since_record = 0;
  std::int64_t since_us = 0;
  bool operator==(const LinkFault&) const = default;
};

// The version of every payload's layout ("schema"): raised when a field changes its meaning
// or goes; a new field alone does not raise it.
inline constexpr std::uint64_t kSchema = 1;

class VanWatch {
 public:
  static constexpr std::int64_t kLinkHoldUs = 10'000'000;
  static constexpr std::uint64_t kPollsForFault = 3;

  VanWatch(std::string van, const dtc::DtcTextTable& texts);

  // Takes the next record; with `emit`, appends what it causes to `out`.
  void take(const VanRecord& r, bool emit, std::vector<Outgoing>& out);
  // The run now open ended (a record of a later run came, or the recorder stopped): appends its
  // summary. Nothing when no run is open or its summary was given.
  void end_run(std::vector<Outgoing>& out);
  // The run open now (0: none, or a log without an index).
  std::uint32_t open_run() const { return run_.number; }

  // The retained state: the latest sound report, the link, whether a recorder runs. `link_text`
  // is the recorder's own word on the link when it sees a fault (it names a cut reply or a
  // silent module, which a log cannot show), else the records' fault is given;
  // `recorder_json`, when not empty, is its whole view (drive::link_state_json).
  std::string state_json(bool recording, const std::string& link_text,
                         std::int64_t link_since_us, const std::string& recorder_json = "") const;
  // Whether the state's contents other than the velocity and the time changed since the last
  // call of this (codes, flags, the link): worth a message of its own.
  bool state_changed_since_last_look();

  std::uint64_t last_record() const { return last_record_; }
  const std::optional<VanRecord>& last_sound() const { return last_sound_; }
  // The link as judged now, and as last told (the state's).
  const LinkFault& link() const { return link_; }
  const LinkFault& link_told() const { return link_told_; }

 private:
  struct Sighting {
    std::uint64_t first = 0, last = 0, records = 0;
    std::int64_t first_us = 0, last_us = 0;
    unsigned occurrences = 0;
  };
  struct Run {
    std::uint32_t number = 0;
    bool open = false;
    std::uint64_t first = 0, last = 0, records = 0, sound = 0, bad_headers = 0, bad_checksums = 0;
    std::int64_t first_us = 0, last_us = 0;
    std::uint32_t last_poll = 0;
    std::map<int, Sighting> codes;          // by code (listed 11..96, other bytes as 1000 + byte)
    std::map<int, Sighting> damaged_codes;  // seen in damaged replies only (so far)
  };

  void compare_codes(const VanRecord& r, bool emit, std::vector<Outgoing>& out);
  void event(std::vector<Outgoing>& out, const VanRecord& r, std::string_view kind,
             std::string_view id_tail, const std::string& fields);
  void judge_link(const VanRecord& r, bool emit, std::vector<Outgoing>& out);
  void without_sound(const std::string& verdict, std::uint64_t polls, std::uint64_t record,
                     std::int64_t time_us, const VanRecord& r, bool emit,
                     std::vector<Outgoing>& out);
  void link_to(const LinkFault& to, const VanRecord& r, bool emit, std::vector<Outgoing>& out);
  void tell_link(const VanRecord& r, bool emit, std::vector<Outgoing>& out);
  std::string code_text(int code) const;

  std::string van_;
  const dtc::DtcTextTable* texts_;
  std::optional<VanRecord> last_sound_;
  dtc::StoredDtcRecord stored_{};  // decoded from last_sound_
  std::uint64_t last_record_ = 0;
  std::uint32_t last_poll_ = 0;
  Run run_;
  LinkFault link_;           // as judged now
  LinkFault link_told_;      // the last one given as an event
  std::int64_t link_told_us_ = 0;
  // The polls in a row without a sound reply: how many, where they began, the last verdict
  // and how many polls in a row had it.
  std::uint64_t streak_ = 0;
  std::uint64_t streak_record_ = 0;
  std::int64_t streak_us_ = 0;
  std::string streak_verdict_;
  std::uint64_t streak_verdict_polls_ = 0;
  std::int64_t last_us_ = 0;  // the last record's time
  std::string looked_state_;  // what state_changed_since_last_look compared last
};

// Code numbers as the events name them: a listed DTC by its number, another code byte as
// 1000 + the byte (the viewer shows such a slot as an unknown code).
int code_key(const dtc::DtcSlot& slot);

}  // namespace mqtt

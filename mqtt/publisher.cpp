#include "mqtt/publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "drive/append_text.h"
#include "drive/time_text.h"
#include "files/state_dir.h"
#include "mqtt/discovery.h"

namespace mqtt {

Publisher::Publisher(PublisherSettings settings, drive::LogFollow& folder, BrokerLink& broker,
                     const dtc::DtcTextTable& texts, const process::Clock& clock)
    : settings_(std::move(settings)),
      folder_(folder),
      broker_(broker),
      texts_(texts),
      clock_(clock),
      watch_(settings_.van, texts) {}

Publisher::~Publisher() {
  if (state_fd_ >= 0) close(state_fd_);
}

void Publisher::say(std::string line) { news_.push_back(std::move(line)); }

std::vector<std::string> Publisher::take_news() {
  std::vector<std::string> n;
  n.swap(news_);
  return n;
}

std::string Publisher::start() {
  if (const files::StateFolder sf = files::make_state_folder(settings_.state_dir, state_fd_);
      !sf.failed.empty())
    return "state folder " + sf.failed + " " + sf.reason;
  if (const std::string why = folder_watch_.open(folder_.dir()); !why.empty())
    return "cannot watch the folder " + folder_.dir() + ": " + why;
  folder_ok_ = folder_watch_.watching();
  if (!folder_ok_) {
    folder_problem_ = folder_watch_.retry();
    say("the folder cannot be read (" + folder_problem_ + "); waiting for it");
  }
  folder_.find_files();
  recording_ = folder_.lock_held();
  folder_.set_recorder_running(recording_);
  std::string error;
  const std::optional<Place> kept = load_place(state_fd_, error);
  if (!error.empty()) say("place file " + error);
  const std::uint64_t records = folder_.records();
  if (kept && place_names_log(*kept, folder_)) {
    place_ = *kept;
    place_.log = folder_.identity();
    if (place_.record > records + 1) {
      // The log was cut while we were away (a power cut's end, cut at datrak's start): what
      // comes after its end now is new.
      say("the place (record " + std::to_string(place_.record) + ") lies beyond the log's end (" +
          std::to_string(records) + " records): the log was replaced or cut; following it from record " +
          std::to_string(records + 1));
      place_.record = records + 1;
      place_.delivered = 0;
    }
  } else {
    // Nothing kept for this log: tell the last run (the drive now or the one before), not all
    // of the log's past.
    place_ = Place{};
    place_.log = folder_.identity();
    // The last run is that of the last record with an entry (those after it wait for theirs);
    // a log whose runs are unknown is told from its end.
    const std::uint64_t known = folder_.entries();
    place_.record = records == 0 ? 1 : folder_.run_start(known);
    if (records > 0 && (known == 0 || folder_.entry_of(known).run == 0)) place_.record = records + 1;
    place_.run_summarized = place_.record > 1 ? folder_.entry_of(place_.record - 1).run : 0;
  }
  saved_ = place_;
  read_recorder_link();
  replay_from(place_.record);
  if (!recording_) {
    // Nobody records: the log's last run has ended, and its summary is due if not yet given.
    scratch_.clear();
    watch_.end_run(scratch_);
    queue(scratch_, watch_.last_record());
  }
  return "";
}

void Publisher::replay_from(std::uint64_t record) {
  queue_.clear();
  watch_ = VanWatch(settings_.van, texts_);
  // A few records before the run's start give the codes before it as the basis to compare with.
  const std::uint64_t records = folder_.records();
  const std::uint64_t start = folder_.run_start(std::min(record, std::max<std::uint64_t>(records, 1)));
  folder_.seek(start > 64 ? start - 64 : 1);
  read_folder();
}

void Publisher::restarted(const drive::LogRestart& r) {
  // What was kept of the changed records belongs to no record any more: the place goes back to
  // the first record that changed (the first of all for another log), and the state is built
  // again from before it. Messages of the records before stay queued as they are (some may be
  // in flight); the records read again up to them queue nothing twice.
  if (r.kind == drive::RestartKind::kReplaced) {
    place_ = Place{};
    place_.log = folder_.identity();
    say("the log was replaced or cut; following it from its first record");
  } else {
    if (place_.record > r.first_changed) {
      place_.record = r.first_changed;
      place_.delivered = 0;
    }
    say("the log was replaced or cut; following it from record " +
        std::to_string(r.first_changed));
  }
  while (!queue_.empty() && queue_.back().record >= r.first_changed) queue_.pop_back();
  watch_ = VanWatch(settings_.van, texts_);
  current_record_ = 0;
  const std::uint64_t records = folder_.records();
  const std::uint64_t start =
      folder_.run_start(std::min(place_.record, std::max<std::uint64_t>(records, 1)));
  folder_.seek(std::min(r.first_changed, start > 64 ? start - 64 : 1));
  restarted_ = true;
  state_due_ = true;
}

void Publisher::record(const drive::LogRecord& r, const drive::TimeEntry& entry) {
  VanRecord v;
  v.number = r.number;
  std::memcpy(v.frame.data(), r.bytes, v.frame.size());
  v.header_ok = r.header_ok;
  v.checksum_ok = r.checksum_ok;
  v.entry = entry;
  take(v);
}

void Publisher::recheck_recorder() {
  bool now = folder_.lock_held();
  if (now || !recording_) {
    lock_gone_since_.reset();
  } else {
    const process::Nanos t = clock_.now();
    if (!lock_gone_since_) lock_gone_since_ = t;
    if (t < *lock_gone_since_ + kStoppedAfterNs) now = true;  // not yet: look again soon
  }
  folder_.set_recorder_running(now);
  if (now != recording_) state_due_ = true;
  if (recording_ && !now) {
    // The recorder stopped: its run has ended.
    read_folder();
    scratch_.clear();
    watch_.end_run(scratch_);
    queue(scratch_, watch_.last_record());
  }
  recording_ = now;
}

void Publisher::queue(std::vector<Outgoing>& out, std::uint64_t record) {
  if (record != current_record_) {
    current_record_ = record;
    current_index_ = 0;
  }
  for (Outgoing& m : out) {
    const std::uint32_t index = current_index_++;
    std::uint32_t run = 0;
    if (m.topic == "run") {
      const auto at = m.payload.find("\"run\":");
      run = at == std::string::npos ? 0
                                    : static_cast<std::uint32_t>(std::stoul(m.payload.substr(at + 6)));
      if (run != 0 && run <= place_.run_summarized) continue;
    }
    if (record < place_.record || (record == place_.record && index < place_.delivered)) continue;
    // Queued already, before the log was read again from an earlier record.
    if (!queue_.empty() && (record < queue_.back().record ||
                            (record == queue_.back().record && index <= queue_.back().index)))
      continue;
    queue_.push_back({std::move(m), record, index, run, 0});
  }
  out.clear();
}

void Publisher::take(const VanRecord& r) {
  scratch_.clear();
  const bool emit = r.number >= place_.record;
  watch_.take(r, emit, scratch_);
  queue(scratch_, r.number);
  records_since_state_ = true;
}

void Publisher::read_folder() {
  // While no recorder runs, records are taken without waiting for their entries.
  restarted_ = false;
  folder_.read(*this, clock_.now(), !recording_);
  if (restarted_ && !recording_) {
    // Read again while nobody records: the log's last run has ended, as at the start.
    scratch_.clear();
    watch_.end_run(scratch_);
    queue(scratch_, watch_.last_record());
  }
  // A log that appeared after the start (or whose first entry came) is the one the place names.
  if (!place_.log.known() || place_.log.same_log(folder_.identity())) place_.log = folder_.identity();
  if (watch_.state_changed_since_last_look()) state_due_ = true;
}

void Publisher::keep_place(bool durable) {
  if (const int err = save_place(state_fd_, place_, durable); err != 0) {
    // A full or read-only folder tells nobody when it takes files again: tried again on a
    // timer, so that a restart meanwhile sends nothing again that the broker acknowledged.
    if (!place_waits_)
      say("cannot keep the place in " + settings_.state_dir + ": " + std::strerror(err));
    place_waits_ = true;
    place_retry_at_ = clock_.now() + kPlaceRetryNs;
    return;
  }
  if (place_waits_) say("the place is kept again in " + settings_.state_dir);
  place_waits_ = false;
  saved_ = place_;
  saved_synced_ = durable;
  if (durable) synced_at_ = clock_.now();
}

bool Publisher::recorder_held() const {
  return told_recorder_at_ && clock_.now() < *told_recorder_at_ + kRecorderHoldNs;
}

void Publisher::add_recorder_since(std::string& p) const {
  p += ",\"since\":";
  if (!recorder_link_ || recorder_link_->since_us == 0) {
    p += "null";
    return;
  }
  drive::TimeText text;
  p.push_back('"');
  text.append_iso(p, recorder_link_->since_us);
  p.push_back('"');
}

void Publisher::begin_stop() {
  if (!saved_synced_ || place_waits_) keep_place(true);
  offline_ticket_ = broker_.publish(settings_.base + "/status", "offline", true);
}

bool Publisher::stop_done() const {
  if (offline_ticket_ == 0 || !broker_.connected()) return true;
  const auto& acked = broker_.acknowledged();
  return std::find(acked.begin(), acked.end(), offline_ticket_) != acked.end();
}

void Publisher::read_recorder_link() {
  // The recorder's word only from the recorder: a file of the log's owner.
  struct stat log {};
  const std::optional<uid_t> owner =
      ::stat(folder_.log_path().c_str(), &log) == 0 ? std::optional<uid_t>(log.st_uid)
                                                     : std::nullopt;
  const drive::LinkStateRead got =
      owner ? drive::read_link_state(folder_.link_state_path(), owner) : drive::LinkStateRead{};
  if (got.state == recorder_link_) return;
  recorder_link_ = got.state;
  state_due_ = true;
}

std::string Publisher::recorder_fault() const {
  if (!recorder_link_ || !recording_ || recorder_link_->recorder != drive::RecorderState::kRecording ||
      recorder_link_->link == drive::LinkCondition::kSound)
    return "";
  // A record newer than "waiting" says the replies have come (the file follows a moment later).
  const auto& sound = watch_.last_sound();
  if (recorder_link_->link == drive::LinkCondition::kWaiting && sound &&
      sound->entry.time_us >= recorder_link_->since_us)
    return "";
  return drive::link_text(*recorder_link_);
}

void Publisher::on_ready(short) {
  // What the broker acknowledged meanwhile counts before the folder's news (a log cut now must
  // not send again a summary already taken).
  broker_.read_now();
  take_acknowledgements();
  const drive::FolderNews n = folder_watch_.read_events();
  const bool look_again = n.names_changed || n.overflow;
  if (look_again) folder_.find_files();
  // While a recorder runs, only a close can mean it stopped; while none runs, any write may
  // be one that started.
  if (n.closed || look_again || (!recording_ && n.any())) recheck_recorder();
  if (n.link_changed || look_again) read_recorder_link();
  if (n.folder_gone && folder_ok_) {
    folder_ok_ = false;
    say("the folder went; waiting for it to come back");
  } else if (!n.folder_gone && !folder_ok_ && folder_watch_.watching()) {
    folder_ok_ = true;
    say("following the folder again");
  }
  read_folder();
}

std::optional<process::Nanos> Publisher::next_timer() const {
  std::optional<process::Nanos> at;
  auto sooner = [&](process::Nanos t) { at = at ? std::min(*at, t) : t; };
  if (!folder_watch_.watching()) sooner(state_at_ + kFolderRetryNs);
  if (lock_gone_since_) sooner(*lock_gone_since_ + kStoppedAfterNs);
  if (const auto w = folder_.waiting_until()) sooner(*w);
  if (!saved_synced_) sooner(synced_at_ + kPlaceSyncGapNs);
  if (place_waits_) sooner(place_retry_at_);
  // A change of the recorder's word held back: told when the hold ends.
  if (told_recorder_at_ && broker_.connected() && !recorder_fault().empty() &&
      recorder_fault() != told_recorder_fault_ && recorder_held())
    sooner(*told_recorder_at_ + kRecorderHoldNs);
  // Once the state is due it waits for the queue to empty, which only the broker's
  // acknowledgements do: no timer then, or the loop would spin until they come.
  if (records_since_state_ && broker_.connected() && !state_due_)
    sooner(state_at_ + kStatePeriodNs);
  return at;
}

void Publisher::on_timer(process::Nanos now) {
  if (!folder_watch_.watching()) {
    state_at_ = now;  // the retry's clock
    if (const std::string why = folder_watch_.retry(); why.empty()) {
      folder_ok_ = true;
      say("following the folder again");
      folder_.find_files();
      recheck_recorder();
      read_recorder_link();
    }
  }
  if (lock_gone_since_) recheck_recorder();
  if ((!saved_synced_ && now >= synced_at_ + kPlaceSyncGapNs) ||
      (place_waits_ && now >= place_retry_at_))
    keep_place(true);
  read_folder();
  if (records_since_state_ && now >= state_at_ + kStatePeriodNs) state_due_ = true;
}

void Publisher::take_acknowledgements() {
  if (!broker_.connected()) return;
  // Acknowledged messages leave the queue in order; the place follows the oldest.
  auto& acked = broker_.acknowledged();
  bool moved = false;
  std::sort(acked.begin(), acked.end());
  while (!acked.empty() && !queue_.empty() && queue_.front().ticket != 0 &&
         acked.front() <= queue_.front().ticket) {
    if (acked.front() < queue_.front().ticket) {  // a discovery config's or the state's
      acked.pop_front();
      continue;
    }
    const Pending& p = queue_.front();
    place_.record = p.record;
    place_.delivered = p.index + 1;
    if (p.run != 0) place_.run_summarized = std::max(place_.run_summarized, p.run);
    acked.pop_front();
    queue_.pop_front();
    moved = true;
  }
  while (!acked.empty() && (queue_.empty() || queue_.front().ticket == 0 ||
                            acked.front() < queue_.front().ticket))
    acked.pop_front();
  if (moved && !(place_ == saved_))
    keep_place(queue_.empty() || clock_.now() >= synced_at_ + kPlaceSyncGapNs);
}

void Publisher::pump() {
  const bool came_up = broker_.came_up();
  if (came_up) for (Pending& p : queue_) p.ticket = 0;  // the last link's messages are sent again
  // Home Assistant restarted: its discovery and availability again, then the state.
  if (broker_.heard_online() || came_up) {
    if (!settings_.discovery_prefix.empty())
      for (const auto& [topic, payload] :
           discovery_configs(settings_.discovery_prefix, settings_.van, settings_.base,
                             settings_.version))
        broker_.publish(topic, payload, true);
    broker_.publish(settings_.base + "/status", "online", true);
    state_due_ = true;
  }
  if (!broker_.connected()) return;
  take_acknowledgements();
  // Send the backlog, a window at a time.
  for (Pending& p : queue_) {
    if (broker_.in_flight() >= kWindow) break;
    if (p.ticket != 0) continue;
    p.ticket = broker_.publish(settings_.base + "/" + p.message.topic, p.message.payload, false);
    if (p.ticket == 0) return;
  }
  // The recorder's own word on the link (a silent module, replies cut short) leaves no record
  // in the log: it goes out as it comes, while connected, and always in the state; a fault at
  // most once per kRecorderHoldNs, as the records' link events, its end at once.
  const std::string fault = recorder_fault();
  if (fault != told_recorder_fault_ && (fault.empty() || !recorder_held()) && queue_.empty()) {
    std::string p = "{\"schema\":";
    drive::append_uint(p, kSchema);
    p += ",\"kind\":\"link\",\"source\":\"recorder\",\"van\":";
    drive::append_json_string(p, settings_.van);
    p += ",\"fault\":";
    drive::append_json_string(p, fault.empty() ? "none" : fault);
    add_recorder_since(p);
    p += ",\"recorder_link\":";
    p += recorder_link_ ? drive::link_state_json(*recorder_link_) : "null";
    p += "}";
    if (broker_.publish(settings_.base + "/event", p, false) != 0) {
      told_recorder_fault_ = fault;
      told_recorder_since_us_ = recorder_link_ ? recorder_link_->since_us : 0;
      if (!fault.empty()) told_recorder_at_ = clock_.now();
      state_due_ = true;
    }
  }
  if (state_due_ && queue_.empty()) {
    broker_.publish(settings_.base + "/state",
                    watch_.state_json(recording_, told_recorder_fault_, told_recorder_since_us_,
                                      recorder_link_ && recording_
                                          ? drive::link_state_json(*recorder_link_)
                                          : ""),
                    true);
    state_due_ = false;
    records_since_state_ = false;
    state_at_ = clock_.now();
  }
}

}  // namespace mqtt

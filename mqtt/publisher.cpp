#include "mqtt/publisher.h"

#include <algorithm>
#include <cstring>

#include "drive/append_text.h"
#include "mqtt/discovery.h"

namespace mqtt {

Publisher::Publisher(PublisherSettings settings, FolderFollow& folder, BrokerLink& broker,
                     const dtc::DtcTextTable& texts, const process::Clock& clock)
    : settings_(std::move(settings)),
      folder_(folder),
      broker_(broker),
      texts_(texts),
      clock_(clock),
      watch_(settings_.van, texts) {}

void Publisher::say(std::string line) { news_.push_back(std::move(line)); }

std::vector<std::string> Publisher::take_news() {
  std::vector<std::string> n;
  n.swap(news_);
  return n;
}

std::string Publisher::start() {
  if (const std::string why = prepare_state_dir(settings_.state_dir); !why.empty())
    return "state folder " + settings_.state_dir + " " + why;
  const std::string why = folder_.retry();
  folder_ok_ = why.empty();
  if (!folder_ok_) {
    folder_problem_ = why;
    say("the folder cannot be read (" + why +
        "); waiting for it");
  }
  std::string error;
  const std::optional<Place> kept = load_place(settings_.state_dir, error);
  if (!error.empty()) say("place file " + error);
  const std::uint64_t records = folder_.records();
  if (kept && kept->log_inode == folder_.log_inode()) {
    place_ = *kept;
  } else {
    // Nothing kept for this log: tell the last run (the drive now or the one before), not all
    // of the log's past.
    place_ = Place{};
    place_.log_inode = folder_.log_inode();
    place_.record = records == 0 ? 1 : folder_.run_start(records);
    if (records > 0 && folder_.entry_of(records).run == 0) place_.record = records + 1;
    place_.run_summarized = place_.record > 1 ? folder_.entry_of(place_.record - 1).run : 0;
  }
  saved_ = place_;
  read_recorder_link();
  recording_ = folder_.recording();
  folder_.set_recorder_running(recording_);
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
  const std::uint64_t start = folder_.run_start(record);
  folder_.seek(start > 64 ? start - 64 : 1);
  read_folder();
}

void Publisher::recheck_recorder() {
  bool now = folder_.recording();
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
  if (folder_.restarted()) {
    // Another log, or this one cut: what was kept belongs to no record of it any more.
    place_ = Place{};
    place_.log_inode = folder_.log_inode();
    watch_ = VanWatch(settings_.van, texts_);
    queue_.clear();
    say("the log was replaced or cut; following it from its first record");
  }
  // A log that appeared after the start is the one the place belongs to.
  if (place_.log_inode == 0) place_.log_inode = folder_.log_inode();
  folder_.read(clock_.now(), [this](const VanRecord& r) { take(r); });
  if (folder_.restarted()) read_folder();
  if (watch_.state_changed_since_last_look()) state_due_ = true;
}

void Publisher::keep_place(bool durable) {
  if (const int err = save_place(settings_.state_dir, place_, durable); err != 0)
    say("cannot keep the place in " + settings_.state_dir + ": " + std::strerror(err));
  saved_ = place_;
  saved_synced_ = durable;
  if (durable) synced_at_ = clock_.now();
}

void Publisher::begin_stop() {
  if (!saved_synced_) keep_place(true);
  offline_ticket_ = broker_.publish(settings_.base + "/status", "offline", true);
}

bool Publisher::stop_done() const {
  if (offline_ticket_ == 0 || !broker_.connected()) return true;
  const auto& acked = broker_.acknowledged();
  return std::find(acked.begin(), acked.end(), offline_ticket_) != acked.end();
}

void Publisher::read_recorder_link() {
  const drive::LinkStateRead got = drive::read_link_state(folder_.link_state_path());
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
  // While a recorder runs, only a close can mean it stopped; while none runs, any write may
  // be one that started.
  if (folder_.drain_watch() && (folder_.take_closed() || !recording_)) recheck_recorder();
  if (folder_.take_link_news()) read_recorder_link();
  if (folder_.watch_fd() < 0) {
    folder_ok_ = false;
    say("the folder went; waiting for it to come back");
  }
  read_folder();
}

std::optional<process::Nanos> Publisher::next_timer() const {
  std::optional<process::Nanos> at;
  auto sooner = [&](process::Nanos t) { at = at ? std::min(*at, t) : t; };
  if (folder_.watch_fd() < 0) sooner(state_at_ + kFolderRetryNs);
  if (lock_gone_since_) sooner(*lock_gone_since_ + kStoppedAfterNs);
  if (const auto w = folder_.waiting_until()) sooner(*w);
  if (!saved_synced_) sooner(synced_at_ + kPlaceSyncGapNs);
  // Once the state is due it waits for the queue to empty, which only the broker's
  // acknowledgements do: no timer then, or the loop would spin until they come.
  if (records_since_state_ && broker_.connected() && !state_due_)
    sooner(state_at_ + kStatePeriodNs);
  return at;
}

void Publisher::on_timer(process::Nanos now) {
  if (folder_.watch_fd() < 0) {
    state_at_ = now;  // the retry's clock
    if (const std::string why = folder_.retry(); why.empty()) {
      folder_ok_ = true;
      say("following the folder again");
      recheck_recorder();
    }
  }
  if (lock_gone_since_) recheck_recorder();
  if (!saved_synced_ && now >= synced_at_ + kPlaceSyncGapNs) keep_place(true);
  read_folder();
  if (records_since_state_ && now >= state_at_ + kStatePeriodNs) state_due_ = true;
}

void Publisher::pump() {
  if (broker_.came_up()) {
    for (Pending& p : queue_) p.ticket = 0;  // the last link's messages are sent again
    if (!settings_.discovery_prefix.empty())
      for (const auto& [topic, payload] :
           discovery_configs(settings_.discovery_prefix, settings_.van, settings_.base,
                             settings_.version))
        broker_.publish(topic, payload, true);
    broker_.publish(settings_.base + "/status", "online", true);
    state_due_ = true;
  }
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
  // Send the backlog, a window at a time.
  for (Pending& p : queue_) {
    if (broker_.in_flight() >= kWindow) break;
    if (p.ticket != 0) continue;
    p.ticket = broker_.publish(settings_.base + "/" + p.message.topic, p.message.payload, false);
    if (p.ticket == 0) return;
  }
  // The recorder's own word on the link (a silent module, replies cut short) leaves no record
  // in the log: it goes out as it comes, while connected, and always in the state.
  const std::string fault = recorder_fault();
  if (fault != told_recorder_fault_) state_due_ = true;
  if (fault != told_recorder_fault_ && queue_.empty()) {
    std::string p = "{\"kind\":\"link\",\"source\":\"recorder\",\"van\":";
    drive::append_json_string(p, settings_.van);
    p += ",\"fault\":";
    drive::append_json_string(p, fault.empty() ? "none" : fault);
    p += ",\"recorder_link\":";
    p += recorder_link_ ? drive::link_state_json(*recorder_link_) : "null";
    p += "}";
    if (broker_.publish(settings_.base + "/event", p, false) != 0) told_recorder_fault_ = fault;
  }
  if (state_due_ && queue_.empty()) {
    broker_.publish(settings_.base + "/state",
                    watch_.state_json(recording_, fault,
                                      recorder_link_ ? recorder_link_->since_us : 0,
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

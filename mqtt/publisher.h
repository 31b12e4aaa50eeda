#pragma once
// dtcmqtt's one state object: it follows the recorder's folder, works out the van's state and
// events (VanWatch), keeps them until the broker acknowledged them, and keeps its place in the
// log in its state folder.
//
// Order on every (re)connection: the discovery configs and "online" (retained), then every event
// and run summary not yet acknowledged, oldest first, at most kWindow in flight, then the latest
// state (retained). While the broker is away nothing is sent and nothing is lost: the log itself
// holds what is still to be told, and the place says where that begins. The state goes out when
// the codes, the flags, the link or the recorder changed, and otherwise at most once per
// kStatePeriodNs while records come (the velocity and the time move with every record).
//
// A log cut, rewritten or replaced under it (drive/log_follow.h) is told before any record of
// the new contents: the place moves back to the first record that changed (to the log's first
// record for another log), the state is built again from before it, and the events of the new
// contents are sent.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drive/folder_watch.h"
#include "drive/link_state.h"
#include "drive/log_follow.h"
#include "dtc/dtc_texts.h"
#include "mqtt/broker_link.h"
#include "mqtt/place_file.h"
#include "mqtt/van_watch.h"
#include "process/host_loop.h"

namespace mqtt {

struct PublisherSettings {
  std::string van;
  std::string base;              // "dtcview/VAN"
  std::string discovery_prefix;  // "" for none
  std::string state_dir;
  std::string version;
};

class Publisher final : public process::EventSource, private drive::LogReader {
 public:
  static constexpr std::size_t kWindow = 128;
  // While a backlog drains the place is written after every round of acknowledgements but
  // synced at most this often (a sync per round would wait on the disk a dozen times a second).
  static constexpr process::Nanos kPlaceSyncGapNs = 5'000 * process::kNanosPerMilli;
  // A place the state folder refused (full, read-only) is written again this often.
  static constexpr process::Nanos kPlaceRetryNs = 1'000 * process::kNanosPerMilli;
  static constexpr process::Nanos kStatePeriodNs = 60'000 * process::kNanosPerMilli;
  static constexpr process::Nanos kFolderRetryNs = 5'000 * process::kNanosPerMilli;
  // A recorder may let go of the log's lock for a moment (its start-up repair reopens the
  // log): it has stopped only when the lock stays away this long.
  static constexpr process::Nanos kStoppedAfterNs = 3'000 * process::kNanosPerMilli;
  // The recorder's word on the link is told at most this often, as the records' link.
  static constexpr process::Nanos kRecorderHoldNs = VanWatch::kLinkHoldUs * 1'000;

  Publisher(PublisherSettings settings, drive::LogFollow& folder, BrokerLink& broker,
            const dtc::DtcTextTable& texts, const process::Clock& clock);
  ~Publisher() override;
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Loads the place and reads the folder up to now. "" or a reason to end (exit status 1).
  std::string start();
  // Sends what may be sent, takes the acknowledgements, keeps the place: after every dispatch.
  void pump();
  // The end (SIGTERM): the place kept and synced, and "offline" published retained while
  // connected; stop_done() once the broker acknowledged it, or the link is gone. The caller
  // waits for that at most kGoodbyeNs, then disconnects.
  static constexpr process::Nanos kGoodbyeNs = 5'000 * process::kNanosPerMilli;
  void begin_stop();
  bool stop_done() const;
  // Lines for the journal (a change of the broker's or the folder's state), taken once.
  std::vector<std::string> take_news();

  int poll_fd() const override { return folder_watch_.fd(); }
  void on_ready(short revents) override;
  std::optional<process::Nanos> next_timer() const override;
  void on_timer(process::Nanos now) override;

  // For the tests and the benchmark: messages waiting or in flight.
  std::size_t backlog() const { return queue_.size(); }
  const Place& place() const { return place_; }

 private:
  struct Pending {
    Outgoing message;
    std::uint64_t record = 0;
    std::uint32_t index = 0;  // among the messages of its record
    std::uint32_t run = 0;    // a run summary's run
    std::uint64_t ticket = 0;  // 0: not sent on this link
  };
  void read_folder();
  void restarted(const drive::LogRestart& r) override;
  void record(const drive::LogRecord& r, const drive::TimeEntry& entry) override;
  void take(const VanRecord& r);
  void queue(std::vector<Outgoing>& out, std::uint64_t record);
  void recheck_recorder();
  void replay_from(std::uint64_t record);
  void say(std::string line);
  void read_recorder_link();
  void keep_place(bool durable);
  void take_acknowledgements();
  // The recorder's fault as the state's link names it ("" while it sees sound replies).
  std::string recorder_fault() const;
  bool recorder_held() const;
  void add_recorder_since(std::string& p) const;

  PublisherSettings settings_;
  drive::LogFollow& folder_;
  drive::FolderWatch folder_watch_;
  BrokerLink& broker_;
  const dtc::DtcTextTable& texts_;
  const process::Clock& clock_;
  VanWatch watch_;
  Place place_;
  Place saved_;
  bool saved_synced_ = true;
  bool place_waits_ = false;  // the last write of the place failed
  process::Nanos place_retry_at_ = 0;
  int state_fd_ = -1;  // the state folder, held open
  process::Nanos synced_at_ = 0;
  std::deque<Pending> queue_;
  std::uint64_t current_record_ = 0;  // the record whose messages are being numbered
  std::uint32_t current_index_ = 0;
  bool recording_ = false;
  std::optional<process::Nanos> lock_gone_since_;
  bool folder_ok_ = false;
  std::string folder_problem_;
  bool state_due_ = true;
  bool restarted_ = false;  // the log was read again from an earlier record in this look
  bool records_since_state_ = false;
  process::Nanos state_at_ = 0;
  std::vector<std::string> news_;
  std::vector<Outgoing> scratch_;
  std::optional<drive::LinkState> recorder_link_;
  std::string told_recorder_fault_;
  std::int64_t told_recorder_since_us_ = 0;
  std::optional<process::Nanos> told_recorder_at_;
  std::uint64_t offline_ticket_ = 0;
};

}  // namespace mqtt

#pragma once
// The connection to the MQTT broker, through libmosquitto, driven from our own poll loop: the
// library's socket is one more source of the program's HostLoop, and its reads, writes and
// pings run only when poll says so (mosquitto_loop_read/_write/_misc), never in a thread.
//
// Messages go out with QoS 1; published() tells which the broker has acknowledged (PUBACK),
// in the order they were handed in. A broker that cannot be reached, or drops the link, is
// tried again after a pause that doubles up to kMaxBackoffNs. A refusal at the first connection
// (a wrong password, a certificate the CA does not sign) ends the link for good with a reason
// (fatal()), for the program to name in one line and end with exit status 1; the same refusal
// after the broker once took us is something on the way, tried again like a lost link.
#include <mosquitto.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "process/host_loop.h"

namespace mqtt {

struct BrokerSettings {
  std::string host;
  std::uint16_t port = 1883;
  std::string client_id;
  std::string user;
  std::string password;  // read from its file by the caller
  std::string ca_file, cert_file, key_file;
  int keepalive_s = 60;
  int max_in_flight = 20;  // messages unacknowledged at once
  std::string will_topic;  // retained "offline" when the link is lost without a goodbye
  std::string listen_topic;  // subscribed on every connection; "online" on it is told (heard_online)
};

class BrokerLink final : public process::EventSource {
 public:
  static constexpr process::Nanos kFirstBackoffNs = 1'000 * process::kNanosPerMilli;
  static constexpr process::Nanos kMaxBackoffNs = 60'000 * process::kNanosPerMilli;
  // Once connected, the socket is read at most once per gap: a backlog's acknowledgements then
  // come a window per wake-up, not one wake-up each (a lost link is seen that much later).
  static constexpr process::Nanos kReadGapNs = 250 * process::kNanosPerMilli;

  BrokerLink(BrokerSettings settings, const process::Clock& clock);
  ~BrokerLink() override;
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Starts the first connection attempt.
  void start();
  bool connected() const { return connected_; }
  // The link came up since the last call (the caller publishes its backlog and state then).
  bool came_up() {
    const bool r = came_up_;
    came_up_ = false;
    return r;
  }
  // "online" came on the listen topic since the last call (Home Assistant restarted).
  bool heard_online() {
    const bool r = heard_online_;
    heard_online_ = false;
    return r;
  }
  // Why the link ended for good; empty while it may still come.
  const std::string& fatal() const { return fatal_; }
  // The last reason an attempt failed, for a line in the journal when it changes.
  std::string take_news();

  // Publishes with QoS 1. Returns a ticket (rising from 1), or 0 when not connected.
  std::uint64_t publish(const std::string& topic, const std::string& payload, bool retain);
  // Tickets acknowledged by the broker, oldest first; the caller pops them.
  std::deque<std::uint64_t>& acknowledged() { return acked_; }
  const std::deque<std::uint64_t>& acknowledged() const { return acked_; }
  // Messages handed in and not yet acknowledged.
  std::size_t in_flight() const { return in_flight_.size(); }
  // Reads what the broker sent already (acknowledgements), without waiting and whatever the
  // read gap: for a caller about to act on them.
  void read_now();
  // Sends DISCONNECT (the will is not published) and flushes what it can.
  void close();

  int poll_fd() const override;
  short poll_events() const override;
  void on_ready(short revents) override;
  std::optional<process::Nanos> next_timer() const override;
  void on_timer(process::Nanos now) override;

 private:
  static void on_connect(struct mosquitto*, void* self, int rc);
  static void on_disconnect(struct mosquitto*, void* self, int rc);
  static void on_publish(struct mosquitto*, void* self, int mid);
  static void on_log(struct mosquitto*, void* self, int level, const char* text);
  static void on_message(struct mosquitto*, void* self, const struct mosquitto_message* m);
  void attempt();
  void lost(const std::string& why);
  // A failure's words: errno's (or the socket's) for a system error, else the library's.
  std::string reason(int rc, int saved_errno) const;
  std::string tls_failure() const;
  void refused(const std::string& why);

  BrokerSettings settings_;
  const process::Clock& clock_;
  struct mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  bool connecting_ = false;
  bool came_up_ = false;
  bool ever_connected_ = false;
  bool heard_online_ = false;
  bool closed_ = false;
  bool drop_pending_ = false;  // the library ended the link inside a call: free it after
  std::string drop_reason_;
  std::string fatal_;
  std::string news_;
  std::string last_tls_error_;
  process::Nanos backoff_ = kFirstBackoffNs;
  std::optional<process::Nanos> retry_at_;
  process::Nanos misc_at_ = 0;
  std::optional<process::Nanos> reads_held_until_;
  std::uint64_t next_ticket_ = 1;
  std::deque<std::pair<int, std::uint64_t>> in_flight_;  // (mid, ticket), in the order sent
  std::deque<std::uint64_t> acked_;
};

}  // namespace mqtt

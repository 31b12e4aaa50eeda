#include "mqtt/broker_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace mqtt {
namespace {

constexpr process::Nanos kConnectTimeoutNs = 15'000 * process::kNanosPerMilli;

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
  ~LibraryInit() { mosquitto_lib_cleanup(); }
};

}  // namespace

BrokerLink::BrokerLink(BrokerSettings settings, const process::Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {
  static LibraryInit init;
}

BrokerLink::~BrokerLink() {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

void BrokerLink::start() { attempt(); }

std::string BrokerLink::take_news() {
  std::string n;
  n.swap(news_);
  return n;
}

void BrokerLink::attempt() {
  retry_at_.reset();
  if (closed_ || !fatal_.empty()) return;
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  // A new client for every attempt: what the library still held of the last link (messages
  // it would send again by itself) is gone, and the caller alone decides what is sent again.
  mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
  if (mosq_ == nullptr) {
    lost("out of memory");
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The caller's window, not the library's 20: it keeps no queue of its own then.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, settings_.max_in_flight);
  mosquitto_connect_callback_set(mosq_, &BrokerLink::on_connect);
  mosquitto_disconnect_callback_set(mosq_, &BrokerLink::on_disconnect);
  mosquitto_publish_callback_set(mosq_, &BrokerLink::on_publish);
  mosquitto_log_callback_set(mosq_, &BrokerLink::on_log);
  mosquitto_message_callback_set(mosq_, &BrokerLink::on_message);
  if (!settings_.user.empty())
    mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                              settings_.password.empty() ? nullptr : settings_.password.c_str());
  if (!settings_.ca_file.empty()) {
    const int rc = mosquitto_tls_set(
        mosq_, settings_.ca_file.c_str(), nullptr,
        settings_.cert_file.empty() ? nullptr : settings_.cert_file.c_str(),
        settings_.key_file.empty() ? nullptr : settings_.key_file.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      fatal_ = std::string("cannot use the TLS files: ") + mosquitto_strerror(rc);
      return;
    }
  }
  if (!settings_.will_topic.empty())
    mosquitto_will_set(mosq_, settings_.will_topic.c_str(), 7, "offline", 1, true);
  last_tls_error_.clear();
  const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                         settings_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    lost(reason(rc, errno));
    return;
  }
  connecting_ = true;
  misc_at_ = clock_.now() + kConnectTimeoutNs;
}

std::string BrokerLink::reason(int rc, int saved_errno) const {
  if (rc == MOSQ_ERR_ERRNO) {
    // errno may be gone by now: the socket keeps its own error.
    int e = saved_errno;
    if (e == 0 && mosq_ != nullptr && mosquitto_socket(mosq_) >= 0) {
      socklen_t n = sizeof e;
      if (getsockopt(mosquitto_socket(mosq_), SOL_SOCKET, SO_ERROR, &e, &n) != 0) e = 0;
    }
    return e != 0 ? std::strerror(e) : "the broker closed the connection";
  }
  const std::string_view text = mosquitto_strerror(rc);
  if (text.empty() || text == "Unknown error.")
    return "the MQTT library's error " + std::to_string(rc);
  std::string out(text);
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string BrokerLink::tls_failure() const {
  return "TLS with the broker failed" +
         (last_tls_error_.empty() ? std::string() : ": " + last_tls_error_);
}

void BrokerLink::refused(const std::string& why) {
  // At the first connection a refusal is the settings' fault: no retry mends it. Once the
  // broker took us, a refusal is something on the way (a captive portal, a certificate
  // being renewed): tried again with the back-off, and said.
  if (!ever_connected_) {
    if (fatal_.empty()) fatal_ = why;
    return;
  }
  drop_pending_ = true;
  drop_reason_ = why;
}

void BrokerLink::lost(const std::string& why) {
  const bool was_up = connected_;
  reads_held_until_.reset();
  connected_ = false;
  connecting_ = false;
  in_flight_.clear();
  if (closed_ || !fatal_.empty()) return;
  news_ = was_up ? "lost the broker: " + why : "cannot reach the broker: " + why;
  if (was_up) backoff_ = kFirstBackoffNs;
  retry_at_ = clock_.now() + backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoffNs);
}

void BrokerLink::on_connect(struct mosquitto*, void* self, int rc) {
  auto* link = static_cast<BrokerLink*>(self);
  if (rc == 0) {
    link->connecting_ = false;
    link->connected_ = true;
    link->came_up_ = true;
    link->ever_connected_ = true;
    link->backoff_ = kFirstBackoffNs;
    link->news_ = "connected to the broker";
    link->misc_at_ = link->clock_.now();
    if (!link->settings_.listen_topic.empty())
      mosquitto_subscribe(link->mosq_, nullptr, link->settings_.listen_topic.c_str(), 0);
    return;
  }
  // 4: bad user name or password; 5: not authorised. No retry makes them right.
  if (rc == 4 || rc == 5) {
    link->refused(std::string("the broker refused the login: ") + mosquitto_connack_string(rc));
    return;
  }
  link->news_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
}

void BrokerLink::on_disconnect(struct mosquitto*, void* self, int rc) {
  auto* link = static_cast<BrokerLink*>(self);
  const int saved_errno = errno;
  link->drop_pending_ = true;
  link->drop_reason_ = rc == 0 ? "closed" : link->reason(rc, saved_errno);
  if (rc == MOSQ_ERR_TLS) link->refused(link->tls_failure());
}

void BrokerLink::on_publish(struct mosquitto*, void* self, int mid) {
  auto* link = static_cast<BrokerLink*>(self);
  const auto it = std::find_if(link->in_flight_.begin(), link->in_flight_.end(),
                               [mid](const auto& m) { return m.first == mid; });
  if (it == link->in_flight_.end()) return;
  link->acked_.push_back(it->second);
  link->in_flight_.erase(it);
}

void BrokerLink::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
  auto* link = static_cast<BrokerLink*>(self);
  if (m == nullptr || m->topic == nullptr || link->settings_.listen_topic != m->topic) return;
  if (std::string_view(static_cast<const char*>(m->payload),
                       static_cast<std::size_t>(std::max(0, m->payloadlen))) == "online")
    link->heard_online_ = true;
}

void BrokerLink::on_log(struct mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  auto* link = static_cast<BrokerLink*>(self);
  const std::string_view t(text);
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
  const auto reason = t.rfind(':');
  if (t.find("OpenSSL") != std::string_view::npos && reason != std::string_view::npos)
    link->last_tls_error_ = std::string(t.substr(reason + 1));
}

std::uint64_t BrokerLink::publish(const std::string& topic, const std::string& payload,
                                  bool retain) {
  if (!connected_ || mosq_ == nullptr) return 0;
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS) return 0;
  const std::uint64_t ticket = next_ticket_++;
  in_flight_.emplace_back(mid, ticket);
  // Written at once when the socket takes it, so that a message costs no extra wake-up.
  mosquitto_loop_write(mosq_, 1);
  return ticket;
}

void BrokerLink::close() {
  closed_ = true;
  if (mosq_ == nullptr) return;
  if (connected_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_write(mosq_, 1);
  }
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = connecting_ = false;
}

int BrokerLink::poll_fd() const {
  if (mosq_ == nullptr || !(connected_ || connecting_)) return -1;
  if (reads_held_until_ && !mosquitto_want_write(mosq_)) return -1;
  return mosquitto_socket(mosq_);
}

short BrokerLink::poll_events() const {
  short events = reads_held_until_ ? 0 : POLLIN;
  if (mosq_ != nullptr && mosquitto_want_write(mosq_)) events |= POLLOUT;
  return events;
}

void BrokerLink::read_now() {
  if (mosq_ == nullptr || !connected_) return;
  pollfd p{mosquitto_socket(mosq_), POLLIN, 0};
  if (p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
    on_ready(static_cast<short>(p.revents & (POLLIN | POLLHUP | POLLERR)));
}

void BrokerLink::on_ready(short revents) {
  if (mosq_ == nullptr) return;
  int rc = MOSQ_ERR_SUCCESS;
  int saved_errno = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    errno = 0;
    rc = mosquitto_loop_read(mosq_, 1);
    saved_errno = errno;
    if (connected_) reads_held_until_ = clock_.now() + kReadGapNs;
  }
  if (rc == MOSQ_ERR_SUCCESS && (revents & POLLOUT) && !drop_pending_) {
    errno = 0;
    rc = mosquitto_loop_write(mosq_, 1);
    saved_errno = errno;
  }
  if (rc != MOSQ_ERR_SUCCESS && !drop_pending_) {
    drop_pending_ = true;
    drop_reason_ = reason(rc, saved_errno);
    if (rc == MOSQ_ERR_TLS) refused(tls_failure());
  }
  if (drop_pending_) {
    drop_pending_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    lost(drop_reason_);
  }
}

std::optional<process::Nanos> BrokerLink::next_timer() const {
  if (retry_at_) return retry_at_;
  if (mosq_ != nullptr && (connected_ || connecting_))
    return reads_held_until_ ? std::min(*reads_held_until_, misc_at_) : misc_at_;
  return std::nullopt;
}

void BrokerLink::on_timer(process::Nanos now) {
  if (reads_held_until_ && now >= *reads_held_until_) reads_held_until_.reset();
  if (retry_at_ && now >= *retry_at_) {
    attempt();
    return;
  }
  if (mosq_ == nullptr || now < misc_at_) return;
  if (connecting_) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    lost("no answer in time");
    return;
  }
  // Pings as the keep-alive asks; between them, nothing wakes the program.
  const int rc = mosquitto_loop_misc(mosq_);
  if (rc != MOSQ_ERR_SUCCESS || drop_pending_) {
    drop_pending_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    lost(rc == MOSQ_ERR_SUCCESS ? drop_reason_ : reason(rc, errno));
    return;
  }
  misc_at_ = now + std::max<process::Nanos>(1, settings_.keepalive_s / 4) * 1'000 *
                       process::kNanosPerMilli;
}

}  // namespace mqtt

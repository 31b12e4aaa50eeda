#include "web/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "files/io_result.h"
#include "process/clock.h"
#include "web/answer_pool.h"
#include "web/answers.h"
#include "web/clear_answers.h"
#include "web/link_view.h"
#include "web/report_views.h"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The limits, each with its reason.
constexpr std::size_t kMaxConnections = 128;      // a phone or two, a laptop, the benchmarks
constexpr std::size_t kMaxPerPeer = 64;           // one host cannot take all of them
constexpr std::uint32_t kHeaderLimit = 8 * 1024;  // our requests are a few hundred bytes
constexpr auto kRequestTime = 10s;                // to send a whole request header (slow clients)
constexpr auto kWriteTime = 30s;                  // for a peer to take one answer or one event
constexpr auto kStreamKeepAlive = 15s;            // a comment on every stream, so dead ones show up
constexpr unsigned kUserTimeoutMs = 30'000;       // TCP_USER_TIMEOUT: unacknowledged data
constexpr std::size_t kMaxQueued = 256 * 1024;    // events queued for a stream that does not read
constexpr auto kEntryWait = 100ms;                // a record waits this long for its index entry
constexpr auto kLockLook = 300ms;  // after the log is opened, look for the recorder's lock again

// How long an idle connection, a request's look for the recorder and a failed accept wait.
constexpr auto kIdleTime = 10s;   // a keep-alive connection between requests: a browser reopens one
constexpr auto kLockAnswer = 1s;  // a request's "is a recorder there" is this fresh at the most
constexpr auto kAcceptPause = 250ms;  // after an accept fails for want of descriptors or memory

std::int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket, std::string peer)
      : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {}
  ~Session();
  void start(std::uint64_t number) {
    number_ = number;
    read_request();
  }
  void send_event(const std::shared_ptr<const std::string>& event);
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }
  const std::string& peer() const { return peer_; }
  // Opened before every other one the server holds that never showed the token.
  std::uint64_t number() const { return number_; }
  bool showed_token() const { return showed_token_; }
  // The server has closed it to make room and no longer counts it.
  bool dropped = false;

 private:
  void read_request();
  void on_header(beast::error_code ec);
  void refuse(int status, bool log_it, const char* why);
  void write_whole(std::string head, std::string body, bool keep_alive);
  void write_answer(Answer a, bool keep_alive, bool head_only);
  void answer_off_thread(const Decision& d, bool keep_alive, bool head_only);
  void ask_recorder(const Decision& d, bool keep_alive);
  void start_stream(const Answer& a);
  void write_next_event();
  void write_export_piece();
  void send_export_piece();

  Server& server_;
  beast::tcp_stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_{kHeaderLimit + 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::string out_head_;
  std::string out_body_;
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  std::unique_ptr<RunExport> export_;
  AnswerPool::Slot export_slot_;
  bool export_more_ = false;
  std::string piece_;
  std::string chunk_head_;
  char drain_byte_ = 0;
  bool export_keep_alive_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t answered_ = 0;  // requests answered on this connection
  bool showed_token_ = false;
};

class Server {
 public:
  Server(DriveLog& drive, drive::FolderWatch& watch, ServerSetup setup)
      : drive_(drive),
        setup_(std::move(setup)),
        watch_source_(watch),
        acceptor_(io_),
        signals_(io_, SIGTERM, SIGINT),
        watch_(io_, ::dup(watch.fd())),
        settle_timer_(io_),
        lock_timer_(io_),
        ping_timer_(io_),
        accept_timer_(io_) {}

  std::string start();
  void run() { io_.run(); }

  // Session bookkeeping.
  void forget(Session* s, const std::string& peer) {
    if (s->dropped) return;
    streams_.erase(s);
    sessions_.erase(s);
    if (auto it = per_peer_.find(peer); it != per_peer_.end() && --it->second == 0)
      per_peer_.erase(it);
  }
  // With a token to show, the oldest connection (of `peer`, or of anyone) that never showed it
  // is closed to make room; false when there is none.
  bool drop_tokenless(const std::string* peer) {
    if (setup_.rules.token.empty()) return false;
    Session* oldest = nullptr;
    for (Session* s : sessions_)
      if (!s->showed_token() && (peer == nullptr || s->peer() == *peer) &&
          (oldest == nullptr || s->number() < oldest->number()))
        oldest = s;
    if (oldest == nullptr) return false;
    forget(oldest, oldest->peer());
    oldest->dropped = true;
    oldest->close();
    return true;
  }
  void add_stream(Session* s) {
    streams_.insert(s);
    arm_ping();
  }
  void log_once(const std::string& kind, const std::string& peer, const std::string& line) {
    if (logged_.size() < 1024 && logged_.insert(kind + " " + peer).second && setup_.log)
      setup_.log(line);
  }
  const AccessRules& rules() const { return setup_.rules; }
  DriveLog& drive() { return drive_; }
  PlotCache& plots() { return plots_; }
  AnswerPool& pool() { return pool_; }
  ClearQuestions& clear_questions() { return clear_questions_; }
  const std::string& clear_socket() const { return setup_.clear_socket; }
  // One clear on its way to the recorder at a time, from all sessions.
  bool clearing = false;
  void log(const std::string& line) {
    if (setup_.log) setup_.log(line);
  }
  std::shared_ptr<const std::string> state_event() {
    std::string data;
    append_latest_json(data, drive_, wall_us(), true);
    return make_event("state", data);
  }

 private:
  static std::shared_ptr<const std::string> make_event(std::string_view name,
                                                       const std::string& data) {
    auto e = std::make_shared<std::string>();
    e->reserve(data.size() + 32);
    e->append("event: ");
    e->append(name);
    e->append("\ndata: ");
    e->append(data);
    e->append("\n\n");
    return e;
  }
  void broadcast(const std::shared_ptr<const std::string>& e) {
    // A session may drop itself while being sent to: go over a copy.
    const std::vector<Session*> now(streams_.begin(), streams_.end());
    for (Session* s : now)
      if (streams_.count(s) != 0) s->send_event(e);
  }
  void accept();
  void watch();
  void watch_pool();
  void on_folder_events(const drive::FolderNews& w);
  void publish(const DriveLog::Update& u);

 public:
  // Looks for the recorder's lock again and tells the streams when that changed.
  // `fresh`: look now; otherwise an answer younger than kLockAnswer stands (any client may ask).
  void publish_recorder(bool fresh);

 private:
  void arm_ping();
  void stop();
  void accept_later();

  DriveLog& drive_;
  ServerSetup setup_;
  drive::FolderWatch& watch_source_;
  // The sessions' bookkeeping comes before io_, so it outlives the handlers io_ destroys (each
  // holds a session that forgets itself when it goes).
  std::set<Session*> sessions_;
  std::set<Session*> streams_;
  std::map<std::string, std::size_t> per_peer_;
  std::unordered_set<std::string> logged_;
  PlotCache plots_;
  ClearQuestions clear_questions_;
  bool stopping_ = false;
  bool settle_armed_ = false;
  bool ping_armed_ = false;
  std::uint64_t accepted_ = 0;
  std::chrono::steady_clock::time_point recorder_looked_{};
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::posix::stream_descriptor watch_;
  asio::steady_timer settle_timer_;
  asio::steady_timer lock_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer accept_timer_;
  asio::posix::stream_descriptor pool_watch_{io_};
  // Last, so destroyed first: its workers end before anything a finished job refers to.
  AnswerPool pool_;
  friend class Session;
};

Session::~Session() {
  server_.forget(this, peer_);
}

void Session::read_request() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(0);
  stream_.expires_after(answered_ == 0 ? kRequestTime : kIdleTime);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void Session::refuse(int status, bool log_it, const char* why) {
  if (log_it) server_.log_once(why, peer_, std::string("refused ") + why + " from " + peer_);
  Answer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  std::string body = std::string(reason_phrase(status)) + "\n";
  write_whole(head_text(a, false, static_cast<long long>(body.size())), std::move(body), false);
}

void Session::on_header(beast::error_code ec) {
  if (ec == http::error::header_limit)
    return refuse(431, true, "a request whose header is over 8 KiB");
  if (ec == beast::error::timeout) {
    // A browser keeps a connection open after its requests: that idling is no slow client.
    if (answered_ > 0 && buffer_.size() == 0 && !parser_->got_some()) return close();
    server_.log_once("slow", peer_,
                     "closed a connection that sent no request in time from " + peer_);
    return close();
  }
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
    return close();
  if (ec) return refuse(400, true, "a request that is not HTTP");
  const auto& req = parser_->get();
  ++answered_;
  RequestFraming framing;
  framing.host_fields = req.count(http::field::host);
  framing.transfer_encoding_fields = req.count(http::field::transfer_encoding);
  if (const auto te = req.find(http::field::transfer_encoding); te != req.end())
    framing.transfer_encoding = std::string_view(te->value().data(), te->value().size());
  if (!framing_ok(framing))
    return refuse(400, true, "a request whose end or host is not clear (Transfer-Encoding, Host)");
  const std::string_view method(req.method_string().data(), req.method_string().size());
  const std::string_view target(req.target().data(), req.target().size());
  const auto host = req.find(http::field::host);
  const auto cookie = req.find(http::field::cookie);
  const auto origin = req.find(http::field::origin);
  const auto value = [&](auto it) {
    return it == req.end() ? std::string_view()
                           : std::string_view(it->value().data(), it->value().size());
  };
  const Decision d =
      decide(method, target, value(host), value(cookie), server_.rules(), value(origin));
  if (d.verdict == Verdict::forbidden)
    server_.log_once("clear", peer_,
                     "refused a clear without the token or from another site's page, from " +
                         peer_);
  if (d.verdict == Verdict::bad_host)
    server_.log_once("host", peer_, "refused a request for another host name from " + peer_);
  if (d.verdict == Verdict::unauthorised)
    server_.log_once("token", peer_, "refused a request without the token from " + peer_);
  if (d.verdict == Verdict::serve || d.verdict == Verdict::redirect ||
      d.verdict == Verdict::not_found)
    showed_token_ = true;
  // A request that came with a body is answered and the connection closed: the body is not read.
  const bool has_body = req.has_content_length() || req.chunked();
  // A refused peer is closed: one without the token keeps no slot by repeating itself.
  const bool keep_alive = req.keep_alive() && !has_body && d.verdict != Verdict::bad_method &&
                          d.verdict != Verdict::bad_host && d.verdict != Verdict::unauthorised;
  const bool head_only = method == "HEAD";
  // "Whether a recorder holds the lock now": looked up for the answers that say so.
  if (d.verdict == Verdict::serve &&
      (d.route.kind == RouteKind::latest || d.route.kind == RouteKind::page))
    server_.publish_recorder(false);
  if (d.verdict == Verdict::serve &&
      (d.route.kind == RouteKind::run_plot || d.route.kind == RouteKind::run_lanes ||
       d.route.kind == RouteKind::run_moment))
    return answer_off_thread(d, keep_alive, head_only);
  if (d.verdict == Verdict::serve && d.route.kind == RouteKind::clear_question) {
    return write_answer(clear_question_answer(server_.drive(), server_.clear_questions(),
                                              process::MonotonicClock().now(), wall_us()),
                        keep_alive, head_only);
  }
  if (d.verdict == Verdict::serve && d.route.kind == RouteKind::clear)
    return ask_recorder(d, keep_alive);
  Answer a = answer(d, server_.drive(), wall_us(), server_.plots(), server_.rules().token);
  switch (a.kind) {
    case Answer::Kind::whole:
      return write_answer(std::move(a), keep_alive, head_only);
    case Answer::Kind::event_stream:
      if (head_only) return write_whole(head_text(a, false, 0), "", false);
      return start_stream(a);
    case Answer::Kind::run_export: {
      std::string head = head_text(a, keep_alive && !head_only, -1);
      if (head_only) return write_whole(std::move(head), "", false);
      const std::optional<RunSummary> run = server_.drive().run(a.run);
      if (!run) return refuse(404, false, "");
      export_slot_ = server_.pool().reserve();
      if (!export_slot_)
        return write_answer(busy_answer(AnswerPool::kRetryAfterSeconds), keep_alive, false);
      export_ = std::make_unique<RunExport>(server_.drive().files(), *run, a.format);
      export_keep_alive_ = keep_alive;
      out_head_ = std::move(head);
      stream_.expires_after(kWriteTime);
      asio::async_write(stream_, asio::buffer(out_head_),
                        [self = shared_from_this()](beast::error_code e, std::size_t) {
                          if (e) return self->close();
                          self->write_export_piece();
                        });
      return;
    }
  }
}

void Session::write_whole(std::string head, std::string body, bool keep_alive) {
  out_head_ = std::move(head);
  out_body_ = std::move(body);
  stream_.expires_after(kWriteTime);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(out_head_), asio::buffer(out_body_)};
  asio::async_write(stream_, buffers,
                    [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                      if (ec || !keep_alive) return self->close();
                      self->read_request();
                    });
}

void Session::write_answer(Answer a, bool keep_alive, bool head_only) {
  const auto length = static_cast<long long>(a.body.size());
  std::string head = head_text(a, keep_alive, length);
  if (head_only) a.body.clear();
  write_whole(std::move(head), std::move(a.body), keep_alive);
}

// The picture or the moment is worked out by the pool; the session waits for it without
// holding up anyone else.
void Session::answer_off_thread(const Decision& d, bool keep_alive, bool head_only) {
  std::variant<Answer, RunJob> p = prepare_run_answer(d, server_.drive(), server_.plots());
  if (Answer* now = std::get_if<Answer>(&p))
    return write_answer(std::move(*now), keep_alive, head_only);
  auto slot = std::make_shared<AnswerPool::Slot>(server_.pool().reserve());
  if (!*slot) {
    server_.log_once("busy", peer_,
                     "asked " + peer_ + " to come back: " +
                         std::to_string(AnswerPool::kMaxAnswers) + " answers are being made");
    return write_answer(busy_answer(AnswerPool::kRetryAfterSeconds), keep_alive, head_only);
  }
  auto job = std::make_shared<RunJob>(std::move(std::get<RunJob>(p)));
  server_.pool().submit([job] { job->work(); },
                        [self = shared_from_this(), job, slot, keep_alive, head_only] {
                          keep_picture(*job, self->server_.plots());
                          *slot = AnswerPool::Slot();
                          self->write_answer(std::move(job->answer), keep_alive, head_only);
                        });
}

// The recorder is asked by the pool (the answer comes once the next replies have told, a second
// or so); the session waits for it without holding up anyone else.
void Session::ask_recorder(const Decision& d, bool keep_alive) {
  std::variant<Answer, ClearJob> p =
      prepare_clear(d.route, server_.clear_questions(), server_.clear_socket(),
                    process::MonotonicClock().now(), wall_us());
  if (Answer* now = std::get_if<Answer>(&p)) return write_answer(std::move(*now), keep_alive, false);
  if (server_.clearing) return write_answer(clear_busy_answer(), keep_alive, false);
  auto slot = std::make_shared<AnswerPool::Slot>(server_.pool().reserve());
  if (!*slot) return write_answer(busy_answer(AnswerPool::kRetryAfterSeconds), keep_alive, false);
  server_.clearing = true;
  auto job = std::make_shared<ClearJob>(std::move(std::get<ClearJob>(p)));
  server_.pool().submit([job] { job->work(); },
                        [self = shared_from_this(), job, slot, keep_alive] {
                          *slot = AnswerPool::Slot();
                          Server& server = self->server_;
                          server.clearing = false;
                          Answer a = clear_outcome_answer(*job, server.clear_questions(),
                                                          process::MonotonicClock().now(),
                                                          wall_us());
                          server.log("asked the recorder to clear the codes of record " +
                                     std::to_string(job->request.record) + " for " +
                                     self->peer_ + ": " +
                                     (job->exchange.answered ? job->exchange.line
                                                             : "no answer (" +
                                                                   files::os_reason(
                                                                       job->exchange.error) +
                                                                   ")"));
                          self->write_answer(std::move(a), keep_alive, false);
                        });
}

// Each piece of a download is read and formatted by the pool, then sent from here.
void Session::write_export_piece() {
  server_.pool().submit([this] { export_more_ = export_->next(piece_); },
                        [self = shared_from_this()] { self->send_export_piece(); });
}

void Session::send_export_piece() {
  const bool more = export_more_;
  if (!more) {
    // The run shrank while it was sent: no last chunk, so the client sees it is incomplete.
    const bool cut = export_->cut();
    export_.reset();
    export_slot_ = AnswerPool::Slot();
    if (cut) return close();
    out_head_ = "0\r\n\r\n";
    stream_.expires_after(kWriteTime);
    asio::async_write(stream_, asio::buffer(out_head_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->export_keep_alive_) return self->close();
                        self->read_request();
                      });
    return;
  }
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece_.size());
  chunk_head_.assign(size, static_cast<std::size_t>(n));
  piece_.append("\r\n");
  stream_.expires_after(kWriteTime);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(chunk_head_), asio::buffer(piece_)};
  asio::async_write(stream_, buffers,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->close();
                      self->write_export_piece();
                    });
}

void Session::start_stream(const Answer& a) {
  streaming_ = true;
  // The browser reconnects after 2 s when the stream breaks; the page also watches for it.
  auto head = std::make_shared<std::string>(head_text(a, true, 0) + "retry: 2000\n\n");
  server_.add_stream(this);
  // The head goes through the same queue as the events, and no broadcast can run between these
  // lines, so it is sent first.
  send_event(head);
  send_event(server_.state_event());
  // A stream's peer sends nothing more: a read that ends shows it has gone.
  stream_.socket().async_read_some(asio::buffer(&drain_byte_, 1),
                                   [self = shared_from_this()](beast::error_code, std::size_t) {
                                     // Neither the error nor the byte is looked at: a stray byte
                                     // ends the stream too. Leaving streams_ first keeps
                                     // broadcasts away while another handler still holds the
                                     // session. The read uses the bare socket, so the write
                                     // deadline of stream_ does not cover it.
                                     self->server_.streams_.erase(self.get());
                                     self->close();
                                   });
}

// Does not wait for the peer: the event joins the queue, and a write starts only if none is
// running, as that write's handler takes the next. A slow peer's queue grows to 256 KiB at most;
// the event that would pass it closes the stream.
void Session::send_event(const std::shared_ptr<const std::string>& event) {
  if (queued_bytes_ + event->size() > kMaxQueued) {
    server_.log_once("stream", peer_, "closed an event stream that does not read from " + peer_);
    server_.streams_.erase(this);
    return close();
  }
  queue_.push_back(event);
  queued_bytes_ += event->size();
  if (!writing_) write_next_event();
}

void Session::write_next_event() {
  if (queue_.empty()) {
    writing_ = false;
    // An idle stream must not be ended by the last write's deadline.
    stream_.expires_never();
    return;
  }
  writing_ = true;
  stream_.expires_after(kWriteTime);
  asio::async_write(stream_, asio::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->server_.streams_.erase(self.get());
                        return self->close();
                      }
                      self->queued_bytes_ -= self->queue_.front()->size();
                      self->queue_.pop_front();
                      self->write_next_event();
                    });
}

std::string Server::start() {
  beast::error_code ec;
  const auto address = asio::ip::make_address(setup_.listen.host, ec);
  if (ec) return "bad address '" + setup_.listen.host + "'";
  const tcp::endpoint at(address, setup_.listen.port);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  // "::" serves both families, as the addresses it prints (and takes in Host) are of both; any
  // other IPv6 address serves only itself.
  if (!ec && at.protocol() == tcp::v6())
    acceptor_.set_option(asio::ip::v6_only(!address.is_unspecified()), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  const std::string where =
      (setup_.listen.v6 ? "[" + setup_.listen.host + "]" : setup_.listen.host) + ":" +
      std::to_string(setup_.listen.port);
  if (ec) return "cannot listen on " + where + ": " + ec.message();
  setup_.rules.port = acceptor_.local_endpoint().port();
  if (setup_.on_listening) setup_.on_listening(setup_.rules.port);
  signals_.async_wait([this](beast::error_code e, int) {
    if (!e) stop();
  });
  accept();
  watch();
  if (pool_.notify_fd() >= 0) {
    pool_watch_.assign(::dup(pool_.notify_fd()), ec);
    if (!ec) watch_pool();
  }
  return "";
}

void Server::stop() {
  stopping_ = true;
  beast::error_code ec;
  acceptor_.close(ec);
  watch_.close(ec);
  pool_watch_.close(ec);
  settle_timer_.cancel();
  lock_timer_.cancel();
  ping_timer_.cancel();
  accept_timer_.cancel();
  const std::vector<Session*> all(sessions_.begin(), sessions_.end());
  for (Session* s : all) s->close();
  streams_.clear();
}

void Server::accept_later() {
  accept_timer_.expires_after(kAcceptPause);
  accept_timer_.async_wait([this](beast::error_code ec) {
    if (!ec && !stopping_) accept();
  });
}

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    // Out of descriptors or memory, the connection stays queued and a new try fails at once:
    // wait a moment instead of spinning, as sessions that end give some back.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec.value() == ENFILE) {
      log_once("accept", "", "cannot take a connection now: " + ec.message());
      return accept_later();
    }
    if (!ec) {
      beast::error_code e;
      auto address = socket.remote_endpoint(e).address();
      // An IPv4 peer of the "::" socket is counted and named as the IPv4 peer it is.
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      const std::string peer = address.to_string();
      if (sessions_.size() >= kMaxConnections && !drop_tokenless(nullptr)) {
        log_once("full", "",
                 "refused connections: " + std::to_string(kMaxConnections) +
                     " are open (the first refused from " + peer + ")");
      } else if (per_peer_[peer] >= kMaxPerPeer && !drop_tokenless(&peer)) {
        log_once("peer", peer,
                 "refused connections from " + peer + ": it has " + std::to_string(kMaxPerPeer) +
                     " open");
      } else {
        socket.set_option(tcp::no_delay(true), e);
        socket.set_option(asio::socket_base::keep_alive(true), e);
        const unsigned timeout = kUserTimeoutMs;
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout,
                     sizeof timeout);
        ++per_peer_[peer];
        auto s = std::make_shared<Session>(*this, std::move(socket), peer);
        sessions_.insert(s.get());
        s->start(++accepted_);
      }
      if (auto it = per_peer_.find(peer); it != per_peer_.end() && it->second == 0)
        per_peer_.erase(it);
    }
    accept();
  });
}

// The wait only says that the descriptor is readable. read_events() must empty the queue before
// the next wait, which would otherwise end at once.
void Server::watch() {
  watch_.async_wait(asio::posix::stream_descriptor::wait_read, [this](beast::error_code ec) {
    if (ec || stopping_) return;
    on_folder_events(watch_source_.read_events());
    watch();
  });
}

void Server::watch_pool() {
  pool_watch_.async_wait(asio::posix::stream_descriptor::wait_read, [this](beast::error_code ec) {
    if (ec || stopping_) return;
    pool_.run_done();
    watch_pool();
  });
}

void Server::on_folder_events(const drive::FolderNews& w) {
  if (w.names_changed || w.overflow) drive_.find_files();
  // The recorder's view of the link changed: replies may have stopped, with no new record.
  if ((w.link_changed || w.overflow) && !streams_.empty()) {
    std::string data;
    append_link_json(data, drive_);
    broadcast(make_event("link", data));
  }
  if (w.log_written || w.names_changed || w.overflow) publish(drive_.refresh());
  // The recorder opens the log before it takes the lock: look again a moment later.
  if (w.opened || w.closed || w.names_changed) {
    publish_recorder(true);
    lock_timer_.expires_after(kLockLook);
    lock_timer_.async_wait([this](beast::error_code ec) {
      if (!ec) publish_recorder(true);
    });
  } else if (!drive_.recording() && w.log_written) {
    publish_recorder(false);
  }
  if (drive_.waiting() && !settle_armed_) {
    settle_armed_ = true;
    settle_timer_.expires_after(kEntryWait);
    settle_timer_.async_wait([this](beast::error_code ec) {
      settle_armed_ = false;
      if (!ec) publish(drive_.settle());
    });
  }
}

// Forty records in one look still give one state event, with the latest record. The runs event
// carries no list, only that it changed.
void Server::publish(const DriveLog::Update& u) {
  if (u.records_added > 0 && !streams_.empty()) broadcast(state_event());
  if (u.runs_changed && !streams_.empty()) broadcast(make_event("runs", "{}"));
}

void Server::publish_recorder(bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (!fresh && now - recorder_looked_ < kLockAnswer) return;
  recorder_looked_ = now;
  if (!drive_.recheck_recorder() || streams_.empty()) return;
  std::string data;
  append_recorder_json(data, drive_.recording());
  broadcast(make_event("recorder", data));
}

// One timer serves all streams. It stops by itself when streams_ is empty, and add_stream() starts
// it again; a stream that joins midway gets its first ping sooner than 15 seconds.
void Server::arm_ping() {
  if (ping_armed_ || stopping_) return;
  ping_armed_ = true;
  ping_timer_.expires_after(kStreamKeepAlive);
  ping_timer_.async_wait([this](beast::error_code ec) {
    ping_armed_ = false;
    if (ec || streams_.empty()) return;
    static const auto ping = std::make_shared<const std::string>("event: ping\ndata: \n\n");
    broadcast(ping);
    arm_ping();
  });
}

}  // namespace

std::string serve(DriveLog& drive, drive::FolderWatch& watch, ServerSetup setup) {
  Server server(drive, watch, std::move(setup));
  if (std::string error = server.start(); !error.empty()) return error;
  server.run();
  return "";
}

}  // namespace web

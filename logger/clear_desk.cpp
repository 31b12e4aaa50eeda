#include "logger/clear_desk.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "clearing/clear_log.h"
#include "process/clock.h"
#include "process/language.h"

namespace logger {
namespace {

using clearing::ClearAnswer;
using clearing::Outcome;
using process::tr;

// "14:02:31" in the local zone, as the journal's other lines give times.
std::string local_clock(std::int64_t wall_us) {
  const time_t t = static_cast<time_t>(wall_us / 1'000'000);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return "?";
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// `text` with its first "%s" replaced by `value`.
std::string with(std::string text, const std::string& value) {
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::optional<ClearAnswer> refusal(const clearing::ClearRequest& request, const SoundReport& latest,
                                   process::Nanos now) {
  if (latest.record == 0 || now - latest.at > clearing::kFreshReply) {
    ClearAnswer a;
    a.outcome = Outcome::kNoReply;
    a.time_us = latest.record == 0 ? 0 : latest.wall_us;
    return a;
  }
  // The same report: a record of the stretch that has held these very bytes, up to the latest.
  if (request.record < latest.since || request.record > latest.record ||
      request.frame != latest.frame) {
    ClearAnswer a;
    a.outcome = Outcome::kNewer;
    a.record = latest.record;
    a.frame = latest.frame;
    return a;
  }
  return std::nullopt;
}

std::string outcome_text(const ClearAnswer& a) {
  const std::string at = local_clock(a.time_us);
  switch (a.outcome) {
    case Outcome::kCleared:
      return with(tr("geloescht um %s und geprueft: kein Code mehr gespeichert"), at) +
             (a.codes > 0 ? with(tr(" (%s weg)"), std::to_string(a.codes)) : "");
    case Outcome::kStillStored:
      return with(with(tr("geloescht um %s, aber noch gespeichert: %s Codes"), at),
                  std::to_string(a.codes));
    case Outcome::kUnchecked:
      return with(tr("geloescht um %s; keine gueltige Antwort kam, es zu pruefen"), at);
    case Outcome::kNoReply:
      return a.time_us == 0 ? tr("abgelehnt: noch keine gueltige Antwort in dieser Aufnahme")
                            : with(tr("abgelehnt: keine gueltige Antwort seit %s"), at);
    case Outcome::kNewer:
      return with(tr("abgelehnt: der Bericht hat sich geaendert; der neueste ist Datensatz %s"),
                  std::to_string(a.record));
    case Outcome::kUnrecorded:
      return with(tr("abgelehnt: der Bericht vor dem Loeschen kann nicht aufbewahrt werden: %s"),
                  a.why);
    case Outcome::kBusy:
      return tr("abgelehnt: eine andere Anfrage laeuft");
    case Outcome::kAnotherUser:
      return tr("abgelehnt: ein anderer Benutzer");
    case Outcome::kMalformed:
      return tr("abgelehnt: keine Anfrage");
    case Outcome::kTooLong:
      return tr("abgelehnt: Anfrage zu lang");
    case Outcome::kTooSlow:
      return tr("abgelehnt: Anfrage zu langsam (keine ganze Zeile in 2 s)");
    case Outcome::kEnded:
      return tr("die Aufnahme endete, bevor geloescht wurde");
  }
  return "";
}

ClearDeskOptions clear_desk_options_from_environment() {
  ClearDeskOptions d;
  d.folder = clearing::socket_directory(std::getenv("RUNTIME_DIRECTORY"),
                                        std::getenv("XDG_RUNTIME_DIR"));
  d.clear_log_dir =
      clearing::clear_log_directory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  d.uid = ::geteuid();
  d.gid = ::getegid();
  return d;
}

ClearDesk::ClearDesk(process::HostLoop& loop, ClearDeskOptions options)
    : loop_(loop), options_(std::move(options)) {
  for (Slot& s : slots_) s.desk = this;
}

ClearDesk::~ClearDesk() { close_socket(); }

void ClearDesk::close_socket() {
  for (Slot& s : slots_) {
    loop_.remove(s);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.reading = false;
  }
  loop_.remove(listener_);
  if (listener_.fd >= 0) ::close(listener_.fd);
  listener_.fd = -1;
  // Only the socket we made: another datrak's, made since, stays.
  struct stat st {};
  if (bound_ && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == bound_inode_)
    (void)::unlink(path_.c_str());
  bound_ = false;
}

std::string ClearDesk::path() const { return options_.folder + "/" + clearing::kSocketName; }

std::int64_t ClearDesk::wall_now() const {
  return options_.wall_clock ? options_.wall_clock() : process::realtime_micros();
}

bool ClearDesk::open() {
  if (options_.folder.empty()) {
    if (!options_.quiet_start)
      options_.journal(tr("keine Loeschanfragen: weder RUNTIME_DIRECTORY noch XDG_RUNTIME_DIR "
                          "nennt einen Ordner fuer den Socket"));
    return false;
  }
  path_ = path();
  const clearing::Listening l = clearing::listen_local(options_.folder, path_);
  if (l.fd < 0) {
    if (!options_.quiet_start)
      options_.journal(with(tr("keine Loeschanfragen: %s"), path_ + ": " + l.reason));
    return false;
  }
  listener_.fd = l.fd;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    bound_ = true;
    bound_inode_ = st.st_ino;
  }
  loop_.add(listener_);
  for (Slot& s : slots_) loop_.add(s);
  if (!options_.quiet_start) options_.journal(with(tr("Loeschanfragen auf %s"), path_));
  return true;
}

std::string ClearDesk::who(const clearing::Peer& p) const {
  const passwd* pw = ::getpwuid(p.uid);
  return "uid " + std::to_string(p.uid) + (pw ? " (" + std::string(pw->pw_name) + ")" : "") +
         ", pid " + std::to_string(p.pid);
}

void ClearDesk::Listener::on_ready(short /*revents*/) { desk_.accept_waiting(); }

void ClearDesk::accept_waiting() {
  for (;;) {
    const int fd = clearing::accept_local(listener_.fd);
    if (fd < 0) return;  // none waiting (or the peer went already)
    const std::optional<clearing::Peer> peer = clearing::peer_of(fd);
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.fd < 0) slot = &s;
    Slot refused;  // the answer of a connection given no place
    refused.fd = fd;
    refused.peer = peer.value_or(clearing::Peer{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)});
    if (!peer || !clearing::peer_allowed(*peer, options_.uid, options_.gid)) {
      ClearAnswer a;
      a.outcome = Outcome::kAnotherUser;
      a.uid = peer ? peer->uid : static_cast<std::uint32_t>(-1);
      answer(refused, a, who(refused.peer));
      continue;
    }
    if (!slot) {
      ClearAnswer a;
      a.outcome = Outcome::kBusy;
      answer(refused, a, who(refused.peer));
      continue;
    }
    slot->fd = fd;
    slot->peer = *peer;
    slot->reading = true;
    slot->used = 0;
    slot->deadline = loop_.clock().now() + clearing::kRequestTime;
  }
}

void ClearDesk::Slot::on_ready(short revents) {
  while (reading) {
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // The peer went before its line was whole: nobody to answer.
      desk->options_.journal(with(tr("Loeschanfrage von %s"), desk->who(peer)) +
                             tr(": der Absender ging, bevor seine Anfrage ganz war"));
      desk->close_slot(*this);
      return;
    }
    const std::string_view got(buffer.data() + used, static_cast<std::size_t>(n));
    const std::size_t end = got.find('\n');
    used += static_cast<std::size_t>(n);
    if (end != std::string_view::npos) {
      reading = false;
      desk->line_came(*this, std::string_view(buffer.data(), used - got.size() + end));
      return;
    }
    if (used == buffer.size()) {
      reading = false;
      ClearAnswer a;
      a.outcome = Outcome::kTooLong;
      desk->answer(*this, a, desk->who(peer));
      return;
    }
  }
  (void)revents;
}

void ClearDesk::Slot::on_timer(process::Nanos now) {
  if (!reading || now < deadline) return;
  reading = false;
  ClearAnswer a;
  a.outcome = Outcome::kTooSlow;
  desk->answer(*this, a, desk->who(peer));
}

void ClearDesk::line_came(Slot& slot, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<clearing::ClearRequest> request = clearing::parse_request(line);
  const std::string from = who(slot.peer);
  ClearAnswer a;
  if (!request) {
    a.outcome = Outcome::kMalformed;
    answer(slot, a, from);
    return;
  }
  const std::string about = from + with(tr(", fuer Datensatz %s"), std::to_string(request->record));
  if (stage_ != Stage::kIdle) {
    a.outcome = Outcome::kBusy;
    answer(slot, a, about);
    return;
  }
  stage_ = Stage::kWaiting;
  active_ = &slot;
  request_ = *request;
  about_ = about;
}

void ClearDesk::answer(Slot& slot, const ClearAnswer& a, const std::string& about,
                       const std::string& after) {
  const std::string line = clearing::answer_line(a);
  // A short line into an empty local socket: it is taken whole or the peer is gone.
  (void)::send(slot.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  options_.journal(with(tr("Loeschanfrage von %s"), about) + ": " + outcome_text(a) + after);
  close_slot(slot);
}

void ClearDesk::close_slot(Slot& slot) {
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
  slot.reading = false;
  slot.used = 0;
}

void ClearDesk::after_poll(const std::optional<aldl::Message4Frame>& sound, std::uint64_t record,
                           std::int64_t wall_us, std::uint32_t poll, bool judged,
                           process::Nanos now) {
  if (sound) {
    if (latest_.record == 0 || *sound != latest_.frame) latest_.since = record;
    latest_.record = record;
    latest_.frame = *sound;
    latest_.at = now;
    latest_.wall_us = wall_us;
    latest_.poll = poll;
  }
  if (stage_ != Stage::kChecking || !judged) return;
  check_.poll(sound, now);
  ClearAnswer a;
  a.time_us = sent_us_;
  switch (check_.stage()) {
    case clearing::ClearCheck::Stage::kGone:
      a.outcome = Outcome::kCleared;
      a.codes = check_.codes();
      break;
    case clearing::ClearCheck::Stage::kStillStored:
      a.outcome = Outcome::kStillStored;
      a.codes = check_.codes();
      break;
    case clearing::ClearCheck::Stage::kNoReply:
      a.outcome = Outcome::kUnchecked;
      break;
    default:
      return;  // still waiting for the replies to tell
  }
  stage_ = Stage::kIdle;
  Slot* slot = std::exchange(active_, nullptr);
  answer(*slot, a, about_, kept_);
}

bool ClearDesk::between_polls(process::Nanos now, const std::function<void()>& send_clear) {
  if (stage_ != Stage::kWaiting) return false;
  Slot* slot = active_;
  if (const std::optional<ClearAnswer> no = refusal(request_, latest_, now)) {
    stage_ = Stage::kIdle;
    active_ = nullptr;
    answer(*slot, *no, about_);
    return false;
  }
  // The report goes on record before anything is sent, as dtcview keeps it.
  const clearing::ClearRecord kept = clearing::record_before_clear(
      options_.clear_log_dir, latest_.frame, latest_.wall_us, latest_.poll);
  kept_ = kept.stored ? with(tr("; der Bericht davor liegt in %s"), kept.path)
                      : with(tr("; ohne Bericht davor gesendet, wie verlangt: %s"),
                             kept.path + ": " + kept.reason);
  if (!kept.stored && !request_.unrecorded_ok) {
    ClearAnswer a;
    a.outcome = Outcome::kUnrecorded;
    a.why = kept.path + ": " + kept.reason;
    stage_ = Stage::kIdle;
    active_ = nullptr;
    answer(*slot, a, about_);
    return false;
  }
  send_clear();
  sent_us_ = wall_now();
  check_.start(latest_.frame, loop_.clock().now());
  stage_ = Stage::kChecking;
  return true;
}

void ClearDesk::end() {
  if (stage_ != Stage::kIdle && active_) answer_ended();
  // The program ends without unwinding (the exit chain): the socket goes with the recording.
  close_socket();
}

void ClearDesk::answer_ended() {
  ClearAnswer a;
  // Frames that went out stay sent: only the check is cut short.
  a.outcome = stage_ == Stage::kChecking ? Outcome::kUnchecked : Outcome::kEnded;
  a.time_us = sent_us_;
  stage_ = Stage::kIdle;
  answer(*std::exchange(active_, nullptr), a, about_);
}

}  // namespace logger

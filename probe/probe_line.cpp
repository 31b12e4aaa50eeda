#include "probe/probe_line.h"

#include <algorithm>
#include <utility>

namespace probe {

ProbeLine::ProbeLine(process::HostLoop& loop, serial::SerialPort::Report report,
                     std::string program_name)
    : loop_(loop),
      // Each read is timed when it happens (the probe's waits watch the line all the time), so
      // reply times are exact to the driver's delivery. A run is short; the wakeups per byte
      // cost nothing that matters.
      port_([this](std::uint8_t b) { heard(b); }, std::move(program_name),
            serial::SerialSyscalls::real(), std::move(report), &loop.clock()),
      keys_(loop),
      link_(*this, receiver_, keys_) {
  loop_.add(port_);
}

ProbeLine::~ProbeLine() {
  close();
  loop_.remove(port_);
}

bool ProbeLine::open(const std::string& path) {
  return port_.open(path);
}

std::string ProbeLine::without_retry_promise(std::string line) {
  constexpr std::string_view kPromise = "; trying again at each poll";
  if (line.ends_with(kPromise)) line.resize(line.size() - kPromise.size());
  return line;
}

void ProbeLine::heard(std::uint8_t b) {
  last_heard_at_ = loop_.clock().now();
  receiver_.receive_byte(b);
  if (recording_ && recording_->heard.size() < kMaxHeard)
    recording_->heard.push_back({b, loop_.clock().now()});
}

void ProbeLine::send_bytes(std::span<const std::uint8_t> bytes) {
  if (!port_.is_open()) {
    if (recording_) recording_->line_open = false;
    return;
  }
  port_.send(bytes);
  if (!recording_) return;
  recording_->sent.insert(recording_->sent.end(), bytes.begin(), bytes.end());
  recording_->request_sent_at = now();  // the last send of a probe is the request
  if (!port_.is_open()) recording_->line_open = false;
}

bool ProbeLine::wait_until(const Done& done, aldl::Nanos deadline) {
  if (loop_.wait_until([&] { return done(now()); }, deadline)) return true;
  // Bytes already read when the deadline came still count, one at a time.
  while (port_.deliver_one()) {
    if (done(now())) return true;
  }
  return done(now());
}

std::optional<aldl::ProbeRecord> ProbeLine::probe() {
  aldl::ProbeRecord record;
  record.heard.reserve(kMaxHeard);
  record.sent.reserve(16);
  port_.retry_open();
  wait_for_quiet();
  // What the line carried before this probe belongs to no probe.
  port_.discard_input();
  recording_ = &record;
  if (port_.is_open()) mode9_owed_ = true;
  link_.poll_message4(aldl::kLoggerPollSettings);
  recording_ = nullptr;
  if (!port_.is_open()) record.line_open = false;
  if (loop_.interrupt_pending()) return std::nullopt;
  return record;
}

std::optional<aldl::Message4Frame> ProbeLine::reply() const {
  if (receiver_.write_index() < aldl::kMessage4Length) return std::nullopt;
  return receiver_.frame_copy();
}

void ProbeLine::wait_for_quiet() {
  // Silence counts from now: bytes still in the driver have not been seen yet.
  port_.discard_input();
  last_heard_at_ = std::max(last_heard_at_, now());
  const aldl::Nanos give_up = now() + kMaxQuietWait;
  while (port_.is_open() && !loop_.interrupt_pending()) {
    const aldl::Nanos quiet_at = last_heard_at_ + kQuietGap;
    const aldl::Nanos t = now();
    if (t >= quiet_at || t >= give_up) return;
    const aldl::Nanos seen = last_heard_at_;
    loop_.wait_until([&] { return last_heard_at_ != seen || loop_.interrupt_pending(); },
                     std::min(quiet_at, give_up));
  }
}

void ProbeLine::end_probing() {
  if (!mode9_owed_) return;
  mode9_owed_ = false;
  link_.send_frame(aldl::kMode9Frame);
}

void ProbeLine::pause(std::int64_t ms) {
  if (ms <= 0) return;
  const aldl::Nanos until = now() + ms * 1'000'000;
  loop_.wait_until([this] { return loop_.interrupt_pending(); }, until);
}

void ProbeLine::close() {
  end_probing();
  port_.close();
}

}  // namespace probe

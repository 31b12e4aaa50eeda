#include "serial/serial_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "process/exit_chain.h"
#include "serial/own_terminal.h"

namespace serial {

std::string device_for_port(const aldl::ComPortSetting& setting, const char* aldl_port_env) {
  if (aldl_port_env && *aldl_port_env) return aldl_port_env;
  return setting.selector == '1' ? "/dev/ttyS0" : "/dev/ttyS1";
}

namespace {

std::string default_program_name() {
  return program_invocation_short_name;
}

}  // namespace

SerialLink::SerialLink(process::HostLoop& loop, aldl::FrameReceiver& receiver, aldl::KeyProbe& keys,
                       SerialLinkOptions options)
    : loop_(loop),
      options_(std::move(options)),
      port_([this, &receiver](std::uint8_t b) { line_byte(receiver, b); },
            options_.program_name.empty() ? default_program_name() : options_.program_name,
            options_.syscalls ? *options_.syscalls : SerialSyscalls::real(), options_.report,
            &loop.clock()),
      link_(*this, receiver, keys),
      self_(std::make_shared<SerialLink*>(this)) {
  exchange_.sent.reserve(kMaxRecordedBytes);
  exchange_.heard.reserve(kMaxRecordedBytes);
  if (!options_.write_label_line) {
    options_.write_label_line = [](std::string_view label) {
      std::fwrite(label.data(), 1, label.size(), stdout);
      std::fputs("\r\n", stdout);
      std::fflush(stdout);
    };
  }
  if (!options_.write_line_end) {
    options_.write_line_end = [] {
      std::fputs("\r\n", stdout);
      std::fflush(stdout);
    };
  }
}

SerialLink::~SerialLink() {
  if (opened_) serial_exit_procedure();
  *self_ = nullptr;
  loop_.remove(port_);
}

void SerialLink::line_byte(aldl::FrameReceiver& receiver, std::uint8_t b) {
  if (drop_line_bytes_) {
    ++dropped_line_bytes_;
    return;
  }
  echo_.receive_byte(b);
  receiver.receive_byte(b);
  if (recording_ && exchange_.heard.size() < kMaxRecordedBytes)
    exchange_.heard.push_back({b, port_.last_read_at()});
}

void SerialLink::send_bytes(std::span<const std::uint8_t> bytes) {
  if (std::ranges::equal(bytes, aldl::kMode8Frame.view())) echo_.expect(bytes);
  if (recording_) {
    if (!port_.is_open()) exchange_.line_open = false;
    for (std::size_t k = 0; k < bytes.size() && exchange_.sent.size() < kMaxRecordedBytes; ++k)
      exchange_.sent.push_back(bytes[k]);
  }
  port_.send(bytes);
  if (recording_) exchange_.request_sent_at = now();  // a poll's last send is the request
}

void SerialLink::select_com_port(char selector) {
  setting_ = aldl::select_com_port(selector);
  device_path_ = device_for_port(setting_, std::getenv("ALDL_PORT"));
  refuse_own_terminal(
      device_path_, options_.program_name.empty() ? default_program_name() : options_.program_name);
  options_.write_label_line(setting_.label);
}

void SerialLink::open_serial_link() {
  if (opened_) return;
  if (device_path_.empty()) device_path_ = device_for_port(setting_, std::getenv("ALDL_PORT"));
  opened_ = true;
  exited_ = false;
  process::install_exit_procedure([self = self_] {
    if (*self) (*self)->serial_exit_procedure();
  });
  loop_.add(port_);
  port_.open(device_path_);
}

bool SerialLink::wait_until(const Done& done, aldl::Nanos deadline) {
  return wait_watching(done, deadline, aldl::LineWatch{});
}

bool SerialLink::wait_watching(const Done& done, aldl::Nanos deadline,
                               const aldl::LineWatch& watch) {
  // While this wait runs, the bytes of a read go to the receiver here, one at a time with the
  // wait's tests between them; afterwards the port hands them over per dispatch again.
  struct Scope {
    SerialPort& port;
    Scope(SerialPort& p, aldl::Nanos from) : port(p) {
      port.set_caller_delivers(true);
      port.unwatch_until(from);
    }
    ~Scope() {
      port.unwatch_until(0);
      port.set_caller_delivers(false);
    }
  };
  // The reply's wait first looks when the replies of this line have been over, not at the
  // earliest end of the reply: a reply that is there is read in one go.
  const bool reply_wait = watch.reply != nullptr && watch.from != aldl::kNever;
  const aldl::Nanos from =
      reply_wait ? std::min(reply_end_.look_at(watch.from), deadline) : watch.from;
  const Scope scope(port_, from);
  int looks = 0;  // tests that found the line watched
  struct Step {
    const Done& done;
    const aldl::LineWatch& watch;
    aldl::Nanos deadline;
    SerialPort& port;
    const process::Clock& clock;
    int& looks;
    bool operator()() const {
      if (port.watched()) ++looks;
      const aldl::Nanos now = clock.now();
      // The wait's last look, once the deadline has passed: what the port holds and what one
      // read finds in the driver now, even where the driver was asked to wake us only for more
      // (VMIN). Those bytes came before this look, most of them before the deadline and the
      // rest in the moment the wakeup took, and nothing tells the two apart: all are tested as
      // of just before the deadline, so a reply coming in at the deadline counts whole and none
      // of it is left for the next poll.
      const bool last_look = now >= deadline && watch.from != aldl::kNever;
      // One reading for the tick test between the bytes of one read: they were all taken from
      // the device at one moment, and handing them over takes microseconds.
      const aldl::Nanos at = last_look ? deadline - 1 : now;
      bool driver_read = !last_look;
      for (;;) {
        if (done(at)) return true;
        if (port.deliver_held()) continue;
        if (driver_read) break;
        driver_read = true;
        if (!port.deliver_one()) break;
      }
      if (last_look) return done(now);
      // About to sleep watching the line: nothing but the missing bytes can end the wait by it.
      if (watch.reply != nullptr && port.watched()) {
        const std::size_t have = watch.reply->write_index();
        port.wake_after(have < aldl::kMessage4Length ? aldl::kMessage4Length - have : 1);
      }
      return false;
    }
  };
  // A wait that does not look at the line (the poll's pause) leaves what came for the next.
  const Step step{done, watch, deadline, port_, loop_.clock(), looks};
  const bool ended = loop_.wait_until(std::cref(step), deadline);
  if (reply_wait && watch.reply->write_index() >= aldl::kMessage4Length)
    reply_end_.learn(watch.from, looks <= 1, port_.last_read_at());
  return ended;
}

void SerialLink::send_frame(const aldl::CommandFrame& frame) {
  link_.send_frame(frame);
}
void SerialLink::busy_pause(std::int32_t n) {
  link_.busy_pause(n);
}
void SerialLink::busy_pause_or_key(std::int32_t n) {
  link_.busy_pause_or_key(n);
}
void SerialLink::console_delay(std::int32_t ms) {
  link_.console_delay(ms);
}

void SerialLink::poll_message4(const aldl::PollSettings& settings) {
  // A line opened anew may be another adapter: its replies' pace is learnt afresh.
  if (opened_ && !exited_ && !port_.is_open() && port_.retry_open()) reply_end_.forget();
  // Every byte that came before this poll belongs before its reset, as it would have on the
  // PC: held here or still in the driver, none of it may pass for this poll's echo or reply.
  while (port_.deliver_one()) {
  }
  exchange_.sent.clear();
  exchange_.heard.clear();
  exchange_.line_open = port_.is_open();
  recording_ = true;
  link_.poll_message4(settings);
  recording_ = false;
  if (!port_.is_open()) exchange_.line_open = false;
}

void SerialLink::serial_exit_procedure() {
  if (!opened_ || exited_) return;
  exited_ = true;
  options_.write_line_end();
  loop_.remove(port_);
  port_.discard_input();
  port_.close();
  if (options_.last_exit_step) options_.last_exit_step();
}

}  // namespace serial

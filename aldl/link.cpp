#include "aldl/link.h"

#include "aldl/busy_pause.h"

namespace aldl {

void Link::pause_for(Nanos length, const LineWatch& watch) {
  if (length <= 0) return;
  host_.wait_watching([](Nanos) { return false; }, host_.now() + length, watch);
}

void Link::busy_pause(std::int32_t n) {
  pause_for(busy_pause_nanos(n), LineWatch{});
}

void Link::busy_pause_or_key(std::int32_t n) {
  const Nanos length = busy_pause_nanos(n);
  if (length <= 0) return;
  host_.wait_until([this](Nanos) { return keys_.key_waiting(); }, host_.now() + length);
}

void Link::console_delay(std::int32_t ms) {
  pause_for(static_cast<Nanos>(ms) * 1'000'000, LineWatch{});
}

void Link::poll_message4(const PollSettings& settings) {
  receiver_.reset();
  send_frame(kMode8Frame);
  // Nothing waits on the line in the pause: mode 8's echo stays in the driver until the reply
  // wait, and reaches the receiver before the request's echo.
  const LineWatch unwatched{kNever, nullptr};
  if (settings.pause == PollSettings::Pause::kBusyPause) {
    pause_for(busy_pause_nanos(settings.pause_amount), unwatched);
  } else {
    pause_for(static_cast<Nanos>(settings.pause_amount) * 1'000'000, unwatched);
  }
  send_frame(kMessage4Request);
  const Nanos sent = host_.now();
  ticks_.clear(sent);
  const std::int64_t byte_times =
      host_.line_echoes() ? kReplyByteTimesEchoed : kReplyByteTimesUnechoed;
  const LineWatch watch{sent + byte_times * kLineByteNanos, &receiver_};
  const std::int16_t limit = settings.tick_limit;
  // The limit's tick is the only deadline; a byte or a key wakes the wait earlier.
  const Nanos deadline = ticks_.time_of_tick(limit > 0 ? limit : 0);
  host_.wait_watching(
      [&](Nanos now) {
        if (keys_.key_waiting()) return true;
        if (receiver_.write_index() >= kMessage4Length) return true;
        return !(ticks_.count(now) < limit);
      },
      deadline, watch);
}

}  // namespace aldl

#include "aldl/link.h"

#include "aldl/busy_pause.h"

namespace aldl {

void Link::pause_for(Nanos length) {
  if (length <= 0) return;
  host_.wait_until([] { return false; }, host_.now() + length);
}

void Link::busy_pause(std::int32_t n) {
  pause_for(busy_pause_nanos(n));
}

void Link::busy_pause_or_key(std::int32_t n) {
  const Nanos length = busy_pause_nanos(n);
  if (length <= 0) return;
  host_.wait_until([this] { return keys_.key_waiting(); }, host_.now() + length);
}

void Link::console_delay(std::int32_t ms) {
  pause_for(static_cast<Nanos>(ms) * 1'000'000);
}

void Link::poll_message4(const PollSettings& settings) {
  receiver_.reset();
  send_frame(kMode8Frame);
  if (settings.pause == PollSettings::Pause::kBusyPause) {
    busy_pause(settings.pause_amount);
  } else {
    console_delay(settings.pause_amount);
  }
  send_frame(kMessage4Request);
  clear_tick_count();
  const std::int16_t limit = settings.tick_limit;
  // The limit's tick is the only deadline; a byte or a key wakes the wait earlier.
  const Nanos deadline = ticks_.time_of_tick(limit > 0 ? limit : 0);
  host_.wait_until(
      [&] {
        if (keys_.key_waiting()) return true;
        if (receiver_.write_index() >= kMessage4Length) return true;
        return !(tick_count() < limit);
      },
      deadline);
}

}  // namespace aldl

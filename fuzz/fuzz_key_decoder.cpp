// The key decoder on any terminal bytes, fed in pieces with the Esc wait running out between
// some of them: the queue never holds more than its size, an extended key's 0 is always
// followed by its scan code, and after expire() nothing is left pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/key_decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void run(bool utf8, const std::uint8_t* data, std::size_t size) {
  terminal::KeyDecoder keys(utf8);
  bool extended_open = false;  // a 0 was taken: the scan code must be queued behind it
  auto take_all = [&] {
    while (keys.has_code()) {
      const std::uint8_t code = keys.take_code();
      extended_open = !extended_open && code == 0;
    }
    check(!extended_open);
  };
  std::size_t at = 0;
  while (at < size) {
    // Each piece: one control byte (length and what happens after it), then the bytes.
    const std::uint8_t control = data[at++];
    const std::size_t n = std::min<std::size_t>(control & 0x0F, size - at);
    keys.feed(std::string_view(reinterpret_cast<const char*>(data + at), n));
    at += n;
    check(keys.queued() <= terminal::kKeyQueueSize);
    if (control & 0x10) {
      keys.expire();
      check(!keys.pending());
    }
    if (control & 0x20) take_all();
    if (control == 0xFF) keys.clear();
  }
  keys.expire();
  check(!keys.pending());
  take_all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(true, data, size);
  run(false, data, size);
  return 0;
}

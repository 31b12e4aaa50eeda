// The frame receiver, both variants, against every byte stream: its index stays in 0..38 and
// moves only by one step or back to 0, a complete frame starts with the header the variant
// tests, and nothing is written beyond position 37.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "aldl/frame_receiver.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void run(aldl::FrameReceiver rx, const std::uint8_t* data, std::size_t size) {
  const std::size_t tested = rx.tested_header_length();
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint16_t before = rx.write_index();
    rx.receive_byte(data[k]);
    const std::uint16_t after = rx.write_index();
    check(after <= aldl::kMessage4Length);
    check(after == 0 || after == before + 1);
    if (before >= aldl::kMessage4Length) check(after == 0);  // the byte after a frame is dropped
    if (before < tested && data[k] != aldl::kMessage4Header[before]) check(after == 0);
    if (after == aldl::kMessage4Length) {
      const aldl::Message4Frame f = rx.frame_copy();
      for (std::size_t h = 0; h < tested; ++h) check(f[h] == aldl::kMessage4Header[h]);
      check(f[37] == data[k]);
    }
  }
  const auto buffer = rx.capture_buffer();
  for (std::size_t k = aldl::kMessage4Length; k < buffer.size(); ++k) check(buffer[k] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(aldl::FrameReceiver::viewer(), data, size);
  run(aldl::FrameReceiver::logger(), data, size);
  return 0;
}

// ebcmsim's scenario and drive parsers on any text: each either names the line and the fault,
// or gives a fault memory whose frame has the reply's header and a correct checksum (a drive's
// steps keep it so).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "aldl/frames.h"
#include "tools/ebcmsim/drive_script.h"
#include "tools/ebcmsim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto drive = ebcmsim::parse_drive_script(text, error)) {
    const auto start = ebcmsim::parse_scenario(ebcmsim::default_scenario_text(), error);
    const aldl::Message4Frame f = ebcmsim::encode(*start);
    std::vector<std::uint8_t> memory(f.begin(), f.end());
    for (const ebcmsim::DriveStep& step : *drive) ebcmsim::apply_to_memory(step, memory);
    if (!aldl::follows_frame_rule(memory)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  error.clear();
  const auto scenario = ebcmsim::parse_scenario(text, error);
  if (!scenario) {
    if (error.empty()) std::abort();
    return 0;
  }
  const aldl::Message4Frame frame = ebcmsim::encode(*scenario);
  for (std::size_t k = 0; k < aldl::kMessage4HeaderLength; ++k)
    if (frame[k] != aldl::kMessage4Header[k]) std::abort();
  if (!aldl::follows_frame_rule(frame)) std::abort();
  ebcmsim::parse_hex(text);  // the --frame option's parser takes outside text as well
  return 0;
}

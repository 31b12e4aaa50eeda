#pragma once
// A drive over time: a timed script of what happens to the module and its line, so that one
// run on the bench shows codes being stored, counted again and cleared, the flags and the
// velocity changing, and a cable that degrades and recovers.
//
// One step per line, '#' starts a comment: SECONDS ACTION [ARGS], the seconds (decimals
// allowed) counted from the first message-4 request the module hears (steps at 0 at once, before
// it); steps at the same second run in their order:
//   20    store 21          a new code in the first empty slot (1 time, 0 starts ago); it
//                           becomes the last stored code (a code already stored is counted)
//   95    count 33          a stored code counted again: one more time, 0 starts ago, the last
//   35    flags abs_mode brake_switch_on    the flags stored with the last code (names or N)
//   35    velocity 61.25    the reference velocity stored with it, km/h (steps of 1.75)
//   60    link cut 30       the line from now on: cut K, drop RATE, noise RATE, silent,
//   70    link drop 0.05 noise 0.2          bad_checksum, in any combination; "link ok" is a
//   90    link ok                           sound line again
//   100   ignore_clear once  the next clear (its frames in a row) is heard and traced, but the codes stay
//
// Pure: parsing text, and applying a step to the module's reply bytes and line options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ebcmsim/line_model.h"

namespace ebcmsim {

struct DriveStep {
  enum class Kind { kStore, kCount, kFlags, kVelocity, kLink, kIgnoreClearOnce };
  Nanos at = 0;  // from the start
  Kind kind = Kind::kLink;
  std::uint8_t value = 0;  // store, count: the code byte; flags; velocity: the stored byte
  LineFaults faults;       // link
  std::string text;        // the step as written, for the trace
};

// The steps in the order they run; on failure nothing, and `error` is "line N: what". A text
// without a single step is refused too.
std::optional<std::vector<DriveStep>> parse_drive_script(std::string_view text, std::string& error);

// The step's change to a 38-byte fault memory (reply bytes, checksum made right again); other
// replies and link steps are left as they are.
void apply_to_memory(const DriveStep& step, std::vector<std::uint8_t>& reply);

}  // namespace ebcmsim

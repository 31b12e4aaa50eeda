#include "tools/ebcmsim/sim_options.h"

#include <cerrno>
#include <cstdlib>

#include "process/command_line.h"

namespace ebcmsim {
namespace {

enum Id {
  kHelp = 'h',
  kVersion = 'V',
  kLink = 256,
  kScenario,
  kFrame,
  kNoPace,
  kReplyDelay,
  kChatter,
  kSilent,
  kIgnoreClear,
  kCutAfter,
  kCutOnSignal,
  kBadChecksum,
  kNoise,
  kDrop,
  kHangupAfter,
  kReplugAfter,
  kSeed,
  kTrace,
  kDrive,
  kExitWithParent,
};

constexpr process::OptionSpec kOptions[] = {
    {"help", 'h', false, kHelp},
    {"version", 'V', false, kVersion},
    {"link", 0, true, kLink},
    {"scenario", 0, true, kScenario},
    {"frame", 0, true, kFrame},
    {"no-pace", 0, false, kNoPace},
    {"reply-delay", 0, true, kReplyDelay},
    {"chatter", 0, false, kChatter},
    {"silent", 0, false, kSilent},
    {"ignore-clear", 0, false, kIgnoreClear},
    {"cut-after", 0, true, kCutAfter},
    {"cut-on-signal", 0, false, kCutOnSignal},
    {"bad-checksum", 0, false, kBadChecksum},
    {"noise", 0, true, kNoise},
    {"drop", 0, true, kDrop},
    {"hangup-after", 0, true, kHangupAfter},
    {"replug-after", 0, true, kReplugAfter},
    {"seed", 0, true, kSeed},
    {"trace", 0, true, kTrace},
    {"drive", 0, true, kDrive},
    {"exit-with-parent", 0, false, kExitWithParent},
};

// strtol sets errno on overflow but never resets it, hence the clearing first. An empty text
// leaves end at the start, and "10x" leaves it on the x; both are refused, as is a value outside
// min..max.
std::optional<long> whole(const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < min || v > max) return std::nullopt;
  return v;
}

// The range test is written as a negation so that "nan", which strtod accepts, fails it too. An
// overflowing number becomes infinity and is refused by the same test.
std::optional<double> rate(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end || !(v >= 0.0 && v <= 1.0)) return std::nullopt;
  return v;
}

}  // namespace

SimCommandLine parse_sim_command_line(int argc, const char* const* argv) {
  SimCommandLine p;
  SimArgs& a = p.args;
  auto fail = [&p](std::string problem) {
    p.action = SimCommandLine::Action::kUsageError;
    p.error = std::move(problem);
    return p;
  };
  process::OptionReader reader(argc, argv, kOptions);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    const std::string value(reader.value());
    const std::string opt = "--" + [id] {
      for (const auto& o : kOptions)
        if (o.id == id) return std::string(o.long_name);
      return std::string();
    }();
    // A bad value marks the usage error; the loop returns it after the switch.
    auto number = [&](long min, long max) {
      const std::optional<long> v = whole(value, min, max);
      if (!v)
        fail(opt + " needs a whole number from " + std::to_string(min) + " to " +
             std::to_string(max));
      return v.value_or(0);
    };
    auto chance = [&] {
      const std::optional<double> v = rate(value);
      if (!v) fail(opt + " needs a rate from 0 to 1");
      return v.value_or(0.0);
    };
    switch (id) {
      case process::OptionReader::kError:
        return fail(reader.error());
      case process::OptionReader::kOperand:
        return fail("unexpected argument '" + value + "'");
      case kHelp:
        p.action = SimCommandLine::Action::kHelp;
        return p;
      case kVersion:
        p.action = SimCommandLine::Action::kVersion;
        return p;
      case kLink:
        a.link = value;
        break;
      case kScenario:
        a.scenario = value;
        break;
      case kFrame:
        a.frame_hex = value;
        a.have_frame = true;
        break;
      case kNoPace:
        a.sim.pace = false;
        break;
      case kReplyDelay:
        a.sim.reply_delay = number(0, 60'000) * kMs;
        break;
      case kChatter:
        a.sim.chatter = true;
        break;
      case kSilent:
        a.sim.silent = true;
        break;
      case kIgnoreClear:
        a.sim.ignore_clear = true;
        break;
      case kCutAfter:
        a.sim.cut_after = static_cast<int>(number(0, 1'000));
        break;
      case kCutOnSignal:
        a.cut_on_signal = true;
        break;
      case kBadChecksum:
        a.sim.bad_checksum = true;
        break;
      case kNoise:
        a.sim.noise = chance();
        break;
      case kDrop:
        a.sim.drop = chance();
        break;
      case kHangupAfter:
        a.sim.hangup_after = static_cast<int>(number(0, 1'000'000'000));
        break;
      case kReplugAfter:
        a.replug_after = number(0, 3'600'000) * kMs;
        break;
      case kSeed:
        a.sim.seed = static_cast<std::uint64_t>(number(0, 0x7FFF'FFFF'FFFF'FFFF));
        break;
      case kTrace:
        a.trace = value;
        break;
      case kDrive:
        a.drive = value;
        break;
      case kExitWithParent:
        a.exit_with_parent = true;
        break;
    }
    if (p.action == SimCommandLine::Action::kUsageError) return p;
  }
  if (a.have_frame && !a.scenario.empty()) return fail("--frame and --scenario exclude each other");
  return p;
}

}  // namespace ebcmsim

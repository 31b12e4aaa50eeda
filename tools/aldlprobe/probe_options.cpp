#include "tools/aldlprobe/probe_options.h"

#include <charconv>

#include "process/command_line.h"
#include "process/language.h"

namespace aldlprobe {
namespace {

// out is written only on success, so a refused text leaves the caller's number as it was.
bool whole_number(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that cannot belong to the number: "20x" leaves p short
  // of end and is refused, and a value too big for 64 bits comes back as an error in ec.
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

ProbeOptions parse_probe_options(int argc, const char* const* argv) {
  enum Id { kHelp = 'h', kVersion = 'V', kCount = 256, kInterval, kJson, kLang };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp}, {"version", 'V', false, kVersion},
      {"count", 0, true, kCount},  {"interval", 0, true, kInterval},
      {"json", 0, false, kJson},   {"lang", 0, true, kLang},
  };
  ProbeOptions o;
  auto fail = [&o](std::string what) {
    o.action = ProbeOptions::Action::kUsageError;
    o.error = std::move(what);
    return o;
  };
  process::OptionReader reader(argc, argv, kOptions);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    const std::string value(reader.value());
    std::int64_t n = 0;
    switch (id) {
      case process::OptionReader::kError:
        return fail(reader.error());
      case process::OptionReader::kOperand:
        return fail("unexpected argument '" + value + "'");
      case kHelp:
        o.action = ProbeOptions::Action::kHelp;
        return o;
      case kVersion:
        o.action = ProbeOptions::Action::kVersion;
        return o;
      case kJson:
        o.json = true;
        break;
      case kLang:
        if (!process::language_named(value)) return fail(process::unknown_language(value));
        o.lang = value;
        break;
      case kCount:
        if (!whole_number(value, 1, static_cast<std::int64_t>(kMaxCount), n))
          return fail("--count needs a whole number from 1 to " + std::to_string(kMaxCount) +
                      ", not '" + value + "'");
        o.count = static_cast<std::size_t>(n);
        break;
      case kInterval:
        if (!whole_number(value, 0, kMaxIntervalMs, n))
          return fail("--interval needs milliseconds from 0 to " + std::to_string(kMaxIntervalMs) +
                      ", not '" + value + "'");
        o.interval_ms = n;
        break;
    }
  }
  return o;
}

std::string probe_usage() {
  // The defaults 10 and 100 are typed into this text; a change to kDefaultCount or
  // kDefaultIntervalMs has to be made here too.
  return R"(Usage: aldlprobe [--count N] [--interval MS] [--json] [--lang de|en]
Checks the ALDL cable and the link to the ABS module, and names each fault.

Each probe sends mode 8 (F4 56 08 AE), waits 15 ms, sends the message-4 request
(F9 57 01 04 AB) and watches the line for one timeout of 7 ticks (330 to 384 ms).
The echo is checked byte for byte against what was sent, then the reply's header,
length and checksum. After the last probe mode 9 (F4 56 09 AD) goes out.

Verdicts:
  no echo                 the cable is not on the line, or the adapter's receive side is dead
  echo differs            a collision, or a line held low
  echo, no reply          the module is off, the ignition is off, or it is the wrong line
  reply cut short after K bytes
                          a loose contact, or an adapter that drops bytes
  bad header              the reply did not begin F9 78 01 04: noise, or a lost byte
  bad checksum            noise on the line
  ok, T ms                the reply was complete T ms after the request

Options:
  --count N       number of probes (default 10)
  --interval MS   pause between probes in milliseconds (default 100)
  --json          one JSON object per probe and one for the summary
  --lang de|en    taken as by the other programs (also DTCVIEW_LANG), so that one
                  setting serves them all; the probe's report is always in English
  -h, --help      this text
  -V, --version   the version

The device is $ALDL_PORT, or /dev/ttyS0 (COM1) without it.
Exit status: 0 every probe was ok, 1 a probe failed (or the device is the
program's own terminal), 2 a bad command line or a device that cannot be opened.
)";
}

}  // namespace aldlprobe

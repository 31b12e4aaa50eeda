#include "mqtt/mqtt_options.h"

#include <charconv>

#include "process/command_line.h"
#include "process/language.h"

namespace mqtt {
namespace {

enum Id {
  kBroker = 'b',
  kVan = 'i',
  kHelp = 'h',
  kVersion = 'V',
  kUser = 256,
  kPasswordFile,
  kCaFile,
  kCertFile,
  kKeyFile,
  kDiscoveryPrefix,
  kStateDir,
  kKeepalive,
  kLang,
  kForget,
};

constexpr process::OptionSpec kOptions[] = {
    {"broker", 'b', true, kBroker},
    {"id", 'i', true, kVan},
    {"user", 0, true, kUser},
    {"password-file", 0, true, kPasswordFile},
    {"ca-file", 0, true, kCaFile},
    {"cert-file", 0, true, kCertFile},
    {"key-file", 0, true, kKeyFile},
    {"discovery-prefix", 0, true, kDiscoveryPrefix},
    {"state-dir", 0, true, kStateDir},
    {"keepalive", 0, true, kKeepalive},
    {"lang", 0, true, kLang},
    {"forget", 0, false, kForget},
    {"help", 'h', false, kHelp},
    {"version", 'V', false, kVersion},
};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool valid_van_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!name_char(c)) return false;
  return true;
}

bool valid_topic_prefix(std::string_view prefix) {
  if (prefix.size() > 128) return false;
  std::size_t level = 0;
  for (char c : prefix) {
    if (c == '/') {
      if (level == 0) return false;
      level = 0;
    } else if (name_char(c)) {
      ++level;
    } else {
      return false;
    }
  }
  return prefix.empty() || level > 0;
}

bool parse_broker_address(std::string_view text, std::string& host,
                          std::optional<std::uint16_t>& port) {
  port.reset();
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else {
    const auto colon = text.rfind(':');
    host = std::string(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
  }
  if (host.empty()) return false;
  for (char c : host)
    if (!(name_char(c) || c == '.' || c == ':')) return false;
  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        value == 0 || value > 65535)
      return false;
    port = static_cast<std::uint16_t>(value);
  }
  return true;
}

MqttCommandLine parse_mqtt_command_line(int argc, const char* const* argv) {
  MqttCommandLine out;
  auto fail = [&](std::string problem) {
    out.action = MqttCommandLine::Action::usage_error;
    out.error = std::move(problem);
    return out;
  };
  process::OptionReader reader(argc, argv, kOptions);
  bool have_dir = false;
  bool have_broker = false;
  std::optional<std::uint16_t> port;
  for (int id; (id = reader.next()) != process::OptionReader::kEnd;) {
    const std::string value(reader.value());
    switch (id) {
      case process::OptionReader::kError:
        return fail(reader.error());
      case process::OptionReader::kOperand:
        if (have_dir) return fail("more than one DIR");
        out.options.dir = value;
        have_dir = true;
        break;
      case kBroker:
        if (!parse_broker_address(value, out.options.host, port))
          return fail("'" + value + "' is no broker address (HOST[:PORT])");
        have_broker = true;
        break;
      case kVan:
        if (!valid_van_id(value))
          return fail("'" + value + "' is no van name: letters, digits, '-' and '_', at most 64");
        out.options.van = value;
        break;
      case kUser:
        if (value.empty()) return fail("'--user' needs a name");
        out.options.user = value;
        break;
      case kPasswordFile:
        out.options.password_file = value;
        break;
      case kCaFile:
        out.options.ca_file = value;
        break;
      case kCertFile:
        out.options.cert_file = value;
        break;
      case kKeyFile:
        out.options.key_file = value;
        break;
      case kDiscoveryPrefix:
        if (!valid_topic_prefix(value))
          return fail("'" + value + "' is no topic prefix (levels of letters, digits, '-', '_')");
        out.options.discovery_prefix = value;
        break;
      case kStateDir:
        out.options.state_dir = value;
        break;
      case kKeepalive: {
        int s = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
        if (ec != std::errc{} || end != value.data() + value.size() || s < 5 || s > 3600)
          return fail("'--keepalive' takes 5 to 3600 seconds");
        out.options.keepalive_s = s;
        break;
      }
      case kLang:
        if (!process::language_named(value)) return fail(process::unknown_language(value));
        out.options.lang = value;
        break;
      case kForget:
        out.options.forget = true;
        break;
      case kHelp:
        out.action = MqttCommandLine::Action::help;
        return out;
      case kVersion:
        out.action = MqttCommandLine::Action::version;
        return out;
    }
  }
  if (!have_broker) return fail("'--broker HOST[:PORT]' is needed");
  if (out.options.van.empty()) return fail("'--id VAN' is needed");
  if (!out.options.password_file.empty() && out.options.user.empty())
    return fail("'--password-file' needs '--user'");
  if (out.options.cert_file.empty() != out.options.key_file.empty())
    return fail("'--cert-file' and '--key-file' go together");
  if (!out.options.cert_file.empty() && out.options.ca_file.empty())
    return fail("a client certificate needs '--ca-file'");
  out.options.port = port.value_or(out.options.ca_file.empty() ? 1883 : 8883);
  return out;
}

std::string_view mqtt_usage_text() {
  return R"(Usage: dtcmqtt --broker HOST[:PORT] --id VAN [OPTION]... [DIR]
Publishes what datrak records in DIR (default: the current directory) to an MQTT broker:
the latest sound report (retained), an event for each code that appears, is counted again or
is gone and for each change of the link's fault, and a summary of every run when it ends.
What the broker has not acknowledged is sent when it can be reached again; nothing twice.
DIR is only read.

  -b, --broker HOST[:PORT]   the broker (port 1883, or 8883 with --ca-file)
  -i, --id VAN               the van's name in the topics dtcview/VAN/...
      --user NAME            log in as NAME
      --password-file F      the password, the first line of F (mode 0600, yours or root's)
      --ca-file F            TLS: check the broker's certificate against the CA in F
      --cert-file F          TLS: a client certificate ...
      --key-file F           ... and its key (mode 0600)
      --discovery-prefix P   Home Assistant's discovery prefix (default homeassistant;
                             "" publishes no discovery)
      --state-dir D          where the place in the log is kept (default $STATE_DIRECTORY,
                             else $XDG_STATE_HOME/dtcmqtt/VAN)
      --keepalive S          seconds between the broker's pings (default 60)
      --lang de|en           Home Assistant's entity names in German (default) or
                             English; the codes' texts are the controller documentation's
                             English in both
      --forget               remove the van from the broker (its retained discovery
                             configs, state and status), then end
  -h, --help                 this help
  -V, --version              the version

A DIR that is missing or cannot be read is waited for, not a failure: dtcmqtt says so in one
line, stays connected to the broker and follows the folder once it can (a service may start
before the recorder's folder exists).

Exit status: 0 after SIGTERM or SIGINT (or --forget done), 1 for a fault it cannot mend (the broker refused the
login or its certificate, a secret file that is not private, a state folder that cannot be
used), 2 for a bad command line.
)";
}

}  // namespace mqtt

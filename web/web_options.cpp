#include "web/web_options.h"

#include <arpa/inet.h>

#include <charconv>

#include "process/command_line.h"
#include "process/language.h"

namespace web {
namespace {

using Action = WebCommandLine::Action;

// Builds a fresh result, so options read before the bad word are dropped and stand at their
// defaults again.
WebCommandLine usage_error(std::string reason) {
  WebCommandLine p;
  p.action = Action::usage_error;
  p.error = std::move(reason);
  return p;
}

}  // namespace

// Writes to out after the last check has passed, so a false return leaves it unchanged.
bool parse_listen_address(std::string_view text, ListenAddress& out) {
  // The last colon separates the port, which keeps the colons of an IPv6 address in the host:
  // [::1]:9000 splits into [::1] and 9000.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so 80x reads as 80 and is caught by the end
  // comparison. 65536 fits an unsigned and needs the range check. The length limit refuses long
  // zero padding: 08080 passes as 8080, 008080 does not.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
      port_text.size() > 5)
    return false;
  bool v6 = false;
  // The size test comes first because front and back are undefined on an empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
    v6 = true;
  } else if (host == "localhost") {
    host = "127.0.0.1";
  } else {
    // An IPv6 address without brackets lands here and fails as IPv4, and so does an empty host.
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  }
  out.host = host;
  out.port = static_cast<std::uint16_t>(port);
  out.v6 = v6;
  return true;
}

WebCommandLine parse_web_command_line(int argc, const char* const* argv) {
  enum Id { kHelp = 'h', kVersion = 'V', kListen = 'l', kLang = 256, kClearSocket };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},
      {"version", 'V', false, kVersion},
      {"listen", 'l', true, kListen},
      {"lang", 0, true, kLang},
      {"clear-socket", 0, true, kClearSocket},
  };
  WebCommandLine p;
  bool have_dir = false;
  process::OptionReader reader(argc, argv, kOptions);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    const std::string_view a = reader.value();
    switch (id) {
      case process::OptionReader::kError:
        return usage_error(reader.error());
      case process::OptionReader::kOperand:
        if (have_dir) return usage_error("more than one DIR ('" + std::string(a) + "')");
        if (a.empty()) return usage_error("DIR must not be empty");
        p.options.dir = std::string(a);
        have_dir = true;
        break;
      case kHelp:
        p.action = Action::help;
        return p;
      case kVersion:
        p.action = Action::version;
        return p;
      case kLang:
        if (!process::language_named(a)) return usage_error(process::unknown_language(a));
        p.options.lang = std::string(a);
        break;
      case kClearSocket:
        if (a.empty() || a.front() != '/')
          return usage_error("--clear-socket needs an absolute path, not '" + std::string(a) +
                             "'");
        p.options.clear_socket = std::string(a);
        break;
      case kListen:
        if (!parse_listen_address(a, p.options.listen))
          return usage_error("--listen needs ADDR:PORT, such as 0.0.0.0:8080 or [::1]:8080, not '" +
                             std::string(a) + "'");
        break;
    }
  }
  return p;
}

std::string_view web_usage_text() {
  return R"(Usage: dtcweb [--listen ADDR:PORT] [--lang de|en] [--clear-socket PATH] [DIR]
Serves the ABS controller's latest report and every recorded drive to a web browser
(a phone on the same Wi-Fi), read from the log that datrak appends to.

DIR holds the log abs_4.dat (any letter case) and its time index abs_4.tim; the
default is the current directory. dtcweb only reads them and never opens the
serial line, so it runs beside a recording datrak.

  -l, --listen ADDR:PORT  where to listen (default 127.0.0.1:8080, this machine
                          only); 0.0.0.0:8080 for every network, port 0 for a
                          free port. Any address but loopback needs the access
                          token, which is made at the first start and kept in
                          the state folder ($STATE_DIRECTORY, else
                          $XDG_STATE_HOME/dtcweb or ~/.local/state/dtcweb)
      --lang en           the page in English: its own words and the report's,
                          as dtcview --lang en shows them (also
                          DTCVIEW_LANG=en); German is the default
      --clear-socket PATH the recorder's clear socket (default
                          $XDG_RUNTIME_DIR/datrak/clear.sock): a page opened
                          with the token offers "Codes löschen", and dtcweb
                          asks datrak there, which holds the cable; dtcweb
                          itself never opens the serial line
  -h, --help              this help
  -V, --version           the version

The first line of the output is the address to open (with the token when one is
needed); on a terminal a QR code of it follows, for a phone's camera, black on
white whatever the terminal's theme. On a loopback address (the default), which
no phone can reach, a hint to listen with --listen 0.0.0.0:PORT follows instead.
Exit status: 0 after SIGTERM or Ctrl-C, 1 when DIR cannot be read or the address
cannot be taken, 2 for a bad command line.
)";
}

}  // namespace web

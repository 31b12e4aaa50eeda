#pragma once
// The command line of dtcweb, parsed without touching anything: a pure function of the words.
//
//   dtcweb [--listen ADDR:PORT] [DIR]
//
// DIR holds the log (abs_4.dat, any letter case) and its time index; the default is the
// current directory. ADDR is an IPv4 address, an IPv6 address in brackets ("[::1]:8080") or
// "localhost"; PORT 0 takes a free port. The default, 127.0.0.1:8080, is reachable from this
// machine only. Options follow getopt_long's conventions; a bad command line gives the reason
// in a line, for the caller to print with a pointer to --help and end with exit code 2.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct ListenAddress {
  std::string host = "127.0.0.1";  // numeric, without brackets
  std::uint16_t port = 8080;
  bool v6 = false;
};

// "127.0.0.1:8080", "[::1]:0", "localhost:80" (taken as 127.0.0.1). False for anything else.
bool parse_listen_address(std::string_view text, ListenAddress& out);

struct WebOptions {
  ListenAddress listen;
  std::string dir = ".";
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
  // --clear-socket PATH: the recorder's clear socket; none: $XDG_RUNTIME_DIR/datrak/clear.sock
  std::optional<std::string> clear_socket;
};

struct WebCommandLine {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  WebOptions options;
  std::string error;
};

WebCommandLine parse_web_command_line(int argc, const char* const* argv);

// The --help text, ending with a line end.
std::string_view web_usage_text();

}  // namespace web

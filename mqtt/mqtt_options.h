#pragma once
// The command line of dtcmqtt, parsed without touching anything: a pure function of the words.
//
//   dtcmqtt --broker HOST:PORT --id VAN [options] [DIR]
//
// DIR is the recorder's folder (abs_4.dat and its time index, any letter case); the default is
// the current directory. VAN names the van in every topic (dtcview/VAN/...), so it is held to
// letters, digits, '-' and '_': a '/', '+' or '#' would change which topics are written.
// Secrets never come on the command line (any user can read it in /proc): the password and
// the client key are named as files, which the program checks before it reads them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt {

struct MqttOptions {
  std::string host;
  std::uint16_t port = 1883;
  std::string van;
  std::string dir = ".";
  std::string user;           // --user NAME; empty: no login
  std::string password_file;  // --password-file F (mode 0600)
  std::string ca_file;        // --ca-file F: TLS, the broker's certificate checked against it
  std::string cert_file;      // --cert-file F and --key-file F: a client certificate
  std::string key_file;
  std::string discovery_prefix = "homeassistant";  // --discovery-prefix P; "" turns it off
  std::string state_dir;  // --state-dir D; empty: $STATE_DIRECTORY, else $XDG_STATE_HOME/dtcmqtt/VAN
  int keepalive_s = 60;
  std::optional<std::string> lang;
  bool forget = false;  // --forget: empty the van's retained configs and state, then end
};

struct MqttCommandLine {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  MqttOptions options;
  std::string error;
};

MqttCommandLine parse_mqtt_command_line(int argc, const char* const* argv);
// "HOST:PORT", "[v6]:PORT" or HOST alone (port 1883, or 8883 with TLS, chosen by the caller).
bool parse_broker_address(std::string_view text, std::string& host,
                          std::optional<std::uint16_t>& port);
// Letters, digits, '-' and '_', 1 to 64 of them.
bool valid_van_id(std::string_view id);
// A discovery prefix: topic levels of the same characters, joined by '/', no wildcard.
bool valid_topic_prefix(std::string_view prefix);
std::string_view mqtt_usage_text();

}  // namespace mqtt

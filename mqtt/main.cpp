// dtcmqtt: publishes what datrak records to an MQTT broker. Everything is in Publisher (the
// folder, the van's state and events, the place) and BrokerLink (libmosquitto); this file only
// reads the command line and the secrets and runs the loop until SIGTERM or SIGINT.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dtc/dtc_texts.h"
#include "dtcview_version.h"
#include "mqtt/broker_link.h"
#include "mqtt/discovery.h"
#include "mqtt/forget.h"
#include "drive/log_follow.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/publisher.h"
#include "mqtt/secret_file.h"
#include "process/clock.h"
#include "process/command_line.h"
#include "process/host_loop.h"
#include "process/language.h"
#include "process/standard_streams.h"

namespace {

void line(const std::string& text) {
  std::fprintf(stderr, "dtcmqtt: %s\n", text.c_str());
  std::fflush(stderr);
}

[[noreturn]] void fail(const std::string& text) {
  line(text);
  std::exit(1);
}

std::string state_dir_for(const mqtt::MqttOptions& o) {
  if (!o.state_dir.empty()) return o.state_dir;
  if (const char* s = std::getenv("STATE_DIRECTORY"); s != nullptr && *s != '\0') {
    // systemd lists every StateDirectory=, separated by ':'; ours is the first.
    const std::string all(s);
    return all.substr(0, all.find(':'));
  }
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/')
    return std::string(x) + "/dtcmqtt/" + o.van;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/')
    return std::string(h) + "/.local/state/dtcmqtt/" + o.van;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  process::open_standard_streams();
  const mqtt::MqttCommandLine cl = mqtt::parse_mqtt_command_line(argc, argv);
  switch (cl.action) {
    case mqtt::MqttCommandLine::Action::help:
      std::fputs(std::string(mqtt::mqtt_usage_text()).c_str(), stdout);
      return 0;
    case mqtt::MqttCommandLine::Action::version:
      std::printf("dtcmqtt %s\n", DTCVIEW_VERSION);
      return 0;
    case mqtt::MqttCommandLine::Action::usage_error:
      std::fputs(process::usage_error_text("dtcmqtt", cl.error).c_str(), stderr);
      return process::kExitUsage;
    case mqtt::MqttCommandLine::Action::run:
      break;
  }
  const mqtt::MqttOptions& o = cl.options;
  process::use_language_asked(o.lang);
  std::signal(SIGPIPE, SIG_IGN);

  mqtt::BrokerSettings b;
  b.host = o.host;
  b.port = o.port;
  b.client_id = "dtcmqtt-" + o.van;
  b.user = o.user;
  b.keepalive_s = o.keepalive_s;
  b.max_in_flight = static_cast<int>(mqtt::Publisher::kWindow);
  b.ca_file = o.ca_file;
  b.cert_file = o.cert_file;
  b.key_file = o.key_file;
  // A forgetting run leaves no will behind: it is to clear the status, not to set it.
  if (!o.forget) b.will_topic = "dtcview/" + o.van + "/status";
  if (!o.forget && !o.discovery_prefix.empty())
    b.listen_topic = mqtt::discovery_status_topic(o.discovery_prefix);
  if (!o.password_file.empty()) {
    const mqtt::Secret s = mqtt::read_secret_file(o.password_file);
    if (!s.error.empty()) fail("password file " + o.password_file + " " + s.error);
    b.password = s.value;
  }
  if (!o.key_file.empty()) {
    // The checked file itself, held open: TLS opens it again on every attempt, by this name.
    std::string why;
    const int fd = mqtt::open_secret_file(o.key_file, why);
    if (fd < 0) fail("key file " + o.key_file + " " + why);
    b.key_file = "/proc/self/fd/" + std::to_string(fd);
  }
  for (const std::string* f : {&o.ca_file, &o.cert_file})
    if (!f->empty() && access(f->c_str(), R_OK) != 0) fail("cannot read " + *f);

  process::MonotonicClock clock;
  process::HostLoop loop(clock);
  loop.catch_signals();
  loop.stop_on(SIGTERM);
  loop.stop_on(SIGHUP);

  if (o.forget) {
    mqtt::BrokerLink broker(b, clock);
    loop.add(broker);
    const std::string base = "dtcview/" + o.van;
    if (const std::string why = mqtt::forget_van(loop, broker, o.discovery_prefix, o.van, base,
                                                 DTCVIEW_VERSION);
        !why.empty())
      fail(why + " (" + o.host + ":" + std::to_string(o.port) + ")");
    broker.close();
    line("removed " + base + " and its Home Assistant device from " + o.host + ":" +
         std::to_string(o.port));
    return 0;
  }

  dtc::DtcTextTable texts;
  texts.init_dtc_texts();
  drive::LogFollow folder(o.dir);
  mqtt::BrokerLink broker(b, clock);
  mqtt::PublisherSettings ps;
  ps.van = o.van;
  ps.base = "dtcview/" + o.van;
  ps.discovery_prefix = o.discovery_prefix;
  ps.state_dir = state_dir_for(o);
  ps.version = DTCVIEW_VERSION;
  mqtt::Publisher publisher(ps, folder, broker, texts, clock);
  if (const std::string why = publisher.start(); !why.empty()) fail(why);
  line("publishing " + o.dir + " as dtcview/" + o.van + " to " + o.host + ":" +
       std::to_string(o.port) + (o.ca_file.empty() ? "" : " (TLS)"));
  loop.add(publisher);
  loop.add(broker);
  broker.start();
  std::string last_news;
  loop.wait_until(
      [&] {
        publisher.pump();
        for (const std::string& n : publisher.take_news()) line(n);
        if (std::string n = broker.take_news(); !n.empty() && n != last_news) {
          line(n);
          last_news = std::move(n);
        }
        return loop.stop_requested() || loop.interrupt_pending() || !broker.fatal().empty();
      },
      std::nullopt);
  if (!broker.fatal().empty())
    fail(broker.fatal() + " (" + o.host + ":" + std::to_string(o.port) + ")");
  // A clean stop says "offline" itself (the will is only for a link lost without a goodbye),
  // and waits a while for the broker to take it; a second Ctrl-C does not wait.
  loop.clear_interrupt();
  publisher.begin_stop();
  loop.wait_until([&] { return publisher.stop_done() || loop.interrupt_pending(); },
                  clock.now() + mqtt::Publisher::kGoodbyeNs);
  broker.close();
  return 0;
}

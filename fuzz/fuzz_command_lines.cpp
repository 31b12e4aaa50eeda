// The command-line parsers of all the programs on any words (the input split at NUL bytes): each
// gives an answer within its bounds and never crashes, whatever it is handed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "logger/usage.h"
#include "mqtt/mqtt_options.h"
#include "tools/aldlprobe/probe_options.h"
#include "tools/dtcdump/dump_options.h"
#include "tools/ebcmsim/sim_options.h"
#include "viewer/replay_factor.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[k]);
    }
  }

  // Every parser gets argv as main gets it, its program's name first.
  std::vector<const char*> argv{"datrak"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  const logger::CommandLine datrak = logger::parse_command_line(argc, argv.data());
  if (datrak.action == logger::CommandLine::Action::kUsageError) check(!datrak.error.empty());

  argv.front() = "dtcdump";
  const dtcdump::ParsedCommandLine dump = dtcdump::parse_command_line(argc, argv.data());
  if (dump.action == dtcdump::ParsedCommandLine::Action::usage_error) check(!dump.error.empty());

  argv.front() = "aldlprobe";
  const aldlprobe::ProbeOptions probe = aldlprobe::parse_probe_options(argc, argv.data());
  if (probe.action == aldlprobe::ProbeOptions::Action::kProbe) {
    check(probe.count >= 1 && probe.count <= aldlprobe::kMaxCount);
    check(probe.interval_ms >= 0 && probe.interval_ms <= aldlprobe::kMaxIntervalMs);
  } else if (probe.action == aldlprobe::ProbeOptions::Action::kUsageError) {
    check(!probe.error.empty());
  }

  argv.front() = "ebcmsim";
  const ebcmsim::SimCommandLine sim = ebcmsim::parse_sim_command_line(argc, argv.data());
  if (sim.action == ebcmsim::SimCommandLine::Action::kUsageError) {
    check(!sim.error.empty());
  } else if (sim.action == ebcmsim::SimCommandLine::Action::kRun) {
    const ebcmsim::SimOptions& o = sim.args.sim;
    check(o.noise >= 0.0 && o.noise <= 1.0 && o.drop >= 0.0 && o.drop <= 1.0);
    check(!(sim.args.have_frame && !sim.args.scenario.empty()));
  }

  // dtcmqtt: a van name and a prefix that pass can never change which topics are written.
  argv.front() = "dtcmqtt";
  const mqtt::MqttCommandLine mq = mqtt::parse_mqtt_command_line(argc, argv.data());
  if (mq.action == mqtt::MqttCommandLine::Action::usage_error) {
    check(!mq.error.empty());
  } else if (mq.action == mqtt::MqttCommandLine::Action::run) {
    check(mqtt::valid_van_id(mq.options.van) && mq.options.port != 0);
    for (char c : mq.options.van + mq.options.discovery_prefix) check(c != '+' && c != '#');
  }

  // dtcview: the pacing factor is its one argument.
  const double factor = viewer::parse_replay_factor(words.front());
  check(std::isfinite(factor));
  if (const auto n = viewer::replay_pause_count(factor))
    check(std::abs(static_cast<double>(*n) - viewer::kReplayPauseUnits * factor) <= 0.5);
  return 0;
}

#include "mqtt/forget.h"

#include "mqtt/discovery.h"

namespace mqtt {

std::string forget_van(process::HostLoop& loop, BrokerLink& broker, const std::string& prefix,
                       const std::string& van, const std::string& base,
                       const std::string& version) {
  const process::Nanos until = loop.clock().now() + kForgetBoundNs;
  broker.start();
  loop.wait_until([&] { return broker.connected() || !broker.fatal().empty() ||
                               loop.stop_requested() || loop.interrupt_pending(); },
                  until);
  if (!broker.fatal().empty()) return broker.fatal();
  if (!broker.connected()) {
    const std::string why = broker.take_news();
    return "could not reach the broker" + (why.empty() ? std::string() : " (" + why + ")");
  }
  std::size_t sent = 0;
  if (!prefix.empty())
    for (const auto& config : discovery_configs(prefix, van, base, version))
      sent += broker.publish(config.first, "", true) != 0;
  for (const char* topic : {"/state", "/status"}) sent += broker.publish(base + topic, "", true) != 0;
  loop.wait_until([&] { return !broker.connected() || broker.acknowledged().size() >= sent ||
                               loop.interrupt_pending(); },
                  until);
  if (broker.acknowledged().size() < sent) return "the broker did not acknowledge the removal";
  return "";
}

}  // namespace mqtt

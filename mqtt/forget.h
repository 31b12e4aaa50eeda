#pragma once
// dtcmqtt --forget: removes a van from the broker. An empty retained message clears what a topic
// keeps, so each discovery config (Home Assistant then drops the device and its entities), the
// state and the status get one, QoS 1; the log, the place and the events already told stay.
#include <string>

#include "mqtt/broker_link.h"
#include "process/host_loop.h"

namespace mqtt {

// Time to reach the broker and have the removals acknowledged.
inline constexpr process::Nanos kForgetBoundNs = 30'000 * process::kNanosPerMilli;

// Connects through `broker` (already added to `loop`, not yet started), clears the van's
// retained topics and waits for their acknowledgements. "" or why it could not.
std::string forget_van(process::HostLoop& loop, BrokerLink& broker, const std::string& prefix,
                       const std::string& van, const std::string& base,
                       const std::string& version);

}  // namespace mqtt

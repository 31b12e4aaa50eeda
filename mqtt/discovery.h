#pragma once
// Home Assistant's MQTT discovery: retained configs under PREFIX/<component>/dtcview_VAN/<object>/
// config that make one device per van, its entities reading the retained state topic:
//   binary_sensor abs_code      "an ABS code is stored" (device class problem)
//   sensor stored_codes         the stored codes ("44, 21" or "none"), the list as attributes
//   sensor link                 the link's fault ("none" when sound)
//   sensor report_time          the report's time (device class timestamp: shown as its age)
// The device is unavailable while dtcmqtt's status topic says "offline" (its last will).
#include <string>
#include <utility>
#include <vector>

namespace mqtt {

// (topic, payload) pairs, to be published retained.
std::vector<std::pair<std::string, std::string>> discovery_configs(const std::string& prefix,
                                                                   const std::string& van,
                                                                   const std::string& base,
                                                                   const std::string& version);

}  // namespace mqtt

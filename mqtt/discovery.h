#pragma once
// Home Assistant's MQTT discovery: retained configs under PREFIX/<component>/dtcview_VAN/<object>/
// config that make one device per van ("VAN ABS"), its entities reading the retained state topic:
//   binary_sensor abs_code      "Code gespeichert": a code is stored (device class problem)
//   sensor stored_codes         "Gespeicherte Codes": "44, 21" or "none", the list as attributes
//   sensor link                 "Verbindung": the link's fault ("none" when sound)
//   sensor report_time          "Zeit des Berichts": the report's time (device class timestamp)
// The names are in the run's language (German, or English with --lang en).
// Each reads unknown until the first record (its template gives "None"). The entity's id is
// asked for with `default_entity_id` (domain.dtcview_van_object), the key of Home Assistant
// 2025.10 and later. The device is unavailable while dtcmqtt's status topic says "offline".
// Home Assistant announces a restart with "online" on PREFIX/status: the configs go out again.
#include <string>
#include <utility>
#include <vector>

namespace mqtt {

// (topic, payload) pairs, to be published retained.
std::vector<std::pair<std::string, std::string>> discovery_configs(const std::string& prefix,
                                                                   const std::string& van,
                                                                   const std::string& base,
                                                                   const std::string& version);

// Where Home Assistant says it (re)started: PREFIX/status.
std::string discovery_status_topic(const std::string& prefix);

}  // namespace mqtt

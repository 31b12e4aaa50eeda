#include "mqtt/discovery.h"

#include "drive/append_text.h"
#include "process/language.h"

namespace mqtt {
namespace {

// An entity id's part: lower case, '-' as '_' (van names are letters, digits, '-' and '_').
std::string slug(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  return text;
}

}  // namespace

std::string discovery_status_topic(const std::string& prefix) { return prefix + "/status"; }

std::vector<std::pair<std::string, std::string>> discovery_configs(const std::string& prefix,
                                                                   const std::string& van,
                                                                   const std::string& base,
                                                                   const std::string& version) {
  const std::string node = "dtcview_" + van;
  std::string device = "\"device\":{\"identifiers\":[";
  drive::append_json_string(device, node);
  device += "],\"name\":";
  drive::append_json_string(device, van + " ABS");
  device += ",\"model\":\"ABS controller (EBCM) over ALDL\",\"manufacturer\":\"dtcview\"";
  device += ",\"sw_version\":";
  drive::append_json_string(device, version);
  device += "}";
  struct Entity {
    const char* component;
    const char* object;
    const char* name;
    const char* fields;  // the entity's own keys, after the common ones
  };
  // Names without the device's ("van1 ABS"): Home Assistant puts the two together; in the
  // run's language (German unless --lang en). "None"
  // from a template is Home Assistant's unknown.
  static constexpr Entity kEntities[] = {
      {"binary_sensor", "abs_code", process::tr_later("Code gespeichert"),
       "\"device_class\":\"problem\",\"payload_on\":\"ON\",\"payload_off\":\"OFF\","
       "\"value_template\":\"{{ 'None' if value_json.report is none else ('ON' if "
       "value_json.report.codes | length > 0 else 'OFF') }}\""},
      {"sensor", "stored_codes", process::tr_later("Gespeicherte Codes"),
       "\"icon\":\"mdi:car-brake-abs\",\"value_template\":\"{% if value_json.report is none %}"
       "None{% elif value_json.report.codes %}{{ value_json.report.codes | "
       "map(attribute='code') | join(', ') }}{% else %}none{% endif %}\","
       "\"json_attributes_template\":\"{{ {'codes': (value_json.report.codes if "
       "value_json.report is not none else [])} | tojson }}\""},
      {"sensor", "link", process::tr_later("Verbindung"),
       "\"icon\":\"mdi:connection\",\"value_template\":\"{{ 'None' if value_json.link.fault "
       "is none else value_json.link.fault }}\""},
      {"sensor", "report_time", process::tr_later("Zeit des Berichts"),
       "\"device_class\":\"timestamp\",\"value_template\":\"{{ 'None' if value_json.time is "
       "none else value_json.time }}\""},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entity& e : kEntities) {
    std::string p = "{\"name\":";
    drive::append_json_string(p, process::tr(e.name));
    p += ",\"unique_id\":";
    drive::append_json_string(p, node + "_" + e.object);
    p += ",\"default_entity_id\":";
    drive::append_json_string(p, std::string(e.component) + "." + slug(node) + "_" + e.object);
    p += ",\"state_topic\":";
    drive::append_json_string(p, base + "/state");
    if (std::string_view(e.component) == "sensor" && std::string_view(e.object) == "stored_codes") {
      p += ",\"json_attributes_topic\":";
      drive::append_json_string(p, base + "/state");
    }
    p += ",\"availability_topic\":";
    drive::append_json_string(p, base + "/status");
    p += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",";
    p += e.fields;
    p += ",";
    p += device;
    p += "}";
    out.emplace_back(prefix + "/" + e.component + "/" + node + "/" + e.object + "/config",
                     std::move(p));
  }
  return out;
}

}  // namespace mqtt

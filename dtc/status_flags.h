#pragma once
// The seven status flags of frame byte 34 that the programs show, in the report's order, with
// the report's labels and the words for a set and a clear bit. Bit 3 carries nothing shown.
// ("BREAK SWITCH" and "IGNIT" are the controller documentation's own words, kept as shown.)

#include <array>
#include <cstdint>
#include <string_view>

#include "dtc/stored_dtc.h"

namespace dtc {

struct StatusFlag {
  std::uint8_t mask;
  std::string_view name;  // identifier for machine-readable output
  std::string_view label;
  std::string_view set_word;
  std::string_view clear_word;
};

inline constexpr std::array<StatusFlag, 7> kStatusFlags{{
    {kBrakeSwitchOn, "brake_switch_on", "BRAKE SWITCH STATE", "ON", "OFF"},
    {kBrakeSwitchCircuitOpen, "brake_switch_circuit_open", "BRAKE SWITCH CIRCUIT", "OPEN", "OK"},
    {kRedWarningLampOn, "red_warning_lamp_on", "RED WARNING LAMP", "ON", "OFF"},
    {kBrakeSwitchOnThisIgnition, "brake_switch_on_this_ignition",
     "BREAK SWITCH YET ON IN THIS IGNIT", "YES", "NO"},
    {kRedLampCircuitOpen, "red_lamp_circuit_open", "RED WARNING LAMP CIRCUIT STATE", "OPEN",
     "CLOSED"},
    {kAbsMode, "abs_mode", "ABS MODE", "YES", "NO"},
    {kReached44KmhThisIgnition, "reached_44_kmh_this_ignition", "44 KMH REACHED IN THIS IGNITION",
     "YES", "NO"},
}};

}  // namespace dtc

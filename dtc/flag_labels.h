#pragma once
// The status flags' labels whole and spelt right, for every view but the 80 x 50 screen (the
// page, the pictures, the job card). The screen keeps the controller documentation's own
// labels (status_flags.h), cut to its field of 33; a view with room for the whole words
// takes these, in the same order.

#include <array>
#include <string_view>

#include "dtc/status_flags.h"

namespace dtc {

inline constexpr std::array<std::string_view, kStatusFlags.size()> kWholeFlagLabels{{
    "BRAKE SWITCH STATE",
    "BRAKE SWITCH CIRCUIT",
    "RED WARNING LAMP",
    "BRAKE SWITCH YET ON IN THIS IGNITION",
    "RED WARNING LAMP CIRCUIT STATE",
    "ABS MODE",
    "44 KMH REACHED IN THIS IGNITION",
}};

}  // namespace dtc

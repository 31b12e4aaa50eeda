/*
 * Fills a table indexed by code number from a constant list and looks texts up in it.
 * init_dtc_texts() must run before a lookup can find these texts; standard_dtc_texts() does that
 * step once and hands out the same read-only table to every caller. Numbers without a text, inside
 * or outside the range, give an empty view, so callers can test for that alone.
 */
#include "dtc/dtc_texts.h"

namespace dtc {
namespace {

struct Entry {
  std::uint8_t number;
  std::string_view text;
};

// Numbers must lie between 11 and 96, since they are turned into indexes unchecked. Order is free
// and gaps such as 12 and 13 are fine; of two entries with one number, the later would win.
constexpr Entry kTexts[] = {
    {11, "ABS warning or low trac lamp circuit malfunction"},
    {14, "ABS enable relay contact circuit open"},
    {15, "ABS relay contact short to battery or always closes"},
    {16, "ABS enable relay coil circuit open"},
    {17, "ABS enable relay coil circuit shorted to ground"},
    {18, "ABS enable relay coil circuit shorted to battery"},
    {21, "Left front wheel speed = 0"},
    {22, "Right front wheel speed = 0"},
    {23, "Left rear wheel speed = 0"},
    {24, "Right rear wheel speed = 0"},
    {25, "Left front excessive wheel variation"},
    {26, "Right front excessive wheel variation"},
    {27, "Left rear excessive wheel variation"},
    {28, "Right rear excessive wheel variation"},
    {32, "Left front wheel speed sensor circuit open or short to grd/batt"},
    {33, "Right front wheel speed sensor circuit open or short to grd/batt"},
    {34, "Left rear wheel speed sensor circuit open or short to grd/batt"},
    {35, "Right rear wheel speed sensor circuit open or short to grd/batt"},
    {36, "Low system voltage"},
    {37, "High system voltage"},
    {38, "Left front expansion string brake will not hold motor"},
    {41, "Right front expansion string brake will not hold motor"},
    {42, "Rear expansion string brake will not hold motor"},
    {44, "Left front ABS channel will not move"},
    {45, "Right front ABS channel will not move"},
    {46, "Rear ABS channel will not move"},
    {47, "Left front ABS motor free spins"},
    {48, "Right front ABS motor free spins"},
    {51, "Rear ABS motor free spins"},
    {52, "Left front ABS channel in raise too long"},
    {53, "Right front ABS channel in raise too long"},
    {54, "Rear ABS channel in raise too long"},
    {55, "EBCM malfunction"},
    {56, "Left front ABS motor circuit open"},
    {57, "Left front ABS motor circuit shorted to ground"},
    {58, "Left front ABS motor circuit shorted to battery"},
    {61, "Right front ABS motor circuit open"},
    {62, "Right front ABS motor circuit shorted to ground"},
    {63, "Right front ABS motor circuit shorted to battery"},
    {64, "Rear ABS motor circuit open"},
    {65, "Rear ABS motor circuit shorted to ground"},
    {66, "Rear front ABS motor circuit shorted to battery"},
    {76, "Left front solenoid circuit open or short to batt"},
    {77, "Left front solenoid circuit short to ground"},
    {78, "Right front solenoid circuit open or short to batt"},
    {81, "Right front solenoid circuit short to ground"},
    {82, "Calibration malfunction"},
    {86, "EBCM turned on the red brake warning lamp"},
    {87, "Red brake warning lamp circuit open"},
    {88, "Red brake warning lamp circuit shorted to batt"},
    {91, "Open brake switch during deceleration"},
    {92, "Open brake switch when ABS was required"},
    {93, "DTC91 or DTC92 set in current or previous ignition cycle"},
    {94, "Brake switch contacts always closed"},
    {95, "Brake switch circuit open"},
    {96, "Brake lamps circuit open"},
};

}  // namespace

void DtcTextTable::init_dtc_texts() {
  // Empties the slots first, so numbers missing from the list read as empty and a second call
  // starts afresh.
  entries_.fill({});
  // Number 11 goes to slot 0 and 96 to slot 85; a text beyond kDtcTextMaxLength loses its end.
  for (const Entry& e : kTexts) entries_[e.number - 11] = e.text.substr(0, kDtcTextMaxLength);
}

std::string_view DtcTextTable::dtc_text(std::uint8_t number) const {
  // Must match the offset and range used when filling: a number below 11 would give a negative
  // index.
  if (number < 11 || number > 96) return {};
  return entries_[number - 11];
}

const DtcTextTable& standard_dtc_texts() {
  // Built on the first call; the language makes other threads wait until it is filled.
  static const DtcTextTable table = [] {
    DtcTextTable t;
    t.init_dtc_texts();
    return t;
  }();
  return table;
}

}  // namespace dtc

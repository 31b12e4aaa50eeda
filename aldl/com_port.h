#pragma once
// Which serial port the programs talk on.
//
// The selector character picks a row of a fixed table: '1' is COM1, anything else COM2. The
// base address, vector and IRQ are the PC's numbers for that port; on a host they only name
// the port (the device file comes from the host layer), but they are kept so the label and the
// choice stay exactly those of the PC program.

#include <cstdint>
#include <string_view>

namespace aldl {

struct ComPortSetting {
  char selector = '1';
  std::uint16_t base_port = 0;
  std::uint8_t vector = 0;
  std::uint8_t irq = 0;
  std::string_view label;
};

// Both programs select '1'. Never fails: every other character is COM2.
constexpr ComPortSetting select_com_port(char selector) {
  if (selector == '1') return {selector, 0x3F8, 0x0C, 4, "COM1"};
  return {selector, 0x2F8, 0x0B, 3, "COM2"};
}

// IRQ3 and IRQ4 are always masked and unmasked together, whichever port is selected.
inline constexpr std::uint8_t kComIrqBits = 0x18;

}  // namespace aldl

#pragma once
// The keyboard as the programs read it: one PC key code per read (a plain key's character
// code; an extended key as 0 and then its scan code, see key_decoder.h). key_waiting() never
// takes the key; read_key() blocks until one comes; discard_typed_ahead() drops what was typed
// before a question, so that no key pressed earlier answers it. The terminal console
// implements it; tests of the program flow can put a scripted keyboard in its place.

#include <cstdint>

#include "aldl/key_probe.h"

namespace terminal {

class Keyboard : public aldl::KeyProbe {
 public:
  virtual std::uint8_t read_key() = 0;
  // Forgets every key typed but not yet read, before a question that cannot be undone.
  virtual void discard_typed_ahead() = 0;
};

}  // namespace terminal

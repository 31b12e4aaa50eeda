#pragma once
// The one thing the poll cycle asks of the keyboard: is a key waiting? Asking never takes the
// key, so the caller (or the shell, after the logger ends) still reads it.

namespace aldl {

class KeyProbe {
 public:
  virtual ~KeyProbe() = default;
  virtual bool key_waiting() = 0;
};

}  // namespace aldl

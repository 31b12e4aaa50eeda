#pragma once
// The program's own terminal named as the serial port (ALDL_PORT=/dev/tty, or the terminal's
// own /dev/pts/N): the line's raw settings would then take the keyboard, Esc and Ctrl-C would
// be read as line bytes and swallowed, and nothing could end the program but kill. Such a port
// is refused before it is opened.

#include <string>

namespace serial {

// `path` is /dev/tty, the controlling terminal, or the same device as standard input, output
// or error (devices compared by their numbers, so any name or link to it counts).
bool is_own_terminal(const std::string& path);

// When `path` is the program's own terminal: one line through the exit chain's diagnostics
// ("dtcview: /dev/tty is this program's own terminal ..."), then the program ends with exit
// code 1 (the terminal restored first). Otherwise returns.
void refuse_own_terminal(const std::string& path, const std::string& program);

}  // namespace serial

#pragma once
// The terminal given back from a signal handler, on the ways out that run no exit work.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and every other signal whose default
// action ends the program (SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...)
// skip the exit procedures, so the console's own restore never runs. Once armed, the handler
// here writes the console's "leave the screen" bytes, puts the saved line modes back (only
// async-signal-safe calls) and then lets the signal take its course: a crash signal goes on
// to the handler it had before (a sanitizer's report) or to its default action; any other
// ends the program by its default action (exit status 128 + signal, a core where enabled).
//
// Only signals at their default action when arm_terminal_rescue() runs are taken: what the
// program catches itself (SIGINT, SIGTERM, SIGHUP through HostLoop) or ignores stays as it is.
// The crash signals are always taken and handed on.
//
// Stops: with `stops` set, SIGTSTP (Ctrl-Z, or kill -TSTP) gives the shell the same sane
// terminal before the program stops; the console sets its own modes again on SIGCONT. A
// curses console leaves this to curses, which also redraws after "fg".
//
// One rescue per program: it has one terminal. arm again to change the bytes or modes.

#include <termios.h>

#include <string_view>

namespace terminal {

// `bytes` (at most kRescueBytes; longer ones are cut) go to `output_fd`, `modes` are set on
// `input_fd` (skipped when input_fd < 0).
void arm_terminal_rescue(int input_fd, int output_fd, const termios& modes,
                         std::string_view bytes, bool stops);
// New bytes for an armed rescue (the window changed size); nothing when not armed.
void set_terminal_rescue_bytes(std::string_view bytes);
// Gives every signal taken back the action it had. Safe to call when not armed.
void disarm_terminal_rescue();

inline constexpr std::size_t kRescueBytes = 256;

}  // namespace terminal

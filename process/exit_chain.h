#pragma once
// Exit work and the run-time error report.
//
// Each exit procedure is installed in front of those installed before it and runs once, last
// installed first, on every way out: end_program, runtime_error, a return from main (through
// atexit) and SIGTERM/SIGHUP (through HostLoop). The terminal's restore is installed first by
// the console, so it runs last and the report below lands on a usable terminal.
//
// The report is "Runtime error NNN at SSSS:OOOO." on standard output (on standard error when
// standard output cannot take it), then the exit code NNN.
// SSSS:OOOO names the failing call site: a hash of its file name and its line, both as four
// hexadecimal digits, stable from build to build of the same source.

#include <functional>
#include <source_location>
#include <string>

namespace process {

using ExitProcedure = std::function<void()>;

// Puts `procedure` in front of the chain.
void install_exit_procedure(ExitProcedure procedure);
// Runs every procedure not yet run, last installed first. Safe to call more than once; a
// procedure that ends the program itself does not make the others run twice.
void run_exit_procedures();

// Runs the exit procedures and ends the program with `code`, writing nothing.
[[noreturn]] void end_program(int code);

// Runs the exit procedures, writes the run-time error report and ends with `code`.
[[noreturn]] void runtime_error(int code,
                                std::source_location where = std::source_location::current());

// "Runtime error 002 at 1A2B:0042." without the line end.
std::string runtime_error_text(int code, const std::source_location& where);

// Text written to standard error while a full-screen console owns the terminal is held back
// and written after the exit procedures; the console switches this on and off.
void hold_diagnostics(bool on);
// A one-line diagnostic ("dtcview: /dev/ttyUSB0: permission denied ..."): written to standard
// error at once, or held back while the screen is live.
void diagnostic(const std::string& line);

}  // namespace process

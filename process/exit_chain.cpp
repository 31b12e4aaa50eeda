#include "process/exit_chain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace process {
namespace {

struct Chain {
  std::vector<ExitProcedure> procedures;  // back() is the front of the chain
  bool atexit_registered = false;
};

Chain& chain() {
  static Chain* c = new Chain;  // never destroyed: exit work may run during static teardown
  return *c;
}

bool g_hold = false;
std::vector<std::string>& held() {
  static auto* h = new std::vector<std::string>;
  return *h;
}

void flush_held() {
  for (const auto& line : held()) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
  held().clear();
}

std::uint16_t site_hash(std::string_view file) {
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t h = 2166136261u;
  for (char c : file) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<std::uint16_t>(h ^ (h >> 16));
}

}  // namespace

void install_exit_procedure(ExitProcedure procedure) {
  Chain& c = chain();
  if (!c.atexit_registered) {
    c.atexit_registered = true;
    std::atexit([] { run_exit_procedures(); });
  }
  c.procedures.push_back(std::move(procedure));
}

void run_exit_procedures() {
  Chain& c = chain();
  while (!c.procedures.empty()) {
    // Take it off first: a procedure that fails and ends the program must not run again.
    ExitProcedure p = std::move(c.procedures.back());
    c.procedures.pop_back();
    if (p) p();
  }
  g_hold = false;
  flush_held();
}

void end_program(int code) {
  run_exit_procedures();
  std::fflush(nullptr);
  std::exit(code);
}

std::string runtime_error_text(int code, const std::source_location& where) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", code % 1000,
                site_hash(where.file_name()), static_cast<unsigned>(where.line() & 0xFFFF));
  return text;
}

void runtime_error(int code, std::source_location where) {
  run_exit_procedures();
  const std::string text = runtime_error_text(code, where) + "\r\n";
  // Standard output may be what failed (a closed pipe): then the report goes to standard error.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    std::fputs(text.c_str(), stderr);
  std::fflush(nullptr);
  std::exit(code);
}

void hold_diagnostics(bool on) {
  g_hold = on;
  if (!on) flush_held();
}

void diagnostic(const std::string& line) {
  if (g_hold) {
    held().push_back(line);
  } else {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace process

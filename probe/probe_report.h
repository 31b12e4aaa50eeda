#pragma once
// What aldlprobe writes: a line per probe and the closing summary, as text for people or as
// JSON Lines for scripts (one object per probe, then one {"summary": ...} object).
//
// Text:
//   probe 1: ok, 56 ms
//   probe 2: echo differs (byte 3: sent AE, heard 00)
//   probe 3: ok, 51 ms (the adapter does not echo)
// Times are from the request handed over to the reply's last byte, in whole milliseconds in
// the text and to 0.1 ms in JSON. Every returned text ends with a newline.

#include <cstdint>
#include <string>

#include "aldl/link_judge.h"
#include "probe/probe_summary.h"

namespace probe {

struct RunInfo {
  std::string device;
  std::uint32_t baud = 0;  // the rate the device took
  std::size_t count = 0;   // probes asked for
};

std::string text_start(const RunInfo& run);
std::string text_probe(std::size_t number, const aldl::Judgement& j, bool adapter_silent);
std::string text_summary(const RunInfo& run, const ProbeSummary& s);

std::string json_probe(std::size_t number, const aldl::Judgement& j, bool adapter_silent);
std::string json_summary(const RunInfo& run, const ProbeSummary& s);

// A text as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace probe

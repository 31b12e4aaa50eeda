#pragma once
// The command line of dtcdump, parsed without touching anything: a pure function of the words.
//
//   dtcdump [--format text|csv|json] [--changes | --summary | --plot PICTURE | --card PDF]
//           [--times INDEX] [--run N] [FILE]
//   dtcdump --live [--format text|csv|json]
//   dtcdump --realign IN OUT
//
// FILE "-" is standard input; no FILE means abs_4.DAT in the current directory, found without
// regard to letter case. Options follow getopt_long's conventions ("-cs", "-fcsv",
// "--format=csv"); "--" ends them. A bad command line gives the reason in a line, for the
// caller to print with a pointer to --help and end with exit code 2.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture/plot_picture.h"
#include "drive/record_formats.h"

namespace dtcdump {

inline constexpr std::string_view kDefaultLogName = "abs_4.DAT";

struct DumpOptions {
  drive::Format format = drive::Format::text;
  bool changes = false;
  bool summary = false;
  std::string file;       // empty: the default log; "-": standard input
  std::string times;      // the time index; empty: the one beside the log, if any
  std::uint32_t run = 0;  // 0: every record; else only those of this run of datrak
  std::string plot;       // a picture of the drive instead of the text output (.svg .png .pdf)
  std::string card;       // the drive's job card instead (.pdf): one A4 page to print
  bool live = false;      // one report read from the controller instead of a log
  std::string realign;    // the log to write lined up again into `file`
  std::optional<std::string> lang;  // --lang de|en (checked); none: $DTCVIEW_LANG or German
};

// The picture's format by its name's ending, in any letter case; nullopt for another.
std::optional<picture::PlotKind> plot_kind(std::string_view file);

struct ParsedCommandLine {
  enum class Action { run, help, version, usage_error };
  Action action = Action::run;
  DumpOptions options;
  std::string error;  // for usage_error: "unknown option '--x'"
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// The --help text, ending with a line end.
std::string_view usage_text();

}  // namespace dtcdump

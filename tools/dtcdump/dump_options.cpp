#include "tools/dtcdump/dump_options.h"

#include <cctype>
#include <charconv>

namespace dtcdump {
namespace {

using Action = ParsedCommandLine::Action;

ParsedCommandLine usage_error(std::string reason) {
  ParsedCommandLine p;
  p.action = Action::usage_error;
  p.error = std::move(reason);
  return p;
}

bool set_format(std::string_view word, DumpOptions& o) {
  if (word == "text") {
    o.format = Format::text;
  } else if (word == "csv") {
    o.format = Format::csv;
  } else if (word == "json") {
    o.format = Format::json;
  } else {
    return false;
  }
  return true;
}

// The value of an option given as "--name=VALUE" or as the next word; false when missing.
bool option_value(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                  std::string_view& value) {
  const std::string_view a = args[i];
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

bool is_option(std::string_view a, std::string_view short_name, std::string_view long_name) {
  return a == short_name || a == long_name ||
         (a.starts_with(long_name) && a.size() > long_name.size() && a[long_name.size()] == '=');
}

}  // namespace

std::optional<PlotKind> plot_kind(std::string_view file) {
  const auto ends_with = [file](std::string_view ending) {
    if (file.size() <= ending.size()) return false;
    const std::string_view tail = file.substr(file.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
    }
    return true;
  };
  if (ends_with(".svg")) return PlotKind::svg;
  if (ends_with(".png")) return PlotKind::png;
  if (ends_with(".pdf")) return PlotKind::pdf;
  return std::nullopt;
}

ParsedCommandLine parse_command_line(std::span<const std::string_view> args) {
  ParsedCommandLine p;
  bool have_file = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_done || a == "-" || !a.starts_with('-')) {
      if (have_file) return usage_error("more than one FILE ('" + std::string(a) + "')");
      p.options.file = std::string(a);
      have_file = true;
    } else if (a == "--") {
      options_done = true;
    } else if (a == "-h" || a == "--help") {
      p.action = Action::help;
      return p;
    } else if (a == "-V" || a == "--version") {
      p.action = Action::version;
      return p;
    } else if (a == "-c" || a == "--changes") {
      p.options.changes = true;
    } else if (a == "-s" || a == "--summary") {
      p.options.summary = true;
    } else if (is_option(a, "-t", "--times")) {
      std::string_view word;
      if (!option_value(args, i, "--times", word) || word.empty())
        return usage_error("'" + std::string(a) + "' needs the time index's file name");
      p.options.times = std::string(word);
    } else if (is_option(a, "-p", "--plot")) {
      std::string_view word;
      if (!option_value(args, i, "--plot", word) || word.empty())
        return usage_error("'" + std::string(a) + "' needs a picture's file name");
      if (!plot_kind(word))
        return usage_error("the picture's name must end in .svg, .png or .pdf ('" +
                           std::string(word) + "')");
      p.options.plot = std::string(word);
    } else if (is_option(a, "-r", "--run")) {
      std::string_view word;
      if (!option_value(args, i, "--run", word))
        return usage_error("'" + std::string(a) + "' needs a run number");
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
      if (ec != std::errc() || end != word.data() + word.size() || n == 0)
        return usage_error("the run number must be a whole number from 1 on ('" +
                           std::string(word) + "')");
      p.options.run = n;
    } else if (a == "-f" || a == "--format" || a.starts_with("--format=")) {
      std::string_view word;
      if (a.starts_with("--format=")) {
        word = a.substr(9);
      } else if (i + 1 < args.size()) {
        word = args[++i];
      } else {
        return usage_error("'" + std::string(a) + "' needs a format: text, csv or json");
      }
      if (!set_format(word, p.options))
        return usage_error("unknown format '" + std::string(word) + "': text, csv or json");
    } else {
      return usage_error("unknown option '" + std::string(a) + "'");
    }
  }
  if (p.options.changes && p.options.summary)
    return usage_error("--changes and --summary do not go together");
  if (p.options.summary && p.options.format == Format::csv)
    return usage_error("the summary comes as text or json, not csv");
  if (p.options.summary && p.options.run != 0)
    return usage_error("--run goes with the records or the plot; the summary names every run");
  if (!p.options.plot.empty() && (p.options.summary || p.options.changes))
    return usage_error(
        "--plot draws the whole drive; it goes with neither --changes nor --summary");
  return p;
}

std::string_view usage_text() {
  return R"(Usage: dtcdump [OPTIONS] [FILE]
Shows what a recorded log of the ABS controller's stored trouble codes holds.

FILE is a log of 38-byte records as datrak writes it; '-' reads standard input.
Without FILE, abs_4.DAT in the current directory (any letter case) is read.

  -f, --format FMT  text (default): each record as the viewer's report shows it
                    csv: one row per record under a header row
                    json: one JSON object per line (JSON Lines)
  -c, --changes     only the records whose stored DTCs differ from the record
                    before (the first record always): when a code appeared, was
                    counted again or was cleared
  -s, --summary     one summary of the whole log (text or json): the records,
                    every stored DTC with the first and last record holding it,
                    bad headers, bad checksums and an incomplete tail; with the
                    time index also every run of datrak and when each DTC was
                    first and last seen
  -t, --times INDEX the time index to read (default: abs_4.tim beside the log,
                    or the log's name ending in .tim; any letter case); it adds
                    each record's time, run and poll to every format
  -r, --run N       only the records of run N of datrak (needs the time index)
  -p, --plot FILE   draws the drive into FILE (.svg, .png or .pdf): a lane per
                    stored DTC, a lane per status flag, the reference velocity
                    and a line at each run's start; time runs left to right
                    (record numbers without a time index)
  -h, --help        this help
  -V, --version     the version

Exit status: 0 when the log was read (problems in it are reported in the output),
1 when it cannot be opened or read, or the output cannot be written, 2 for a bad
command line.
)";
}

}  // namespace dtcdump

#include "tools/dtcdump/dump_options.h"

#include <cctype>
#include <charconv>

#include "process/command_line.h"
#include "process/language.h"

namespace dtcdump {
namespace {

using Action = ParsedCommandLine::Action;

// Starts from a fresh result, so options gathered before the error are dropped and only the action
// and the reason reach the caller.
ParsedCommandLine usage_error(std::string reason) {
  ParsedCommandLine p;
  p.action = Action::usage_error;
  p.error = std::move(reason);
  return p;
}

bool set_format(std::string_view word, DumpOptions& o) {
  if (word == "text") {
    o.format = drive::Format::text;
  } else if (word == "csv") {
    o.format = drive::Format::csv;
  } else if (word == "json") {
    o.format = drive::Format::json;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<picture::PlotKind> plot_kind(std::string_view file) {
  const auto ends_with = [file](std::string_view ending) {
    if (file.size() <= ending.size()) return false;
    const std::string_view tail = file.substr(file.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) return false;
    }
    return true;
  };
  if (ends_with(".svg")) return picture::PlotKind::svg;
  if (ends_with(".png")) return picture::PlotKind::png;
  if (ends_with(".pdf")) return picture::PlotKind::pdf;
  return std::nullopt;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
  enum Id {
    kHelp = 'h',
    kVersion = 'V',
    kChanges = 'c',
    kSummary = 's',
    kFormat = 'f',
    kTimes = 't',
    kRun = 'r',
    kPlot = 'p',
    kLive = 'l',
    kLang = 256,
    kCard,
    kRealign,
  };
  static constexpr process::OptionSpec kOptions[] = {
      {"help", 'h', false, kHelp},       {"version", 'V', false, kVersion},
      {"changes", 'c', false, kChanges}, {"summary", 's', false, kSummary},
      {"format", 'f', true, kFormat},    {"times", 't', true, kTimes},
      {"run", 'r', true, kRun},          {"plot", 'p', true, kPlot},
      {"live", 'l', false, kLive},       {"lang", 0, true, kLang},
      {"card", 0, true, kCard},          {"realign", 0, true, kRealign},
  };
  ParsedCommandLine p;
  bool have_file = false;
  process::OptionReader reader(argc, argv, kOptions);
  for (int id = reader.next(); id != process::OptionReader::kEnd; id = reader.next()) {
    const std::string_view a = reader.value();
    switch (id) {
      case process::OptionReader::kError:
        return usage_error(reader.error());
      case process::OptionReader::kOperand:
        if (have_file) return usage_error("more than one FILE ('" + std::string(a) + "')");
        p.options.file = std::string(a);
        have_file = true;
        break;
      case kHelp:
        p.action = Action::help;
        return p;
      case kVersion:
        p.action = Action::version;
        return p;
      case kChanges:
        p.options.changes = true;
        break;
      case kSummary:
        p.options.summary = true;
        break;
      case kFormat:
        if (!set_format(a, p.options))
          return usage_error("unknown format '" + std::string(a) + "': text, csv or json");
        break;
      case kTimes:
        if (a.empty()) return usage_error("--times needs the time index's file name");
        p.options.times = std::string(a);
        break;
      case kRun: {
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
        if (ec != std::errc() || end != a.data() + a.size() || n == 0)
          return usage_error("the run number must be a whole number from 1 on ('" + std::string(a) +
                             "')");
        p.options.run = n;
        break;
      }
      case kLive:
        p.options.live = true;
        break;
      case kLang:
        if (!process::language_named(a)) return usage_error(process::unknown_language(a));
        p.options.lang = std::string(a);
        break;
      case kRealign:
        if (a.empty()) return usage_error("--realign needs the log to line up");
        p.options.realign = std::string(a);
        break;
      case kCard:
        if (plot_kind(a) != picture::PlotKind::pdf)
          return usage_error("the job card's name must end in .pdf ('" + std::string(a) + "')");
        p.options.card = std::string(a);
        break;
      case kPlot:
        if (!plot_kind(a))
          return usage_error("the picture's name must end in .svg, .png or .pdf ('" +
                             std::string(a) + "')");
        p.options.plot = std::string(a);
        break;
    }
  }
  if (p.options.live &&
      (have_file || p.options.changes || p.options.summary || !p.options.times.empty() ||
       p.options.run != 0 || !p.options.plot.empty() || !p.options.card.empty()))
    return usage_error("--live reads the controller, not a log: it goes with --format only");
  if (!p.options.realign.empty()) {
    if (!have_file || p.options.file == "-")
      return usage_error("--realign IN OUT: name the copy to write (OUT)");
    if (p.options.live || p.options.changes || p.options.summary || !p.options.times.empty() ||
        p.options.run != 0 || !p.options.plot.empty() || !p.options.card.empty())
      return usage_error("--realign writes a copy of the log; it goes with no other option");
  }
  if (p.options.changes && p.options.summary)
    return usage_error("--changes and --summary do not go together");
  if (p.options.summary && p.options.format == drive::Format::csv)
    return usage_error("the summary comes as text or json, not csv");
  if (p.options.summary && p.options.run != 0)
    return usage_error("--run goes with the records or the plot; the summary names every run");
  if (!p.options.plot.empty() && (p.options.summary || p.options.changes))
    return usage_error(
        "--plot draws the whole drive; it goes with neither --changes nor --summary");
  if (!p.options.card.empty() &&
      (p.options.summary || p.options.changes || !p.options.plot.empty()))
    return usage_error(
        "--card is a page of its own; it goes with neither --changes, --summary "
        "nor --plot");
  return p;
}

std::string_view usage_text() {
  return R"(Usage: dtcdump [OPTIONS] [FILE]
       dtcdump --live [--format FMT]
       dtcdump --realign IN OUT
Shows what a recorded log of the ABS controller's stored trouble codes holds,
or (--live) what the controller holds now. Only sound records (header and
checksum right) count as what the controller stored; damaged ones are marked.

FILE is a log of 38-byte records as datrak writes it; '-' reads standard input.
Without FILE, abs_4.DAT in the current directory (any letter case) is read.

  -f, --format FMT  text (default): each record as the viewer's report shows it
                    csv: one row per record under a header row
                    json: one JSON object per line (JSON Lines)
  -c, --changes     only the records whose stored memory differs from the sound
                    record before (the first record always), each naming the
                    fields that changed: the codes (one appeared, was counted
                    again or was cleared) or only the rest (the velocity and
                    flags stored with the last code, the starts since); a
                    damaged record that would pass for a change is shown marked
                    damaged
  -s, --summary     one summary of the whole log (text or json): the records,
                    the changes of the stored DTCs and apart from them those of
                    the rest of the memory alone, by field,
                    every DTC a sound record holds with the first and last one,
                    the codes seen only in damaged replies, bad headers, bad
                    checksums and an incomplete tail; with the time index also
                    every run of datrak and when each DTC was first and last
                    seen
  -t, --times INDEX the time index to read (default: the log's name ending in
                    .tim beside it, abs_4.tim for abs_4.dat, any letter case);
                    it adds each record's time, run and poll to every format
  -r, --run N       only the records of run N of datrak (needs the time index)
  -p, --plot FILE   draws the drive into FILE (.svg, .png or .pdf): the link's
                    lane (damaged records, polls without one), a lane per DTC,
                    a lane per status flag, the reference velocity and a line
                    at each run's start; time runs left to right (record
                    numbers without a time index)
      --card FILE   the drive's job card into FILE (.pdf): one A4 page to print
                    for the workshop's file, with the date and time, empty fields
                    for the van, its mileage and the customer, the report of the
                    drive's last sound record (codes with texts and counters,
                    flags, velocity), the link's health (records, damaged
                    records, polls without a record) and the drive's picture;
                    with --run N, of that run alone
  -l, --live        read the controller once instead of a log: poll it through
                    ALDL_PORT (default /dev/ttyS0) up to 5 times until one reply
                    is sound, print that report with its time in the --format,
                    and exit 0; without a sound reply, name the fault of the
                    last poll as aldlprobe does and exit 1. The device is locked
                    as by the other programs: while datrak records, the read is
                    refused and the holder named (exit 1)
      --lang en     the text format's and the job card's words in English (German is the
                    default; DTCVIEW_LANG=en too); CSV and JSON are the same
                    in either language
      --realign IN OUT  writes OUT, a copy of the log IN with its records lined
                    up again at the reply headers: an older recorder appended
                    behind a full disk's incomplete record, displacing every
                    record after it; the stray bytes are left out and named.
                    datrak records to the copy (it refuses IN itself). Reading
                    such a log, dtcdump lines it up the same way and names the
                    stray bytes as damaged
  -h, --help        this help
  -V, --version     the version

Exit status: 0 when the log was read (problems in it are reported in the output),
1 when it cannot be opened or read, or the output cannot be written, 2 for a bad
command line. With --live: 0 with a sound reply printed, 1 without one.
)";
}

}  // namespace dtcdump

// dtcdump: reads a recorded log in large blocks and writes the dump; all decisions are in Dump.
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drive/log_lineup.h"
#include "picture/job_card.h"
#include "picture/plot_picture.h"
#include "drive/time_index.h"
#include "drive/time_index_check.h"
#include "dtcview_version.h"
#include "files/file_names.h"
#include "files/file_replace.h"
#include "files/io_result.h"
#include "process/clock.h"
#include "process/command_line.h"
#include "process/language.h"
#include "process/standard_streams.h"
#include "tools/dtcdump/dump.h"
#include "tools/dtcdump/live_read.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = process::kExitUsage;
constexpr std::size_t kReadBlock = 38 * 3449;  // about 128 KiB of whole records
constexpr std::size_t kFeedSlice = 38 * 256;   // a slice's output still fits the cache
constexpr std::size_t kFlushAt = 64 * 1024;    // written in pipe-sized pieces

void write_stderr(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void fail(const std::string& what, int err) {
  write_stderr("dtcdump: " + what + ": " + files::os_reason(err) + "\n");
  std::_Exit(kExitFailure);
}

// Writes all of `text` to standard output. A reader that has gone away (a closed pipe, as with
// `dtcdump | head`) ends the program quietly and successfully: it asked for no more.
void write_stdout(std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    if (n < 0 && errno == EPIPE) std::_Exit(0);
    fail("cannot write the output", n < 0 ? errno : EIO);
  }
  text.clear();
}

struct Opened {
  int fd = -1;
  std::string reason;  // why not, when fd < 0
};

// Opens a file to read, if it is a regular one. Non-blocking for the open itself: a named pipe
// without a writer would block there for good. A pipe, a device or a socket is refused: a
// device such as /dev/zero never ends, and a log or an index is always a file.
Opened open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {-1, files::os_reason(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return {-1, files::os_reason(EISDIR)};
    return {-1, st.st_mode == 0 ? files::os_reason(err) : "not a regular file"};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {fd, ""};
}

// An index named on the command line must be the log's: checked whole (up to the log's
// `records`, when known) before anything is written, and refused if datrak cannot have
// written it. Leaves the index at its start.
void check_named_index(int fd, const std::string& name, const std::string& log_name,
                       std::uint64_t records) {
  std::vector<std::uint8_t> block(kReadBlock / 38 * drive::kTimeEntrySize);
  drive::TimeIndexCheck check;
  std::size_t held = 0;
  while (check.entries() < records) {
    const ssize_t n = ::read(fd, block.data() + held, block.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read the time index '" + name + "'", errno);
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (; at + drive::kTimeEntrySize <= held && check.entries() < records;
         at += drive::kTimeEntrySize) {
      if (check.check(drive::decode_time_entry(std::span<const std::uint8_t, drive::kTimeEntrySize>(
              block.data() + at, drive::kTimeEntrySize))))
        continue;
      const drive::IndexDamage& d = check.damage();
      write_stderr("dtcdump: '" + name + "' cannot be the time index of '" + log_name +
                   "': at entry " + std::to_string(d.entry) + ", " + d.reason() + "\n");
      std::_Exit(kExitFailure);
    }
    std::copy(block.begin() + static_cast<std::ptrdiff_t>(at),
              block.begin() + static_cast<std::ptrdiff_t>(held), block.begin());
    held -= at;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("cannot read the time index '" + name + "'", errno);
}

// The time index: the one named, or the log's name ending in .tim beside it (abs_4.tim for
// abs_4.dat). Returns -1 when there is none; `name` is set to how to name it.
int open_index(const dtcdump::DumpOptions& options, const std::string& log_path,
               std::string& name) {
  std::string path = options.times;
  if (path.empty()) {
    if (options.file == "-") return -1;
    const auto slash = log_path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : log_path.substr(0, slash);
    path = files::find_companion(log_path, drive::time_index_name(log_path));
    if (path.starts_with("./") && slash == std::string::npos) path.erase(0, 2);
  }
  name = path;
  const Opened index = open_regular(path);
  if (index.fd >= 0) return index.fd;
  if (!options.times.empty()) {
    write_stderr("dtcdump: cannot open the time index '" + name + "': " + index.reason + "\n");
    std::_Exit(kExitFailure);
  }
  if (index.reason != files::os_reason(ENOENT)) {
    write_stderr("dtcdump: cannot open the time index '" + name + "': " + index.reason +
                 "; the records are shown without times\n");
  }
  return -1;
}

// Reads the index up to `entries` entries (or its end) into the dump.
class IndexReader {
 public:
  IndexReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  void fill_to(std::uint64_t entries, drive::TimeFeed& times) {
    const std::uint64_t want = entries * drive::kTimeEntrySize;
    while (fd_ >= 0 && !at_end_ && read_ < want) {
      const std::size_t ask =
          static_cast<std::size_t>(std::min<std::uint64_t>(kIndexBlock, want - read_));
      const std::span<std::uint8_t> room = times.space(ask);
      const ssize_t n = ::read(fd_, room.data(), ask);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read the time index '" + name_ + "'", errno);
      if (n == 0) {
        at_end_ = true;
        break;
      }
      times.commit(static_cast<std::size_t>(n));
      read_ += static_cast<std::uint64_t>(n);
    }
  }

 private:
  int fd_;
  std::string name_;
  bool at_end_ = false;
  std::uint64_t read_ = 0;
  static constexpr std::size_t kIndexBlock = kReadBlock / 38 * 16;
};

// Feeds the lined-up log to the dump, each stray stretch named where it was left out.
void feed_lined_up(dtcdump::Dump& dump, IndexReader& index, const std::string& name,
                   std::span<const std::uint8_t> whole, const drive::LinedUp& lined) {
  std::uint64_t fed = 0;
  auto feed = [&](std::span<const std::uint8_t> piece) {
    for (std::size_t at = 0; at < piece.size(); at += kFeedSlice) {
      const auto slice = piece.subspan(at, std::min(kFeedSlice, piece.size() - at));
      fed += slice.size();
      index.fill_to(fed / 38, dump.times());
      dump.feed(slice);
      if (dump.output().size() >= kFlushAt) write_stdout(dump.output());
    }
  };
  std::uint64_t at = 0;
  std::uint64_t stray_bytes = 0;
  for (const drive::StrayBytes& s : lined.stray) {
    if (s.offset > at) feed(whole.subspan(at, s.offset - at));
    at = s.offset + s.length;
    stray_bytes += s.length;
    if (!dump.stray(s)) {
      write_stderr("dtcdump: '" + name + "': damaged: " + std::to_string(s.length) +
                   " stray bytes at file offset " + std::to_string(s.offset) +
                   ", no whole reply (left out: the records behind them are lined up again)\n");
    }
  }
  if (at < whole.size()) feed(whole.subspan(at));
  write_stderr("dtcdump: '" + name + "': the records stop lining up at byte " +
               std::to_string(lined.stray.front().offset) +
               " (an older recorder appended behind a full disk's incomplete record); read lined "
               "up again at each reply header, " +
               std::to_string(stray_bytes) + " stray bytes left out, the " +
               std::to_string(lined.displaced) +
               " whole replies behind them numbered as in the lined-up log (dtcdump --realign "
               "writes it as a copy datrak records to)\n");
}

// --realign IN OUT: OUT is IN lined up again at the reply headers, its stray bytes left out.
int realign(const dtcdump::DumpOptions& options) {
  const std::string& in = options.realign;
  const std::string& out = options.file;
  const Opened log = open_regular(in);
  if (log.fd < 0) {
    write_stderr("dtcdump: cannot open '" + in + "': " + log.reason + "\n");
    return kExitFailure;
  }
  std::vector<std::uint8_t> whole;
  const std::optional<drive::LinedUp> lined = drive::line_up_file(log.fd, whole);
  ::close(log.fd);
  if (!lined) {
    write_stderr("dtcdump: cannot read '" + in + "' whole (at most " +
                 std::to_string(drive::kLineUpLimit >> 20) + " MiB are lined up)\n");
    return kExitFailure;
  }
  if (!lined->lines_up) {
    write_stderr("dtcdump: '" + in +
                 "' is no log: its records do not line up again at reply headers; nothing "
                 "written\n");
    return kExitFailure;
  }
  // A copy is never written over a file, the log itself least of all.
  struct stat st {};
  if (::lstat(out.c_str(), &st) == 0) {
    write_stderr("dtcdump: '" + out + "' exists; the copy is written to a new file only\n");
    return kExitFailure;
  }
  files::FileReplacement file(out);
  int err = file.error();
  std::uint64_t kept = 0;
  if (err == 0) {
    drive::for_each_kept(whole, *lined, [&](std::span<const std::uint8_t> piece) {
      for (std::size_t at = 0; err == 0 && at < piece.size();) {
        const ssize_t n = ::write(file.fd(), piece.data() + at, piece.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          err = n < 0 ? errno : EIO;
          break;
        }
        at += static_cast<std::size_t>(n);
      }
      kept += piece.size();
    });
  }
  if (err == 0) err = file.commit();
  if (err != 0) {
    write_stderr("dtcdump: cannot write '" + out + "': " + files::replacement_reason(err) + "\n");
    return kExitFailure;
  }
  std::string said = "dtcdump: wrote '" + out + "': '" + in + "' lined up again at each reply " +
                     "header, " + std::to_string(kept) + " bytes (" +
                     std::to_string(lined->records) + " records); ";
  if (lined->stray.empty()) {
    said += "nothing was left out";
  } else {
    std::uint64_t stray = 0;
    for (const drive::StrayBytes& s : lined->stray) stray += s.length;
    said += "left out: " + std::to_string(stray) + " stray bytes (";
    constexpr std::size_t kNamed = 8;
    for (std::size_t i = 0; i < lined->stray.size() && i < kNamed; ++i) {
      if (i > 0) said += ", ";
      said += std::to_string(lined->stray[i].length) + " at byte " +
              std::to_string(lined->stray[i].offset);
    }
    if (lined->stray.size() > kNamed)
      said += " and " + std::to_string(lined->stray.size() - kNamed) + " places more";
    said += ")";
  }
  write_stderr(said + "\n");
  return 0;
}

int run(const dtcdump::DumpOptions& options) {
  int fd = STDIN_FILENO;
  std::string name = "standard input";
  if (options.file != "-") {
    std::string path = options.file;
    if (path.empty()) {
      path = files::find_case_insensitive(".", std::string(dtcdump::kDefaultLogName));
      const std::string note = files::case_choice_note(".", std::string(dtcdump::kDefaultLogName));
      if (!note.empty()) write_stderr("dtcdump: " + note + "\n");
      if (path.starts_with("./")) path.erase(0, 2);
    }
    name = path;
    const Opened log = open_regular(path);
    if (log.fd < 0) {
      write_stderr("dtcdump: cannot open '" + name + "': " + log.reason + "\n");
      std::_Exit(kExitFailure);
    }
    fd = log.fd;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  std::string index_name;
  const int index_fd = open_index(options, name, index_name);
  if (index_fd < 0) {
    index_name.clear();
    if (options.run != 0) {
      write_stderr("dtcdump: --run needs the time index, and there is none beside '" + name +
                   "' (name it with --times)\n");
      std::_Exit(kExitFailure);
    }
  } else if (!options.times.empty()) {
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    check_named_index(index_fd, index_name, name,
                      sized ? static_cast<std::uint64_t>(st.st_size) / 38 : UINT64_MAX);
  }
  IndexReader index(index_fd, index_name);

  // What a reader sees names standard input in the run's language; JSON and the messages
  // keep the name scripts know.
  const std::string shown = options.file == "-" ? process::tr("Standardeingabe") : name;
  dtcdump::Dump dump(options, options.format == drive::Format::json ? name : shown, index_name);
  // A log of an older recorder whose records a full disk's tail displaced: read lined up again.
  std::vector<std::uint8_t> whole;
  const std::optional<drive::LinedUp> lined =
      options.file == "-" ? std::nullopt : drive::displaced_log(fd, whole);
  std::vector<std::uint8_t> block(kReadBlock);
  std::uint64_t log_read = 0;
  if (lined) {
    feed_lined_up(dump, index, name, whole, *lined);
    log_read = whole.size();
  }
  for (; !lined;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      write_stdout(dump.output());
      fail("cannot read '" + name + "'", err);
    }
    log_read += static_cast<std::uint64_t>(n);
    index.fill_to(log_read / 38, dump.times());
    // Fed in slices so that the output is written while it is still in the cache.
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += kFeedSlice) {
      dump.feed({block.data() + at, std::min(kFeedSlice, static_cast<std::size_t>(n) - at)});
      if (dump.output().size() >= kFlushAt) write_stdout(dump.output());
    }
  }
  dump.finish();
  if (const drive::IndexDamage& d = dump.times().damage(); d && d.entry <= dump.records()) {
    write_stderr("dtcdump: the time index '" + index_name + "' is damaged at entry " +
                 std::to_string(d.entry) + " (" + d.reason() +
                 "); its entries from there on are ignored\n");
  }
  if (const std::string missing = dump.missing_run(); !missing.empty()) {
    write_stderr("dtcdump: " + missing + "\n");
    std::_Exit(kExitFailure);
  }
  if (const picture::DrivePlot* plot = dump.plot()) {
    std::string error;
    if (!options.card.empty()) {
      picture::JobCard card = dump.card();
      card.log_name = shown;
      card.run = options.run;
      card.printed_us = process::realtime_micros();
      error = picture::draw_job_card(card, *plot, options.card);
    } else {
      std::string title = shown + ": ";
      process::append_with_number(
          title, process::trn("%u Datensatz", "%u Datensätze", plot->records()), plot->records());
      if (options.run != 0)
        title += ", " + std::string(process::tr("Aufnahme")) + " " + std::to_string(options.run);
      error = picture::draw_plot(*plot, *dtcdump::plot_kind(options.plot), options.plot, title);
    }
    // The picture's font caches live as long as the process; given back, a leak checker sees
    // only what is ours.
    cairo_debug_reset_static_data();
    FcFini();
    if (!error.empty()) {
      write_stderr("dtcdump: " + error + "\n");
      std::_Exit(kExitFailure);
    }
    return 0;
  }
  write_stdout(dump.output());
  // A CSV reader would take a note line for a record, so the tail is reported beside it.
  if (options.format == drive::Format::csv && !options.summary && dump.tail().length > 0) {
    write_stderr("dtcdump: '" + name + "': incomplete tail of " +
                 std::to_string(dump.tail().length) + " bytes at offset " +
                 std::to_string(dump.tail().offset) + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  // A closed pipe shows up as EPIPE from write(), handled there, instead of killing us.
  std::signal(SIGPIPE, SIG_IGN);
  const dtcdump::ParsedCommandLine cmd = dtcdump::parse_command_line(argc, argv);
  std::string out;
  switch (cmd.action) {
    case dtcdump::ParsedCommandLine::Action::help:
      out = dtcdump::usage_text();
      write_stdout(out);
      return 0;
    case dtcdump::ParsedCommandLine::Action::version:
      out = "dtcdump " DTCVIEW_VERSION "\n";
      write_stdout(out);
      return 0;
    case dtcdump::ParsedCommandLine::Action::usage_error:
      write_stderr(process::usage_error_text("dtcdump", cmd.error));
      return kExitUsage;
    case dtcdump::ParsedCommandLine::Action::run:
      break;
  }
  process::use_language_asked(cmd.options.lang);
  if (cmd.options.live) return dtcdump::run_live(cmd.options);
  if (!cmd.options.realign.empty()) return realign(cmd.options);
  return run(cmd.options);
}

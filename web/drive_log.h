#pragma once
// The log folder as dtcweb sees it: the log datrak appends to, its time index, and what the
// page asks of them, read through dtcdump's library (the same scanner, time feed, record
// formats and plot), never written.
//
// The log and the index are followed as dtcmqtt follows them (drive/log_follow.h): held open
// and read with pread from where the last look ended, so each new record costs its own 38 + 16
// bytes, and the caller's file watcher sees no opens of ours. A record is taken once its index
// entry is there (datrak writes the record first, then its entry); settle() takes the records
// whose entry has not come, for a log whose index lags or is missing. A log that became shorter
// (datrak cuts a torn tail at its start), was replaced by another, or whose last bytes read were
// written over (a copy over it; datrak's repair of a damaged index rewrites its end in place) is
// read again from the start; the same log found again (a stick mounted again) is not. The index
// is read beside the log a block at a time, never ahead of it, so memory stays that of a block
// and the runs whatever the log's length. Both files are opened as datrak opens its own: a link
// of another user is not followed, and only a regular file is read (a named pipe is never
// waited on).
//
// The runs and the codes each run saw are kept up to date as records come, so the list of
// drives costs nothing when asked for. A run's downloads, picture and a moment of it are read
// from the run's own part of the log (its first to its last record), not the whole log.
//
// Every path is fixed: the folder given at start, and the two names found in it without regard
// to letter case. Nothing from a request ever reaches a file name.

#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aldl/frames.h"
#include "drive/code_changes.h"
#include "drive/log_follow.h"
#include "drive/log_scanner.h"
#include "drive/record_formats.h"
#include "drive/time_feed.h"
#include "picture/drive_plot.h"

namespace web {

using drive::TimeEntry;

struct RecordAt {
  std::uint64_t number = 0;  // 1-based
  aldl::Message4Frame frame{};
  TimeEntry entry;
  std::int64_t seen_us = 0;  // wall clock when it was written, as far as we can tell
};

// Records whose index entry tells no time or no run (a gap the start-up repair filled, a lost
// write): first to last, 1-based.
struct UnknownStretch {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct RunSummary {
  drive::RunStats stats;  // run 0: a log without an index, taken as one drive
  std::bitset<97> codes;  // listed DTCs stored at any sound record of the run, by number
  std::bitset<97> codes_before;  // those of its first sound record: stored before it began
  bool any_sound = false;        // a sound record of the run was seen
  // Listed DTCs that damaged records of the run showed (a code no sound record holds is no
  // code the controller stored), and how many of its records were damaged.
  std::bitset<97> damaged_codes;
  std::uint64_t damaged_records = 0;
  // The stretches of unknown entries inside the run, in order, so that a moment is found by a
  // binary search that steps over them (filled by DriveLog::run(), not by runs()).
  std::vector<UnknownStretch> unknown;
};

// The log and its index as they were open at one moment, on descriptors of their own: work on
// another thread reads through them while the DriveLog opens the folder's files anew.
class LogFiles {
 public:
  LogFiles() = default;
  LogFiles(int log_fd, int index_fd);  // duplicates both (-1 stays -1)
  int log() const { return fds_ ? fds_->log : -1; }
  int index() const { return fds_ ? fds_->index : -1; }
  bool has_index() const { return index() >= 0; }

 private:
  struct Fds {
    int log = -1;
    int index = -1;
    Fds() = default;
    Fds(const Fds&) = delete;
    Fds& operator=(const Fds&) = delete;
    ~Fds();
  };
  std::shared_ptr<const Fds> fds_;
};

// What the run's picture shows, gathered from its records; with `changes`, also what happened to
// its stored codes, in the same pass.
picture::DrivePlot gather_run_plot(const LogFiles& files, const RunSummary& run,
                                   drive::CodeHistory* changes = nullptr);
// The run's picture as SVG; nullopt when it cannot be drawn.
std::optional<std::string> draw_run_svg(const LogFiles& files, const RunSummary& run);
// The record of the run at `x` of its picture (microseconds from the run's start with an
// index, the record number without): the last one at or before it, else the run's first. A
// binary search over the index, stepping over the run's unknown stretches: time logarithmic
// in the run. nullopt when the log cannot be read there.
std::optional<RecordAt> find_record_at(const LogFiles& files, const RunSummary& run, double x);
// The sound record of a moment `at` of the run: `at` itself when it is sound, else the last
// sound record of the run before it, looked for at most kSoundLookBack records back; nullopt
// when there is none or the log cannot be read.
std::optional<RecordAt> find_sound_at_or_before(const LogFiles& files, const RunSummary& run,
                                                const RecordAt& at);
inline constexpr std::uint64_t kSoundLookBack = 65536;  // 2.5 MB of the log, about an hour

// A run's records in dtcdump's format, piece by piece (about 3,500 records each), so a long
// drive is sent without holding all of it. Reads the log as it stands at each piece, through
// its own descriptors (a worker thread may run it).
class RunExport {
 public:
  RunExport(LogFiles files, const RunSummary& run, drive::Format format);
  ~RunExport();
  // The next piece into `out` (replaced); false when there is none left.
  bool next(std::string& out);
  // The log was cut before the run's last record was read: what was given is not all of it.
  bool cut() const { return cut_; }

 private:
  LogFiles files_;
  drive::LogScanner scanner_;
  drive::TimeFeed times_;
  std::unique_ptr<drive::RecordFormat> format_;
  std::string out_;
  std::uint64_t next_;
  std::uint64_t last_;
  bool done_ = false;
  bool cut_ = false;
};

class DriveLog {
 public:
  explicit DriveLog(std::string dir);
  ~DriveLog();
  DriveLog(const DriveLog&) = delete;
  DriveLog& operator=(const DriveLog&) = delete;

  // "" when the folder can be read, else the reason ("permission denied").
  static std::string check_folder(const std::string& dir);

  struct Update {
    std::uint64_t records_added = 0;
    bool runs_changed = false;  // a run began, or the log was read again from its start
    bool restarted = false;     // the log was read again from its start
  };
  // Reads what was appended since the last look; records without their index entry wait.
  Update refresh();
  // As refresh(), and takes the waiting records without their entries.
  Update settle();
  // Looks for the two files again (one appeared, went or was replaced): call when the
  // folder's names changed. Only this looks at the folder itself.
  void find_files();
  // Records are waiting for their index entries.
  bool waiting() const;

  // Whether a recorder holds the log's lock; looked up anew by recheck_recorder() (in
  // /proc/locks, never by a walk of the processes), which returns true when it changed.
  bool recording() const { return follow_.recording(); }
  bool recheck_recorder() { return follow_.recheck_recorder(); }

  std::uint64_t records() const { return follow_.next_record() - 1; }
  // Counts the readings of the log from its start: what was drawn from an earlier one is stale.
  std::uint64_t reading() const { return reading_; }
  bool has_index() const { return follow_.has_index(); }
  const std::optional<RecordAt>& latest() const { return latest_; }
  // The number of the last record whose header and checksum are right (0: none yet), and the
  // time the index gives a record (0: none known).
  std::uint64_t last_sound_record() const { return last_sound_; }
  std::int64_t time_of(std::uint64_t record) const;
  const std::string& dir() const { return dir_; }
  // The log's and the index's names as found (for the watcher).
  const std::string& log_path() const { return follow_.log_path(); }
  const std::string& index_path() const { return follow_.index_path(); }

  // Newest first.
  std::vector<RunSummary> runs() const;
  // With its unknown stretches.
  std::optional<RunSummary> run(std::uint32_t number) const;
  // The log and the index as open now, for work on another thread.
  LogFiles files() const { return LogFiles(follow_.log_fd(), follow_.index_fd()); }

  // Writes the run's records in dtcdump's format, in pieces handed to `sink` (which returns
  // false to stop). False when there is no such run or the log cannot be read.
  bool write_run(std::uint32_t number, drive::Format format,
                 const std::function<bool(std::string&)>& sink) const;
  // What the run's picture shows, gathered from its records; nullopt when there is no such run.
  std::optional<picture::DrivePlot> run_plot(std::uint32_t number,
                                             drive::CodeHistory* changes = nullptr) const;
  // The run's picture as SVG; nullopt when there is no such run.
  std::optional<std::string> run_svg(std::uint32_t number) const;
  // The record of the run at `x` of its picture (microseconds from the run's start with an
  // index, the record number without): the last one at or before it, else the first.
  std::optional<RecordAt> record_at(std::uint32_t number, double x) const;
  // find_sound_at_or_before() in run `number`.
  std::optional<RecordAt> sound_at_or_before(std::uint32_t number, const RecordAt& at) const;

  // Unknown stretches kept at most: past them, a new one joins the last (a moment in a badly
  // damaged index may then come out earlier than asked, never outside its run).
  static constexpr std::size_t kMaxUnknownStretches = 16384;

 private:
  struct Reader;
  Update read(bool take_all);
  void reset();
  void take(const drive::LogRecord& r);
  void add_codes(RunSummary& s, std::uint32_t run) const;
  void add_damaged(RunSummary& s) const;
  void advance_times();

  std::string dir_;
  drive::LogFollow follow_;
  drive::TimeFeed times_;
  std::optional<RecordAt> latest_;
  std::bitset<97> stored_now_;  // the codes of the last record taken
  std::uint64_t last_sound_ = 0;
  std::uint32_t last_run_ = 0;
  // Per run: the codes its sound records held, and those its first sound record held (stored
  // before it began).
  struct CodesInRun {
    std::bitset<97> codes;
    std::bitset<97> before;
  };
  std::map<std::uint32_t, CodesInRun> codes_by_run_;
  struct DamagedInRun {
    std::bitset<97> codes;
    std::uint64_t records = 0;
  };
  std::map<std::uint32_t, DamagedInRun> damaged_by_run_;
  drive::SoundChanges sound_;
  std::vector<UnknownStretch> unknown_;
  bool restarted_ = false;  // reset() since the last read()
  std::uint64_t reading_ = 0;
};

}  // namespace web

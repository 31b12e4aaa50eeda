#include "web/drive_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "drive/log_file.h"
#include "drive/time_index.h"
#include "dtc/dtc_texts.h"
#include "dtc/stored_dtc.h"
#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "files/own_file.h"
#include "files/read_at.h"
#include "picture/drive_plot.h"
#include "picture/plot_picture.h"
#include "process/clock.h"
#include "process/language.h"

namespace web {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;
constexpr std::size_t kEntry = drive::kTimeEntrySize;
// A multiple of kRecord, so a full block that starts at a record's start also ends at a record's
// end.
constexpr std::size_t kBlock = kRecord * 3449;  // about 128 KiB of whole records

std::int64_t mtime_us(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  // Nanoseconds are cut to microseconds: 5 s and 1,999 ns give 5,000,001.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// One bit per code, 0 to 96, from the slots and from the separate last-code byte; either counts
// only in the state `listed`.
std::bitset<97> codes_of(const std::uint8_t* bytes) {
  aldl::Message4Frame frame;
  std::copy(bytes, bytes + frame.size(), frame.begin());
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(frame);
  std::bitset<97> codes;
  for (const dtc::DtcSlot& s : d.slots)
    if (dtc::dtc_slot_state(s.code_byte) == dtc::DtcSlotState::listed) codes.set(s.code);
  if (dtc::dtc_slot_state(d.last_code_byte) == dtc::DtcSlotState::listed) codes.set(d.last_code);
  return codes;
}

std::optional<TimeEntry> entry_of(int index_fd, std::uint64_t record) {
  if (index_fd < 0 || record == 0) return std::nullopt;
  std::array<std::uint8_t, kEntry> b{};
  if (!files::read_at(index_fd, b.data(), b.size(), (record - 1) * kEntry)) return std::nullopt;
  return drive::decode_time_entry(std::span<const std::uint8_t, kEntry>(b));
}

}  // namespace

LogFiles::LogFiles(int log_fd, int index_fd) {
  auto fds = std::make_shared<Fds>();
  if (log_fd >= 0) fds->log = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
  if (index_fd >= 0) fds->index = ::fcntl(index_fd, F_DUPFD_CLOEXEC, 0);
  fds_ = std::move(fds);
}

LogFiles::Fds::~Fds() {
  if (log >= 0) ::close(log);
  if (index >= 0) ::close(index);
}

// What the follower hands on goes into the runs, the codes and the time feed; a restart
// forgets them all and reads the log again from its first record.
struct DriveLog::Reader final : drive::LogReader {
  explicit Reader(DriveLog& d) : log(d) {}
  void restarted(const drive::LogRestart&) override {
    log.reset();
    log.follow_.seek(1);
  }
  void entries(std::uint64_t, std::span<const std::uint8_t> bytes) override {
    // The feed forgets the entries behind the records taken, so it holds about a block's worth.
    log.advance_times();
    log.times_.add(bytes);
  }
  void record(const drive::LogRecord& r, const TimeEntry&) override { log.take(r); }
  DriveLog& log;
};

DriveLog::DriveLog(std::string dir) : dir_(std::move(dir)), follow_(dir_) {
  times_.count_runs(true);
  recheck_recorder();
}

DriveLog::~DriveLog() = default;

std::string DriveLog::check_folder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files::os_reason(errno);
  ::closedir(d);
  return "";
}

void DriveLog::find_files() { follow_.find_files(); }

void DriveLog::reset() {
  times_ = drive::TimeFeed();
  times_.count_runs(true);
  latest_.reset();
  stored_now_.reset();
  last_sound_ = 0;
  last_run_ = 0;
  codes_by_run_.clear();
  damaged_by_run_.clear();
  sound_ = drive::SoundChanges();
  unknown_.clear();
  restarted_ = true;
  ++reading_;
}

bool DriveLog::waiting() const { return follow_.waiting(); }

DriveLog::Update DriveLog::refresh() {
  return read(false);
}
DriveLog::Update DriveLog::settle() {
  return read(true);
}

void DriveLog::take(const drive::LogRecord& r) {
  const TimeEntry e = times_.at(r.number);
  // An entry that has not come yet is no stretch: it may still bring its time.
  if (has_index() && r.number <= times_.entries() && (e.time_us == 0 || e.run == 0)) {
    if (!unknown_.empty() && unknown_.back().last + 1 == r.number) {
      unknown_.back().last = r.number;
    } else if (unknown_.size() < kMaxUnknownStretches) {
      unknown_.push_back({r.number, r.number});
    } else {
      unknown_.back().last = r.number;
    }
  }
  // Only a sound record tells what the controller stored; a damaged one is counted apart.
  const bool changed = sound_.change(r);
  if (!r.sound()) {
    DamagedInRun& d = damaged_by_run_[has_index() ? e.run : 0];
    d.codes |= codes_of(r.bytes);
    ++d.records;
    return;
  }
  last_sound_ = r.number;
  if (changed) stored_now_ = codes_of(r.bytes);
  if (changed || e.run != last_run_ || r.number == 1) {
    const auto [it, first] = codes_by_run_.try_emplace(has_index() ? e.run : 0);
    if (first) it->second.before = stored_now_;
    it->second.codes |= stored_now_;
    last_run_ = e.run;
  }
}

DriveLog::Update DriveLog::read(bool take_all) {
  Update u;
  const std::size_t runs_before = times_.runs().size();
  const std::uint64_t records_before = records();
  Reader reader(*this);
  follow_.read(reader, process::MonotonicClock().now(), take_all);
  advance_times();
  u.restarted = restarted_;
  restarted_ = false;
  u.records_added = u.restarted ? records() : records() - records_before;
  if (u.records_added > 0) {
    RecordAt at;
    at.number = records();
    if (files::read_at(follow_.log_fd(), at.frame.data(), kRecord, (at.number - 1) * kRecord)) {
      at.entry = entry_of(follow_.index_fd(), at.number).value_or(TimeEntry{});
      at.seen_us = at.entry.time_us != 0 ? at.entry.time_us : mtime_us(follow_.log_fd());
      latest_ = at;
    }
  }
  u.runs_changed = times_.runs().size() != runs_before || u.restarted;
  return u;
}

// Runs are counted only as far as the entries have come: a record taken without its entry
// is counted into its run once the entry is there.
void DriveLog::advance_times() {
  times_.advance_to(std::min(records(), times_.entries()));
}

std::int64_t DriveLog::time_of(std::uint64_t record) const {
  const std::optional<TimeEntry> e = entry_of(follow_.index_fd(), record);
  return e ? e->time_us : 0;
}

std::vector<RunSummary> DriveLog::runs() const {
  std::vector<RunSummary> out;
  if (!has_index()) {
    if (records() == 0) return out;
    RunSummary s;
    s.stats.first_record = 1;
    s.stats.last_record = records();
    s.stats.records = records();
    add_codes(s, 0);
    add_damaged(s);
    out.push_back(s);
    return out;
  }
  for (auto it = times_.runs().rbegin(); it != times_.runs().rend(); ++it) {
    RunSummary s;
    s.stats = *it;
    add_codes(s, it->run);
    add_damaged(s);
    out.push_back(s);
  }
  return out;
}

void DriveLog::add_codes(RunSummary& s, std::uint32_t run) const {
  if (const auto c = codes_by_run_.find(run); c != codes_by_run_.end()) {
    s.codes = c->second.codes;
    s.codes_before = c->second.before;
    s.any_sound = true;
  }
}

void DriveLog::add_damaged(RunSummary& s) const {
  if (const auto d = damaged_by_run_.find(s.stats.run); d != damaged_by_run_.end()) {
    s.damaged_codes = d->second.codes;
    s.damaged_records = d->second.records;
  }
}

std::optional<RecordAt> DriveLog::sound_at_or_before(std::uint32_t number,
                                                     const RecordAt& at) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return std::nullopt;
  return find_sound_at_or_before(files(), *s, at);
}

std::optional<RecordAt> find_sound_at_or_before(const LogFiles& files, const RunSummary& run,
                                                const RecordAt& at) {
  if (drive::sound_record(at.frame.data())) return at;
  if (at.number <= run.stats.first_record) return std::nullopt;
  // Backwards a block at a time, each block scanned forwards for its last sound record.
  const std::uint64_t floor =
      std::max(run.stats.first_record, at.number > kSoundLookBack ? at.number - kSoundLookBack : 1);
  std::vector<std::uint8_t> block(kBlock);
  for (std::uint64_t end = at.number - 1; end >= floor;) {
    const std::uint64_t first =
        std::max(floor, end >= kBlock / kRecord ? end - kBlock / kRecord + 1 : 1);
    const std::size_t bytes = static_cast<std::size_t>((end - first + 1) * kRecord);
    if (!files::read_at(files.log(), block.data(), bytes, (first - 1) * kRecord)) return std::nullopt;
    drive::LogScanner scanner;
    scanner.start_at(first);
    std::uint64_t found = 0;
    scanner.feed({block.data(), bytes}, [&](const drive::LogRecord& r) {
      if (r.sound()) found = r.number;
    });
    if (found != 0) {
      // Within the run: a damaged index may give a record inside its stretch to another run.
      const std::optional<TimeEntry> e = entry_of(files.index(), found);
      if (files.has_index() && e && e->run != 0 && e->run != run.stats.run) return std::nullopt;
      RecordAt sound;
      sound.number = found;
      std::copy_n(block.data() + (found - first) * kRecord, kRecord, sound.frame.begin());
      sound.entry = e.value_or(TimeEntry{});
      sound.seen_us = sound.entry.time_us;
      return sound;
    }
    if (first == floor) break;
    end = first - 1;
  }
  return std::nullopt;
}

std::optional<RunSummary> DriveLog::run(std::uint32_t number) const {
  // A run number may come back in a damaged index; the last one with it is the one shown.
  for (RunSummary& s : runs()) {
    if (s.stats.run != number) continue;
    const auto begin = std::lower_bound(
        unknown_.begin(), unknown_.end(), s.stats.first_record,
        [](const UnknownStretch& u, std::uint64_t record) { return u.last < record; });
    for (auto it = begin; it != unknown_.end() && it->first <= s.stats.last_record; ++it)
      s.unknown.push_back(
          {std::max(it->first, s.stats.first_record), std::min(it->last, s.stats.last_record)});
    return std::move(s);
  }
  return std::nullopt;
}

RunExport::RunExport(LogFiles files, const RunSummary& run, drive::Format format)
    : files_(std::move(files)), next_(run.stats.first_record), last_(run.stats.last_record) {
  scanner_.start_at(next_);
  times_.start_at(next_);
  drive::FormatContext context;
  context.times = files_.has_index() ? &times_ : nullptr;
  context.only_run = files_.has_index() ? run.stats.run : 0;
  format_ = drive::make_record_format(format, dtc::standard_dtc_texts(), context);
  format_->begin(out_);
}

RunExport::~RunExport() = default;

bool RunExport::next(std::string& out) {
  out.clear();
  if (done_) return false;
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> entries;
  out.swap(out_);  // the CSV header row
  // Blocks until there is output: a run of another run's records in between gives none.
  while (out.empty() && next_ <= last_) {
    const std::uint64_t count = std::min<std::uint64_t>(kBlock / kRecord, last_ - next_ + 1);
    const std::size_t bytes = static_cast<std::size_t>(count * kRecord);
    block.resize(bytes);
    if (!files::read_at(files_.log(), block.data(), bytes, (next_ - 1) * kRecord)) {
      last_ = 0;  // the log was cut meanwhile: end with what there is, and say so
      cut_ = true;
      break;
    }
    if (files_.has_index()) {
      const std::size_t n = static_cast<std::size_t>(count * kEntry);
      entries.resize(n);
      if (files::read_at(files_.index(), entries.data(), n, (next_ - 1) * kEntry))
        times_.add({entries.data(), n});
    }
    format_->feed(scanner_, {block.data(), bytes}, false, out);
    times_.advance_to(scanner_.records());
    next_ += count;
  }
  if (out.empty()) done_ = true;
  return !out.empty();
}

bool DriveLog::write_run(std::uint32_t number, drive::Format format,
                         const std::function<bool(std::string&)>& sink) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return false;
  RunExport e(files(), *s, format);
  std::string piece;
  while (e.next(piece))
    if (!sink(piece)) break;
  return true;
}

std::optional<picture::DrivePlot> DriveLog::run_plot(std::uint32_t number,
                                                     drive::CodeHistory* changes) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return std::nullopt;
  return gather_run_plot(files(), *s, changes);
}

std::optional<std::string> DriveLog::run_svg(std::uint32_t number) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return std::nullopt;
  return draw_run_svg(files(), *s);
}

std::optional<RecordAt> DriveLog::record_at(std::uint32_t number, double x) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return std::nullopt;
  return find_record_at(files(), *s, x);
}

picture::DrivePlot gather_run_plot(const LogFiles& files, const RunSummary& run,
                                   drive::CodeHistory* changes) {
  const bool indexed = files.has_index();
  drive::LogScanner scanner;
  drive::TimeFeed times;
  const std::uint64_t first_record = run.stats.first_record;
  scanner.start_at(first_record);
  times.start_at(first_record);
  picture::DrivePlot plot(indexed, indexed ? run.stats.run : 0);
  std::vector<std::uint8_t> block(kBlock);
  std::vector<std::uint8_t> entries(kBlock / kRecord * kEntry);
  for (std::uint64_t first = first_record; first <= run.stats.last_record;) {
    const std::uint64_t count =
        std::min<std::uint64_t>(kBlock / kRecord, run.stats.last_record - first + 1);
    const std::size_t bytes = static_cast<std::size_t>(count * kRecord);
    if (!files::read_at(files.log(), block.data(), bytes, (first - 1) * kRecord)) break;
    if (indexed) {
      const std::size_t n = static_cast<std::size_t>(count * kEntry);
      if (files::read_at(files.index(), entries.data(), n, (first - 1) * kEntry))
        times.add({entries.data(), n});
    }
    scanner.feed({block.data(), bytes}, [&](const drive::LogRecord& r) {
      const TimeEntry e = times.at(r.number);
      plot.add(r, e);
      if (changes != nullptr) changes->add(r, e);
    });
    times.advance_to(scanner.records());
    first += count;
  }
  plot.finish();
  return plot;
}

std::optional<std::string> draw_run_svg(const LogFiles& files, const RunSummary& run) {
  const picture::DrivePlot plot = gather_run_plot(files, run);
  const std::uint32_t number = files.has_index() ? run.stats.run : 0;
  std::string title =
      number != 0 ? process::tr("Aufnahme") + (" " + std::to_string(number) + ": ") : "";
  process::append_with_number(
      title, process::trn("%u Datensatz", "%u Datensätze", plot.records()), plot.records());
  std::string svg;
  if (!picture::draw_plot_svg(plot, title, svg).empty()) return std::nullopt;
  return svg;
}

std::optional<RecordAt> find_record_at(const LogFiles& files, const RunSummary& run, double x) {
  const drive::RunStats& s = run.stats;
  std::uint64_t pick = s.first_record;
  if (!files.has_index()) {
    if (x >= static_cast<double>(s.last_record)) {
      pick = s.last_record;
    } else if (x >= 1) {
      pick = static_cast<std::uint64_t>(x);
    }
  } else if (s.first_time_us != 0) {
    // The run's times rise along the index: the last record at or before the time asked for.
    // `lo` is always the answer or a record at or before it whose time is known (or the run's
    // first). A probe inside an unknown stretch is moved to the known record before it; when
    // that is `lo` itself, only the record after the stretch can still be later.
    const double want = static_cast<double>(s.first_time_us) + x;
    const auto stretch_of = [&](std::uint64_t record) -> const UnknownStretch* {
      const auto it =
          std::upper_bound(run.unknown.begin(), run.unknown.end(), record,
                           [](std::uint64_t r, const UnknownStretch& u) { return r < u.first; });
      if (it == run.unknown.begin() || std::prev(it)->last < record) return nullptr;
      return &*std::prev(it);
    };
    const auto known_at_or_before = [&](std::uint64_t record, double& time) {
      const std::optional<TimeEntry> e = entry_of(files.index(), record);
      if (!e || e->time_us == 0 || e->run != s.run) return false;
      time = static_cast<double>(e->time_us);
      return time <= want;
    };
    std::uint64_t lo = s.first_record;
    std::uint64_t hi = s.last_record;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo + 1) / 2;
      std::uint64_t probe = mid;
      if (const UnknownStretch* u = stretch_of(mid)) {
        if (u->first - 1 <= lo) {
          // (lo, mid] holds no known time: the answer is lo or after the stretch.
          const std::uint64_t after = u->last + 1;
          double t = 0;
          if (after > hi || !known_at_or_before(after, t)) break;
          lo = after;
          continue;
        }
        probe = u->first - 1;
      }
      double t = 0;
      if (known_at_or_before(probe, t)) {
        lo = probe;
      } else {
        hi = probe - 1;  // later than asked (or, against the stretches, unknown after all)
      }
    }
    pick = lo;
  }
  RecordAt at;
  at.number = pick;
  if (!files::read_at(files.log(), at.frame.data(), kRecord, (pick - 1) * kRecord)) return std::nullopt;
  at.entry = entry_of(files.index(), pick).value_or(TimeEntry{});
  at.seen_us = at.entry.time_us;
  return at;
}

}  // namespace web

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
#include "picture/drive_plot.h"
#include "picture/plot_picture.h"
#include "process/language.h"

namespace web {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;
constexpr std::size_t kEntry = drive::kTimeEntrySize;
constexpr std::size_t kBlock = kRecord * 3449;  // about 128 KiB of whole records

constexpr std::size_t kTail = 4096;  // bytes of each file checked again at a look

// Under the rule datrak writes by (files/own_file.h): no link of another user, a regular file
// only, and a named pipe never waited on.
int open_read(const std::string& path, ino_t& inode) {
  const files::OwnFile f = files::open_own_file(path, O_RDONLY);
  if (f.fd < 0) return -1;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    ::close(f.fd);
    return -1;
  }
  inode = st.st_ino;
  return f.fd;
}

std::int64_t mtime_us(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

std::uint64_t size_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Whether `path` still names the file open as `inode` (datrak may have made a new one).
bool same_inode(const std::string& path, ino_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_ino == inode;
}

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
  if (!read_at(index_fd, b.data(), b.size(), (record - 1) * kEntry)) return std::nullopt;
  return drive::decode_time_entry(std::span<const std::uint8_t, kEntry>(b));
}

}  // namespace

bool read_at(int fd, std::uint8_t* to, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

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

DriveLog::DriveLog(std::string dir) : dir_(std::move(dir)) {
  times_.count_runs(true);
  find_files();
  recheck_recorder();
}

DriveLog::~DriveLog() {
  if (log_fd_ >= 0) ::close(log_fd_);
  if (index_fd_ >= 0) ::close(index_fd_);
}

std::string DriveLog::check_folder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files::os_reason(errno);
  ::closedir(d);
  return "";
}

void DriveLog::find_files() {
  log_path_ = files::find_case_insensitive(dir_, drive::kLogFileName);
  // The index that shares the log's name (another spelling of the log may stand beside it).
  index_path_ = files::find_companion(log_path_, drive::time_index_name(log_path_));
  if (log_fd_ < 0 || !same_inode(log_path_, log_inode_)) {
    if (log_fd_ >= 0) ::close(log_fd_);
    log_fd_ = open_read(log_path_, log_inode_);
    reset();
  }
  if (index_fd_ < 0 || !same_inode(index_path_, index_inode_)) {
    if (index_fd_ >= 0) ::close(index_fd_);
    index_fd_ = open_read(index_path_, index_inode_);
    reset();
  }
}

void DriveLog::reset() {
  log_read_ = 0;
  index_read_ = 0;
  scanner_ = drive::LogScanner();
  times_ = drive::TimeFeed();
  times_.count_runs(true);
  latest_.reset();
  stored_now_.reset();
  last_sound_ = 0;
  last_run_ = 0;
  codes_by_run_.clear();
  log_tail_.clear();
  index_tail_.clear();
  damaged_by_run_.clear();
  sound_ = drive::SoundChanges();
  unknown_.clear();
  restarted_ = true;
  ++reading_;
}

bool DriveLog::recheck_recorder() {
  // /proc/locks alone: a list that came in pages and lacks the lock is read again, since a lock
  // let go between its pages can hide the recorder's line.
  bool now = false;
  for (int look = 0; log_fd_ >= 0 && look < 3; ++look) {
    const files::LockListing l = files::lock_listing(log_fd_);
    now = l.held;
    if (l.sure) break;
  }
  const bool changed = now != recording_;
  recording_ = now;
  return changed;
}

bool DriveLog::waiting() const {
  return index_fd_ >= 0 && size_of(log_fd_) / kRecord > scanner_.records();
}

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
    codes_by_run_[has_index() ? e.run : 0] |= stored_now_;
    last_run_ = e.run;
  }
}

// The last bytes taken from a file, to see at the next look whether they were written over.
void DriveLog::keep_tail(int fd, std::uint64_t end, std::vector<std::uint8_t>& tail) const {
  const std::uint64_t n = std::min<std::uint64_t>(kTail, end);
  tail.resize(static_cast<std::size_t>(n));
  if (fd < 0 || !read_at(fd, tail.data(), tail.size(), end - n)) tail.clear();
}

bool DriveLog::tail_kept(int fd, std::uint64_t end, const std::vector<std::uint8_t>& tail) const {
  if (tail.empty()) return true;
  std::array<std::uint8_t, kTail> now{};
  return read_at(fd, now.data(), tail.size(), end - tail.size()) &&
         std::equal(tail.begin(), tail.end(), now.begin());
}

DriveLog::Update DriveLog::read(bool take_all) {
  Update u;
  const std::uint64_t log_size = size_of(log_fd_);
  const std::uint64_t index_size = size_of(index_fd_);
  // Cut, or written over in place (a copy over the log, datrak's repair of a damaged index):
  // what was taken from it is no longer what it says.
  if (log_size < log_read_ || index_size < index_read_ ||
      !tail_kept(log_fd_, log_read_, log_tail_) || !tail_kept(index_fd_, index_read_, index_tail_))
    reset();
  const std::uint64_t log_before = log_read_;
  const std::uint64_t index_before = index_read_;
  u.restarted = restarted_;
  restarted_ = false;
  const std::size_t runs_before = times_.runs().size();
  const std::uint64_t records_before = scanner_.records();

  std::vector<std::uint8_t> block(kBlock);
  // Entries beyond the log's whole records wait for their record.
  const std::uint64_t want_index = std::min(index_size, log_size / kRecord * kEntry);
  for (;;) {
    // The entries of the next block of records first, then the block: the feed forgets the
    // entries behind the records taken, so it never holds more than about two blocks' worth.
    const std::uint64_t block_end_record = log_read_ / kRecord + kBlock / kRecord + 1;
    read_index_to(std::min(want_index, block_end_record * kEntry));
    // Whole records with their entries; with take_all (or without an index) every byte there.
    std::uint64_t log_end = log_size;
    if (index_fd_ >= 0 && !take_all)
      log_end = std::min(log_size, std::max(times_.entries(), scanner_.records()) * kRecord);
    if (log_fd_ < 0 || log_read_ >= log_end) break;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, log_end - log_read_));
    if (!read_at(log_fd_, block.data(), n, log_read_)) break;
    scanner_.feed({block.data(), n}, [this](const drive::LogRecord& r) { take(r); });
    log_read_ += n;
    advance_times();
  }
  advance_times();
  if (log_read_ != log_before) keep_tail(log_fd_, log_read_, log_tail_);
  if (index_read_ != index_before) keep_tail(index_fd_, index_read_, index_tail_);
  u.records_added = scanner_.records() - records_before;
  if (u.records_added > 0) {
    RecordAt at;
    at.number = scanner_.records();
    if (read_at(log_fd_, at.frame.data(), kRecord, (at.number - 1) * kRecord)) {
      at.entry = entry_of(index_fd_, at.number).value_or(TimeEntry{});
      at.seen_us = at.entry.time_us != 0 ? at.entry.time_us : mtime_us(log_fd_);
      latest_ = at;
    }
  }
  u.runs_changed = times_.runs().size() != runs_before || u.restarted;
  return u;
}

void DriveLog::read_index_to(std::uint64_t bytes) {
  while (index_fd_ >= 0 && index_read_ < bytes) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes - index_read_));
    const std::span<std::uint8_t> room = times_.space(n);
    if (!read_at(index_fd_, room.data(), n, index_read_)) {
      times_.commit(0);
      break;
    }
    times_.commit(n);
    index_read_ += n;
  }
}

// Runs are counted only as far as the entries have come: a record taken without its entry
// is counted into its run once the entry is there.
void DriveLog::advance_times() {
  times_.advance_to(std::min(scanner_.records(), times_.entries()));
}

std::int64_t DriveLog::time_of(std::uint64_t record) const {
  const std::optional<TimeEntry> e = entry_of(index_fd_, record);
  return e ? e->time_us : 0;
}

std::vector<RunSummary> DriveLog::runs() const {
  std::vector<RunSummary> out;
  if (!has_index()) {
    if (scanner_.records() == 0) return out;
    RunSummary s;
    s.stats.first_record = 1;
    s.stats.last_record = scanner_.records();
    s.stats.records = scanner_.records();
    if (const auto it = codes_by_run_.find(0); it != codes_by_run_.end()) s.codes = it->second;
    add_damaged(s);
    out.push_back(s);
    return out;
  }
  for (auto it = times_.runs().rbegin(); it != times_.runs().rend(); ++it) {
    RunSummary s;
    s.stats = *it;
    if (const auto c = codes_by_run_.find(it->run); c != codes_by_run_.end()) s.codes = c->second;
    add_damaged(s);
    out.push_back(s);
  }
  return out;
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
    if (!read_at(files.log(), block.data(), bytes, (first - 1) * kRecord)) return std::nullopt;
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
    if (!read_at(files_.log(), block.data(), bytes, (next_ - 1) * kRecord)) {
      last_ = 0;  // the log was cut meanwhile: end with what there is, and say so
      cut_ = true;
      break;
    }
    if (files_.has_index()) {
      const std::size_t n = static_cast<std::size_t>(count * kEntry);
      entries.resize(n);
      if (read_at(files_.index(), entries.data(), n, (next_ - 1) * kEntry))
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

std::optional<picture::DrivePlot> DriveLog::run_plot(std::uint32_t number) const {
  const std::optional<RunSummary> s = run(number);
  if (!s) return std::nullopt;
  return gather_run_plot(files(), *s);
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

picture::DrivePlot gather_run_plot(const LogFiles& files, const RunSummary& run) {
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
    if (!read_at(files.log(), block.data(), bytes, (first - 1) * kRecord)) break;
    if (indexed) {
      const std::size_t n = static_cast<std::size_t>(count * kEntry);
      if (read_at(files.index(), entries.data(), n, (first - 1) * kEntry))
        times.add({entries.data(), n});
    }
    scanner.feed({block.data(), bytes},
                 [&](const drive::LogRecord& r) { plot.add(r, times.at(r.number)); });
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
  if (!read_at(files.log(), at.frame.data(), kRecord, (pick - 1) * kRecord)) return std::nullopt;
  at.entry = entry_of(files.index(), pick).value_or(TimeEntry{});
  at.seen_us = at.entry.time_us;
  return at;
}

}  // namespace web

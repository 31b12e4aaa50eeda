#include "drive/log_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "drive/folder_watch.h"
#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/log_repair.h"
#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/own_file.h"
#include "files/read_at.h"

namespace drive {
namespace {

constexpr std::size_t kRecord = aldl::kMessage4Length;
constexpr std::size_t kEntry = kTimeEntrySize;
constexpr std::uint64_t kBlockRecords = 3449;  // about 128 KiB of whole records
constexpr std::size_t kTail = 4096;            // bytes of each file checked again at a look
constexpr std::size_t kQuick = 256;            // of them, read at every look

std::uint64_t size_of(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t digest(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
  return h == 0 ? 1 : h;
}

// The first record (of `unit` bytes each) whose bytes in the kept `tail`, which ended at `end`,
// differ from the file's now; UINT64_MAX when none does. Bytes the file no longer has are the
// caller's to judge (by its size).
std::uint64_t first_differing(int fd, const std::vector<std::uint8_t>& tail, std::uint64_t end,
                              std::uint64_t size, std::size_t unit) {
  if (tail.empty() || fd < 0) return UINT64_MAX;
  const std::uint64_t start = end - tail.size();
  const std::uint64_t stop = std::min(end, size);
  if (stop <= start) return UINT64_MAX;
  std::array<std::uint8_t, kTail> now{};
  if (stop == end) {
    // Not shorter: the last bytes read are looked at first, the whole window only when they
    // were written over (one small read at every look).
    const std::size_t q = std::min(kQuick, tail.size());
    if (files::read_at(fd, now.data(), q, end - q) &&
        std::equal(tail.end() - static_cast<std::ptrdiff_t>(q), tail.end(), now.begin()))
      return UINT64_MAX;
  }
  const std::size_t n = static_cast<std::size_t>(stop - start);
  if (!files::read_at(fd, now.data(), n, start)) return start / unit + 1;
  const auto [a, b] = std::mismatch(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n),
                                    now.begin());
  if (a == tail.begin() + static_cast<std::ptrdiff_t>(n)) return UINT64_MAX;
  return (start + static_cast<std::uint64_t>(a - tail.begin())) / unit + 1;
}

}  // namespace

LogFollow::LogFollow(std::string dir) : dir_(std::move(dir)) {
  block_.resize(kBlockRecords * kRecord);
  entry_block_.resize(kBlockRecords * kEntry);
  find_files();
}

LogFollow::~LogFollow() {
  if (log_.fd >= 0) ::close(log_.fd);
  if (index_.fd >= 0) ::close(index_.fd);
}

// Opens the file at `path` unless `f` is that file already (the same file on the same mount: a
// stick mounted again may give another file the inode number of the one open). True when `f`
// changed.
bool LogFollow::reopen(const std::string& path, Opened& f) {
  struct stat st {};
  if (f.fd >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino &&
      mount_of(-1, path) == f.mount)
    return false;
  const bool was_open = f.fd >= 0;
  if (f.fd >= 0) ::close(f.fd);
  f = Opened{};
  const files::OwnFile o = files::open_own_file(path, O_RDONLY | O_NONBLOCK);
  if (o.fd >= 0) {
    // Reads never wait on a regular file; the flag only kept the open from waiting on a pipe.
    ::fcntl(o.fd, F_SETFL, ::fcntl(o.fd, F_GETFL) & ~O_NONBLOCK);
    if (::fstat(o.fd, &st) == 0) {
      f.fd = o.fd;
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.mount = mount_of(o.fd, "");
    } else {
      ::close(o.fd);
    }
  }
  return was_open || f.fd >= 0;
}

void LogFollow::find_files() {
  log_path_ = files::find_case_insensitive(dir_, kLogFileName);
  // The index that shares the log's name (another spelling of the log may stand beside it).
  index_path_ = files::find_companion(log_path_, time_index_name(log_path_));
  link_state_path_ =
      files::find_companion(log_path_, link_state_name(log_path_.substr(log_path_.rfind('/') + 1)));
  if (reopen(log_path_, log_)) reopened_ = true;
  if (reopen(index_path_, index_)) reopened_ = true;
  // The first log found: nothing was read before that it could be compared with.
  if (!identity_.known()) identity_ = identity_now();
}

void LogFollow::seek(std::uint64_t record) {
  next_ = std::max<std::uint64_t>(record, 1);
  entries_ = next_ - 1;
  scanner_ = LogScanner();
  scanner_.start_at(next_);
  waiting_since_.reset();
  keep_tail(log_.fd, (next_ - 1) * kRecord, log_tail_);
  tail_end_ = (next_ - 1) * kRecord;
  keep_tail(index_.fd, entries_ * kEntry, index_tail_);
  index_tail_end_ = entries_ * kEntry;
}

void LogFollow::advance_tail(int fd, std::uint64_t end, std::vector<std::uint8_t>& tail,
                             std::uint64_t& tail_end, const std::uint8_t* fresh, std::size_t n) {
  if (end == tail_end) return;
  if (fresh != nullptr && end > tail_end && end - tail_end == n) {
    // The bytes just read follow the kept ones: no read of the file again.
    tail.insert(tail.end(), fresh, fresh + n);
    if (tail.size() > kTail) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kTail));
  } else {
    keep_tail(fd, end, tail);
  }
  tail_end = end;
}

void LogFollow::keep_tail(int fd, std::uint64_t end, std::vector<std::uint8_t>& tail) {
  const std::uint64_t n = std::min<std::uint64_t>(kTail, end);
  tail.resize(static_cast<std::size_t>(n));
  if (fd < 0 || !files::read_at(fd, tail.data(), tail.size(), end - n)) tail.clear();
}

LogIdentity LogFollow::identity_now() const {
  LogIdentity id;
  std::array<std::uint8_t, kRecord> first{};
  if (log_.fd >= 0 && files::read_at(log_.fd, first.data(), first.size(), 0))
    id.record = digest(first.data(), first.size());
  std::array<std::uint8_t, kEntry> entry{};
  if (id.known() && index_.fd >= 0 && files::read_at(index_.fd, entry.data(), entry.size(), 0) &&
      std::any_of(entry.begin(), entry.end(), [](std::uint8_t b) { return b != 0; }))
    id.entry = digest(entry.data(), entry.size());
  return id;
}

std::optional<LogRestart> LogFollow::check(std::uint64_t log_size, std::uint64_t index_size) {
  // A log that went (a stick pulled) is checked once it is back: it may be the same one.
  if (log_.fd < 0) return std::nullopt;
  const bool reopened = reopened_;
  reopened_ = false;
  if (next_ == 1 && entries_ == 0) return std::nullopt;  // nothing handed on
  if (reopened) {
    const LogIdentity now = identity_now();
    if (identity_.known() && !(now.known() && identity_.same_log(now)))
      return LogRestart{RestartKind::kReplaced, 1};
  }
  LogRestart r{RestartKind::kRewritten, UINT64_MAX};
  const std::uint64_t log_read = (next_ - 1) * kRecord;
  if (log_size < log_read) r = {RestartKind::kCut, log_size / kRecord + 1};
  r.first_changed =
      std::min(r.first_changed, first_differing(log_.fd, log_tail_, tail_end_, log_size, kRecord));
  if (index_.fd >= 0) {
    if (index_size < entries_ * kEntry) {
      if (index_size / kEntry + 1 < r.first_changed) r = {RestartKind::kCut, index_size / kEntry + 1};
    }
    r.first_changed = std::min(
        r.first_changed, first_differing(index_.fd, index_tail_, index_tail_end_, index_size, kEntry));
  }
  if (r.first_changed == UINT64_MAX) return std::nullopt;
  // Written over in place from its start, or wholly: another log.
  if (r.first_changed == 1 || (identity_.known() && !identity_.same_log(identity_now())))
    return LogRestart{RestartKind::kReplaced, 1};
  return r;
}

std::uint64_t LogFollow::usable_size(std::uint64_t log_size, std::uint64_t index_size) {
  // A sound last reply holds for whatever the index does meanwhile.
  if (log_size == repair_for_log_ && (index_size == repair_for_index_ || repair_last_sound_))
    return repair_usable_;
  repair_for_log_ = log_size;
  repair_for_index_ = index_size;
  repair_usable_ = log_size;
  repair_last_sound_ = false;
  // A sound last reply is never cut (a recorder at work leaves one at every record): only an end
  // of zeros or of a damaged reply is worth the repair's look at the last 64 KiB.
  if (log_size < kRecord) return repair_usable_;
  std::array<std::uint8_t, kRecord> last{};
  if (!files::read_at(log_.fd, last.data(), last.size(), log_size - log_size % kRecord - kRecord))
    return repair_usable_;
  if (sound_record(last.data())) {
    repair_last_sound_ = true;
    return repair_usable_;
  }
  const std::uint64_t whole = log_size - log_size % kRecord;
  const std::uint64_t from = whole - std::min<std::uint64_t>(whole, kRepairReach);
  std::vector<std::uint8_t> end(static_cast<std::size_t>(log_size - from));
  if (!files::read_at(log_.fd, end.data(), end.size(), from)) return repair_usable_;
  const int index = index_.fd;
  const LastRun run = last_run(read_link_state(link_state_path_));
  const EndRepair plan =
      plan_end_repair(end, static_cast<std::int64_t>(from), [&](std::uint64_t record) {
        EntryRead entry;
        std::array<std::uint8_t, kEntry> e{};
        if (index < 0) {
          entry.state = EntryState::kNoIndex;
        } else if (record * kEntry > index_size) {
          entry.state = EntryState::kMissing;
        } else if (!files::read_at(index, e.data(), e.size(), (record - 1) * kEntry)) {
          entry.state = EntryState::kNoIndex;  // an index that cannot be read says nothing
        } else {
          const bool zeros = std::all_of(e.begin(), e.end(), [](std::uint8_t b) { return b == 0; });
          entry.state = zeros ? EntryState::kUnknown : EntryState::kWritten;
          entry.run = decode_time_entry(e).run;
        }
        return written_when_cut(entry, record, run);
      });
  if (!plan.no_log) repair_usable_ = log_size - plan.cut_bytes;
  return repair_usable_;
}

std::uint64_t LogFollow::records() {
  return usable_size(size_of(log_.fd), size_of(index_.fd)) / kRecord;
}

std::uint64_t LogFollow::entries() {
  return std::min<std::uint64_t>(records(), size_of(index_.fd) / kEntry);
}

bool LogFollow::waiting() const { return waiting_records_ > 0; }

std::optional<process::Nanos> LogFollow::waiting_until() const {
  if (waiting_records_ == 0 || !waiting_since_) return std::nullopt;
  return *waiting_since_ + kEntryWaitNs;
}

std::uint64_t LogFollow::read(LogReader& reader, process::Nanos now, bool take_all) {
  const std::uint64_t log_size = size_of(log_.fd);
  const std::uint64_t index_size = size_of(index_.fd);
  if (const std::optional<LogRestart> r = check(log_size, index_size)) {
    identity_ = identity_now();
    seek(std::min(next_, r->first_changed));
    reader.restarted(*r);
  }
  if (log_.fd < 0) {
    waiting_records_ = 0;
    return 0;
  }
  if ((!identity_.known() && log_size >= kRecord) || (identity_.entry == 0 && index_size >= kEntry))
    identity_ = identity_now();

  const std::uint64_t whole = usable_size(log_size, index_size) / kRecord;
  // Entries beyond the log's whole records wait for their record.
  const std::uint64_t have_entries =
      index_.fd >= 0 ? std::min<std::uint64_t>(index_size / kEntry, whole) : 0;
  std::uint64_t last = whole;
  if (index_.fd >= 0 && have_entries < whole && !take_all) {
    // Records whose entry has not come wait for it, a while.
    if (!waiting_since_) waiting_since_ = now;
    if (now < *waiting_since_ + kEntryWaitNs) last = std::max(have_entries, next_ - 1);
  }
  if (last >= whole) waiting_since_.reset();

  // Entries that came late, for records handed on before them.
  const std::uint8_t* fresh_entries = nullptr;  // the entries read last, if they were all new
  std::size_t fresh_entries_bytes = 0;
  std::size_t entry_chunks = 0;
  while (entries_ < std::min(have_entries, next_ - 1)) {
    const std::uint64_t n = std::min(kBlockRecords, std::min(have_entries, next_ - 1) - entries_);
    if (!files::read_at(index_.fd, entry_block_.data(), n * kEntry, entries_ * kEntry)) break;
    reader.entries(entries_ + 1, {entry_block_.data(), n * kEntry});
    entries_ += n;
    fresh_entries = entry_block_.data();
    fresh_entries_bytes = n * kEntry;
    ++entry_chunks;
  }
  std::uint64_t taken = 0;
  std::size_t blocks = 0;
  while (next_ <= last) {
    const std::uint64_t n = std::min(kBlockRecords, last - next_ + 1);
    if (!files::read_at(log_.fd, block_.data(), n * kRecord, (next_ - 1) * kRecord)) break;
    std::uint64_t with = 0;  // of these records, how many come with their entry
    if (entries_ == next_ - 1 && have_entries >= next_) {
      with = std::min(n, have_entries - next_ + 1);
      if (files::read_at(index_.fd, entry_block_.data(), with * kEntry, entries_ * kEntry)) {
        reader.entries(next_, {entry_block_.data(), with * kEntry});
        entries_ += with;
        fresh_entries = entry_block_.data();
        fresh_entries_bytes = with * kEntry;
        ++entry_chunks;
      } else {
        with = 0;
      }
    }
    const std::uint64_t first = next_;
    scanner_.feed({block_.data(), n * kRecord}, [&](const LogRecord& r) {
      const std::uint64_t k = r.number - first;
      const TimeEntry e = k < with ? decode_time_entry(std::span<const std::uint8_t, kEntry>(
                                         entry_block_.data() + k * kEntry, kEntry))
                                   : TimeEntry{};
      reader.record(r, e);
    });
    next_ += n;
    taken += n;
    ++blocks;
  }
  waiting_records_ = index_.fd >= 0 && whole > next_ - 1 ? whole - (next_ - 1) : 0;
  advance_tail(log_.fd, (next_ - 1) * kRecord, log_tail_, tail_end_,
               blocks == 1 ? block_.data() : nullptr, static_cast<std::size_t>(taken * kRecord));
  advance_tail(index_.fd, entries_ * kEntry, index_tail_, index_tail_end_,
               entry_chunks == 1 ? fresh_entries : nullptr, fresh_entries_bytes);
  return taken;
}

bool LogFollow::lock_held() const {
  // A list that came in pages and lacks the lock is read again, since a lock let go between
  // its pages can hide the recorder's line.
  bool held = false;
  for (int look = 0; log_.fd >= 0 && look < 3; ++look) {
    const files::LockListing l = files::lock_listing(log_.fd);
    held = l.held;
    if (l.sure) break;
  }
  return held;
}

bool LogFollow::recheck_recorder() {
  const bool now = lock_held();
  const bool changed = now != recording_;
  recording_ = now;
  return changed;
}

TimeEntry LogFollow::entry_of(std::uint64_t record) const {
  std::array<std::uint8_t, kEntry> b{};
  if (index_.fd < 0 || record == 0 || !files::read_at(index_.fd, b.data(), b.size(), (record - 1) * kEntry))
    return {};
  return decode_time_entry(std::span<const std::uint8_t, kEntry>(b));
}

std::uint64_t LogFollow::run_start(std::uint64_t record) const {
  const TimeEntry at = entry_of(record);
  if (at.run == 0) return record;
  std::uint64_t lo = 1, hi = record;  // the first record of the run lies in [lo, hi]
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint32_t run = entry_of(mid).run;
    // Unknown entries (0) are taken as an earlier run: the repair fills only a lost tail.
    if (run != 0 && run >= at.run) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

}  // namespace drive
